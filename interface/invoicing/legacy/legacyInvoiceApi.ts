// The older invoice service at "/api/pur-sales-inv" on the API host: plain JSON, two identification
// headers of the build (`userType`, `x-user-id`) and the signed-in user's bearer token. A reply is
// any JSON body, also with an HTTP error status; no reply or a body that is not JSON is a failure.
import axios from 'axios';
import { apiOrigin } from '../../frame/api/config';
import { DEFAULT_TIMEOUT_MS } from '../../frame/api/client';
import { useUserInfoStore } from '../../frame/stores/user';

export const LEGACY_BASE = `${apiOrigin}/api/pur-sales-inv`;

// Local builds use these; a release build sets its own with BRIVANE_LEGACY_USER_TYPE and
// BRIVANE_LEGACY_USER_ID (scripts/build).
const USER_TYPE = import.meta.env.VITE_BRIVANE_LEGACY_USER_TYPE || '36b59b096285f4f561814f7b27d81151a382f5c6c1aff2283c8acdf055685db1';
const USER_ID = import.meta.env.VITE_BRIVANE_LEGACY_USER_ID || 'DTy2JdZuHcygtJeZl/RC01qghy27clbtvlojVJCAxJxBtxUFfYu11aWrk7cT8BWg';

/** The underlying client (tests replace its adapter). */
export const legacyHttp = axios.create({
  timeout: DEFAULT_TIMEOUT_MS,
  // The reply is read as text and judged here: any status is a reply when its body is JSON.
  transformResponse: [(data: unknown) => data],
  responseType: 'text',
  validateStatus: () => true,
});

export interface LegacyReply {
  status: number;
  body: unknown;
}

export class LegacyRequestError extends Error {}

export interface LegacyStoredRow {
  id?: number | string;
  merchant_no?: string;
  amount?: number | string;
  start_time?: string;
  end_time?: string;
  category?: string;
  invoice_type?: string;
  notes?: unknown;
  tax_no?: string;
  storeName?: string;
  create_time?: string;
  [key: string]: unknown;
}

async function send(method: 'GET' | 'POST', url: string, body?: unknown): Promise<LegacyReply> {
  let response;
  try {
    response = await legacyHttp.request({
      method,
      url,
      data: body === undefined ? undefined : JSON.stringify(body),
      headers: {
        'Content-Type': 'application/json',
        userType: USER_TYPE,
        'x-user-id': USER_ID,
        Authorization: `Bearer ${useUserInfoStore().userInfo.accessToken}`,
      },
    });
  } catch (e) {
    throw new LegacyRequestError(e instanceof Error ? e.message : String(e));
  }
  try {
    return { status: response.status, body: JSON.parse(String(response.data)) };
  } catch {
    throw new LegacyRequestError(`回复不是 JSON（HTTP ${response.status}）`);
  }
}

/** An upload, update or deletion went through: a 2xx JSON reply whose `ok` is not false. */
export function legacySucceeded(reply: LegacyReply): boolean {
  const ok = typeof reply.body === 'object' && reply.body !== null ? (reply.body as { ok?: unknown }).ok : undefined;
  return reply.status >= 200 && reply.status < 300 && ok !== false;
}

export const loadLegacyInvoices = () => send('GET', `${LEGACY_BASE}/getInvoiceData`);

export const uploadLegacyInvoices = (rows: unknown[]) => send('POST', `${LEGACY_BASE}/addInvoiceData`, rows);

/** The new customer code and the row's id are percent-encoded; the trailing "&" stays. */
export function legacyMerchantNoUrl(id: string | number, merchantNo: string): string {
  return `${LEGACY_BASE}/updateMerchantNo/${encodeURIComponent(String(id))}?merchantNo=${encodeURIComponent(merchantNo)}&`;
}

export const updateLegacyMerchantNo = (id: string | number, merchantNo: string) => send('POST', legacyMerchantNoUrl(id, merchantNo));

export const legacyDeleteUrl = (id: string | number) => `${LEGACY_BASE}/delInvoices/${encodeURIComponent(String(id))}`;

export const deleteLegacyInvoice = (id: string | number) => send('POST', legacyDeleteUrl(id));
