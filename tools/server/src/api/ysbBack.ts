// /ysbBack: the 药师帮 back office. The pending orders and their notes (qualification demands)
// come from fixtures/ysb-back.json ("orders", "orderNotes"; "orderNotesFailures" holds the orders
// whose notes call the platform refuses), never from a platform.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ApiFailure, ok } from './envelope.js';
import type { ApiRoute } from './context.js';

export interface YsbOrder {
  orderId: string;
  status: number;
  /** The order carries qualification demands (its notes have them). */
  drugDemand: boolean;
  drugMsg?: string;
  hasAfterSale?: string;
  [key: string]: unknown;
}

export interface YsbOrderFixture {
  orders: YsbOrder[];
  orderNotes: Record<string, { providerDoc?: string; drugReport?: string; drugDoc?: string }>;
  orderNotesFailures: Record<string, string>;
}

export function ysbBackOrderRoutes(fixturesDir: string): ApiRoute[] {
  let fixture: YsbOrderFixture | null = null;
  const orders = () => (fixture ??= JSON.parse(readFileSync(join(fixturesDir, 'ysb-back.json'), 'utf8')) as YsbOrderFixture);
  return [
    {
      method: 'GET',
      path: '/ysbBack/getOrders',
      handler: (r) => {
        const status = Number(r.query.get('status'));
        return ok({ results: orders().orders.filter((o) => o.status === status) });
      },
    },
    {
      method: 'GET',
      path: '/ysbBack/getNotes',
      handler: (r) => {
        const orderId = r.query.get('orderId') ?? '';
        const failure = orders().orderNotesFailures[orderId];
        if (failure) throw new ApiFailure(failure, 500);
        const notes = orders().orderNotes[orderId];
        if (!notes) throw new ApiFailure('订单不存在或没有资质需求');
        return ok(notes);
      },
    },
  ];
}
