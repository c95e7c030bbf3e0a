// /ysbBack: the 药师帮 back office through the stored 药师帮后台 login (drugAccount.ts): group-buy
// themes, the wholesale product list (the group-buying form and the price-adjustment form of the
// query), and group-buy sign-ups. Every call needs that login; the platform's refusals come back
// as ok false with the platform's message.
// The pending orders, their notes and the pharmacies' certificates: see ysbBackOrderRoutes.
import { ApiFailure, fail, ok } from './envelope.js';
import { isRecord, requireUser, text, type ApiRequest, type ApiRoute } from './context.js';
import { callerErpData } from './erpData.js';
import { drugLoginOwner, platformCall, type PlatformResult } from './drugAccount.js';
import type { ServiceCall } from './services.js';

export const YSB_BACK = '药师帮后台';

async function ysbBack(r: ApiRequest, path: string, call?: ServiceCall): Promise<PlatformResult> {
  return platformCall(r, YSB_BACK, path, call);
}

function answer(result: PlatformResult, successMsg = 'success') {
  return result.ok ? ok(result.data, result.message || successMsg) : fail(result.message, result.code);
}

async function body(r: ApiRequest): Promise<Record<string, unknown>> {
  const b = await r.http.json();
  if (!isRecord(b)) throw new ApiFailure('请求体格式错误');
  return b;
}

function idList(v: unknown, name: string): number[] {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v) || !v.every((x) => Number.isFinite(Number(x)) && String(x).trim() !== '')) {
    throw new ApiFailure(`${name} 应为编号列表`);
  }
  return v.map(Number);
}

/**
 * The two forms of the product query: {wholesaleType, keyword, searchType 1} (group buying) and
 * {status, drugName, searchType 2, promotionTypeId} (price adjustment).
 */
function wholesaleQuery(b: Record<string, unknown>): Record<string, unknown> {
  const searchType = Number(b.searchType);
  if (searchType === 1) {
    return { searchType, wholesaleType: idList(b.wholesaleType, 'wholesaleType'), keyword: text(b.keyword).trim() };
  }
  if (searchType === 2) {
    const status = Number(b.status);
    if (status !== 0 && status !== 1) throw new ApiFailure('status 应为 0（进行中）或 1（待开始）');
    return { searchType, status, drugName: text(b.drugName).trim(), promotionTypeId: idList(b.promotionTypeId, 'promotionTypeId') };
  }
  throw new ApiFailure('searchType 应为 1 或 2');
}

export const ysbBackRoutes: ApiRoute[] = [
  {
    method: 'GET',
    path: '/ysbBack/getGroupThemes',
    handler: async (r) => answer(await ysbBack(r, '/groupThemes')),
  },
  {
    method: 'GET',
    path: '/ysbBack/getAllGroupTheme',
    handler: async (r) => answer(await ysbBack(r, '/allThemes')),
  },
  {
    method: 'POST',
    path: '/ysbBack/getWholesaleByStatus',
    handler: async (r) => answer(await ysbBack(r, '/wholesales', { body: wholesaleQuery(await body(r)) })),
  },
  {
    method: 'POST',
    path: '/ysbBack/startGroupBuy',
    handler: async (r) => {
      const b = await body(r);
      const themeId = Number(b.themeId);
      const drug = b.wholesaleDrug;
      if (b.themeId === null || b.themeId === '' || !Number.isFinite(themeId)) throw new ApiFailure('缺少报团主题');
      if (!isRecord(drug) || !Number.isFinite(Number(drug.wholesaleId))) throw new ApiFailure('缺少报团商品');
      const lowestPrice = b.lowestPrice === undefined ? 0 : Number(b.lowestPrice);
      if (!Number.isFinite(lowestPrice) || lowestPrice < 0) throw new ApiFailure('最低价应为不小于 0 的数字');
      const result = await ysbBack(r, '/groupBuy/apply', { body: { themeId, wholesaleId: Number(drug.wholesaleId), lowestPrice } });
      return result.ok ? ok({ themeId, wholesaleId: Number(drug.wholesaleId), lowestPrice }, result.message || '报名成功') : fail(result.message, result.code);
    },
  },
];

/** The 药师帮 order paths need the user's 药师帮后台 login (`activeDrugPlatforms` holds "ysb_back"). */
function requireYsbLogin(r: ApiRequest): void {
  const u = requireUser(r);
  if (!r.state.drugLogins.codes(drugLoginOwner(u)).includes('ysb_back')) throw new ApiFailure(`当前用户未登录${YSB_BACK}，请先在医药登录中登录平台账号`);
}

const same = (a: unknown, b: string) => String(a ?? '').trim() === b;

/**
 * The pending orders of the billing pages and of auto billing, their notes (qualification
 * demands) and the pharmacies' certificates come from the data of the caller's enterprise
 * (erpData.ts: fixtures/ysb-back.json unless the enterprise has its own), with no platform call.
 */
export function ysbBackOrderRoutes(fixturesDir: string): ApiRoute[] {
  const orders = (r: ApiRequest) => {
    requireYsbLogin(r);
    return callerErpData(r, fixturesDir).ysb;
  };
  return [
    {
      method: 'GET',
      path: '/ysbBack/getOrders',
      handler: (r) => {
        const data = orders(r);
        const status = Number(r.query.get('status'));
        const orderId = (r.query.get('orderId') ?? '').trim();
        const drugStore = (r.query.get('drugStore') ?? '').trim();
        const results = data.orders.filter(
          (o) => o.status === status && (!orderId || same(o.orderId, orderId)) && (!drugStore || same(o.WANGLDWMC, drugStore)),
        );
        return ok({ results });
      },
    },
    {
      method: 'GET',
      path: '/ysbBack/getNotes',
      handler: (r) => {
        const data = orders(r);
        const orderId = r.query.get('orderId') ?? '';
        const failure = data.orderNotesFailures[orderId];
        if (failure) throw new ApiFailure(failure, 500);
        const notes = data.orderNotes[orderId];
        if (!notes) throw new ApiFailure('订单不存在或没有资质需求');
        return ok(notes);
      },
    },
    {
      method: 'GET',
      path: '/ysbBack/getCertificate',
      handler: (r) => {
        const data = orders(r);
        const orderId = (r.query.get('orderId') ?? '').trim();
        const storeId = (r.query.get('storeId') ?? '').trim();
        if (!orderId || !storeId) throw new ApiFailure('缺少订单id或药店id');
        const order = data.orders.find((o) => same(o.orderId, orderId));
        if (!order || !same(order.drugstoreId, storeId)) throw new ApiFailure('订单与药店不匹配');
        return ok(data.certificates[orderId] ?? {});
      },
    },
  ];
}
