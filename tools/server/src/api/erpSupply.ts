// The gateway's generic look-up "/httperp/getSalesBillData" and the sales bill
// "/httperp/zqSavaSalesBilling" of the supply billing page. The look-up never runs the `sql` it
// gets: the known statements are recognised by their SHA-256 digest together with their `title`
// (fixtures/erp-sales-bill-statements.json) and answered from fixtures/erp-supply.json with the
// parameters of `paramsObj`. The sales bill is checked (fields, bill id, staff, amounts) and kept.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ApiFailure, ok } from './envelope.js';
import { isRecord, jsonBody, recordWrite, text, type ApiRequest, type ApiRoute } from './context.js';
import { loggedInSession } from './erp.js';

type Row = Record<string, unknown>;

type LookupKind =
  | 'findUniqueStore'
  | 'fetchWeitData'
  | 'fetchReceivables'
  | 'fetchCustomerHints'
  | 'fetchCustomerDebt'
  | 'fetchCreditPeriod'
  | 'fetchDocumentItems'
  | 'fetchProductDetails'
  | 'fetchProductByNumber'
  | 'fetchProductBatches';

interface SupplyFixture {
  customers: Row[];
  weit: Record<string, Row[]>;
  receivables: Record<string, Row[]>;
  hints: Record<string, Row[]>;
  debt: Record<string, Row[]>;
  documentItems: Row[];
  productDetails: Record<string, Row[]>;
  products: Row[];
  batches: Record<string, Row[]>;
}

/** Parameters each look-up needs, and the constants among them. */
const PARAMS: Record<LookupKind, { required: string[]; constants?: Row; staff?: Record<string, string> }> = {
  findUniqueStore: {
    required: ['HUOZID', 'JIGID', 'WANGLDWBH', 'SELF', 'ZHIYID', 'SELFUI'],
    constants: { HUOZID: '000', SELFUI: 'WANGLDWBH' },
    staff: { JIGID: 'jigid', ZHIYID: 'zhiYId' },
  },
  fetchWeitData: { required: ['WANGLDWID', 'SELF', 'SELFUI'], constants: { SELFUI: 'WANGLDWBH' } },
  fetchReceivables: {
    required: ['DANJLX', 'SELF', 'SELFUI', 'JIGID', 'YEWY'],
    constants: { DANJLX: 'X03', SELFUI: 'WANGLDWBH' },
    staff: { JIGID: 'jigid', YEWY: 'zhiYMc' },
  },
  fetchCustomerHints: {
    required: ['WANGLDWBH', 'WEITSID', 'SELF', 'SELFUI', 'JIGID', 'WANGLDWID', 'DANJLX', 'WANGLDWMC', 'JINGYFW_DX', 'HUOZID', 'SHENGCFW_DX'],
    constants: { DANJLX: 'X03', HUOZID: '000', SELFUI: 'WANGLDWBH', JINGYFW_DX: '', SHENGCFW_DX: '' },
    staff: { JIGID: 'jigid' },
  },
  fetchCustomerDebt: { required: ['WANGLDWID', 'SELF', 'SELFUI', 'YEWYID'], constants: { SELFUI: 'WANGLDWBH' }, staff: { YEWYID: 'zhiYId' } },
  fetchCreditPeriod: {
    required: ['SELF', 'KEH_ZHANGLTS', 'KEH_XINDQ', 'SELFUI'],
    constants: { KEH_ZHANGLTS: '93', KEH_XINDQ: '365', SELFUI: 'WANGLDWBH' },
  },
  fetchDocumentItems: {
    required: ['HZ.HUOZID', 'SELF', 'SHANGPMC', 'HZ.ZHIYID', 'HZ.BUMMC', 'HZ.WEITSID', 'HZ.DANJLX', 'HZ.T_ZHONGY', 'HZ.T_XIY', 'HZ.WANGLDWID', 'SELFUI', 'HZ.DEFAULT_HSHJ', 'HZ.IS_LPZ', 'HZ.JIGID'],
    constants: { 'HZ.HUOZID': '000', 'HZ.DANJLX': 'X03', 'HZ.T_ZHONGY': 'N', 'HZ.T_XIY': 'N', SELFUI: 'SHANGPMC', 'HZ.DEFAULT_HSHJ': 'yussj1', 'HZ.IS_LPZ': 'N' },
    staff: { 'HZ.ZHIYID': 'zhiYId', 'HZ.BUMMC': 'buMMc', 'HZ.JIGID': 'jigid' },
  },
  fetchProductDetails: { required: ['SHANGPID'] },
  fetchProductByNumber: { required: ['SELF', 'SHANGPBH', 'JIGID', 'SELFUI'], constants: { SELFUI: 'SHANGPBH' }, staff: { JIGID: 'jigid' } },
  fetchProductBatches: {
    required: ['KAISRQ', 'JIEZRQ', 'ZHIYID', 'SHANGPBH', 'BIAOS', 'SHANGPGG', 'SHANGPMC', 'SHENGCCJ', 'IS_LKCCX', 'isReturnField', 'KUQMC', 'SHANGPLX', 'PIZWH', 'CAIGY', 'LEIB', 'JINGYFW', 'JIAWMC', 'CUNCMS', 'WANGLDWMC'],
    constants: { IS_LKCCX: 'N', isReturnField: null },
    staff: { ZHIYID: 'zhiYId' },
  },
};

const same = (a: unknown, b: unknown) => String(a ?? '') === String(b ?? '');

function answer(kind: LookupKind, p: Row, f: SupplyFixture): Row[] {
  switch (kind) {
    case 'findUniqueStore': {
      const q = text(p.WANGLDWBH).trim();
      return q ? f.customers.filter((c) => text(c.WANGLDWMC).includes(q) || same(c.WANGLDWBH, q)) : [];
    }
    case 'fetchWeitData':
      return f.weit[text(p.WANGLDWID)] ?? [];
    case 'fetchReceivables':
      return f.receivables[text(p.SELF)] ?? [];
    case 'fetchCustomerHints':
      return f.hints[text(p.WANGLDWID)] ?? [];
    case 'fetchCustomerDebt':
      return f.debt[text(p.WANGLDWID)] ?? [];
    case 'fetchCreditPeriod': {
      const days = Number(p.KEH_ZHANGLTS);
      const limit = Number(p.KEH_XINDQ);
      if (days > limit && limit !== 0) throw new ApiFailure('客户信贷超期');
      return f.customers.some((c) => same(c.WANGLDWBH, p.SELF)) ? [{ KEH_XINDQ: limit }] : [];
    }
    case 'fetchDocumentItems': {
      const name = text(p.SHANGPMC).trim();
      return name ? f.documentItems.filter((d) => text(d.SHANGPMC).includes(name)) : [];
    }
    case 'fetchProductDetails':
      return f.productDetails[text(p.SHANGPID)] ?? [];
    case 'fetchProductByNumber': {
      const q = text(p.SHANGPBH).trim();
      return q ? f.products.filter((d) => text(d.SHANGPBH).includes(q)) : [];
    }
    case 'fetchProductBatches':
      return f.batches[text(p.SHANGPBH)] ?? [];
  }
}

/** A price or count as an exact decimal: digits and the number of places. */
function decimal(v: unknown): { digits: bigint; places: number } | null {
  const s = typeof v === 'number' ? String(v) : text(v).trim();
  const m = /^(\d+)(?:\.(\d+))?$/.exec(s);
  if (!m) return null;
  return { digits: BigInt(m[1] + (m[2] ?? '')), places: (m[2] ?? '').length };
}

/** The shortest decimal text of a × b, or null when either is not a plain non-negative decimal. */
export function decimalProduct(a: unknown, b: unknown): string | null {
  const x = decimal(a);
  const y = decimal(b);
  if (!x || !y) return null;
  const places = x.places + y.places;
  const s = (x.digits * y.digits).toString().padStart(places + 1, '0');
  const whole = s.slice(0, s.length - places);
  const frac = s.slice(s.length - places).replace(/0+$/, '');
  return frac ? `${whole}.${frac}` : whole;
}

const BILL_ID = /^\d{8}\d{6}\d{3}_(.+)_X03$/;

function checkSalesBill(b: Row, staff: Row): string {
  const { fdValue, paramsValue, nowGuazid } = b;
  if (!isRecord(fdValue) || !isRecord(paramsValue)) throw new ApiFailure('请求体应为 {fdValue, paramsValue, nowGuazid}');
  if (Object.keys(fdValue).length !== 78) throw new ApiFailure(`fdValue 应有 78 个字段，收到 ${Object.keys(fdValue).length} 个`);
  if (Object.keys(paramsValue).length !== 109) throw new ApiFailure(`paramsValue 应有 109 个字段，收到 ${Object.keys(paramsValue).length} 个`);
  const id = text(nowGuazid);
  const m = BILL_ID.exec(id);
  if (!m || m[1] !== text(staff.zhiYId)) throw new ApiFailure(`单据编号格式错误：${id}`);
  if (fdValue.GUAZID !== id || paramsValue.GUAZID !== id) throw new ApiFailure('GUAZID 与 nowGuazid 不一致');
  if (fdValue.DANJLX !== 'X03') throw new ApiFailure('DANJLX 应为 X03');
  for (const [field, key] of [['ZHIYMC', 'zhiYMc'], ['YEWYID', 'zhiYId'], ['BUMMC', 'buMMc'], ['JIGID', 'jigid'], ['JIGMC', 'jigmc']] as const) {
    if (!same(fdValue[field], staff[key])) throw new ApiFailure(`${field} 与ERP账号不一致`);
  }
  const amount = decimalProduct(paramsValue.PIAOMHSJ, paramsValue.SHUL);
  if (amount === null || text(fdValue.HANSJE) !== amount || text(fdValue.PIAOMHSJE) !== amount || String(paramsValue.HANSJE) !== amount) {
    throw new ApiFailure(`金额应为 单价×数量 = ${amount ?? '?'}，收到 ${text(fdValue.HANSJE)}`);
  }
  if (!(Number(paramsValue.SHUL) > 0)) throw new ApiFailure('数量应大于 0');
  return id;
}

export function erpSupplyRoutes(fixturesDir: string): ApiRoute[] {
  let fixture: SupplyFixture | null = null;
  let kinds: Map<string, { kind: LookupKind; title: string }> | null = null;
  const supply = () => (fixture ??= JSON.parse(readFileSync(join(fixturesDir, 'erp-supply.json'), 'utf8')) as SupplyFixture);
  const known = () =>
    (kinds ??= new Map(
      Object.entries(JSON.parse(readFileSync(join(fixturesDir, 'erp-sales-bill-statements.json'), 'utf8')) as Record<string, { kind: LookupKind; title: string }>),
    ));
  return [
    {
      method: 'POST',
      path: '/httperp/getSalesBillData',
      handler: async (r: ApiRequest) => {
        const staff = loggedInSession(r).staff!.accountInfo;
        const sql = r.query.get('sql') ?? '';
        const title = r.query.get('title') ?? '';
        const statement = known().get(createHash('sha256').update(sql, 'utf8').digest('hex'));
        if (!statement) throw new ApiFailure('不支持的语句');
        if (statement.title !== title) throw new ApiFailure(`语句与标题不符：${title}`);
        const b = await jsonBody(r);
        const p = b.paramsObj;
        if (!isRecord(p)) throw new ApiFailure('paramsObj 应为对象');
        const rule = PARAMS[statement.kind];
        const missing = rule.required.filter((k) => !(k in p));
        if (missing.length) throw new ApiFailure(`缺少参数：${missing.join(',')}`);
        for (const [k, v] of Object.entries(rule.constants ?? {})) if (p[k] !== v) throw new ApiFailure(`参数 ${k} 应为 ${String(v)}`);
        for (const [k, field] of Object.entries(rule.staff ?? {})) if (!same(p[k], staff[field])) throw new ApiFailure(`参数 ${k} 与ERP账号不一致`);
        const rows = answer(statement.kind, p, supply());
        return ok({ rows: structuredClone(rows) }, rows.length ? 'success' : '未查询到数据');
      },
    },
    {
      method: 'POST',
      path: '/httperp/zqSavaSalesBilling',
      handler: async (r: ApiRequest) => {
        const staff = loggedInSession(r).staff!.accountInfo;
        const b = await jsonBody(r);
        const id = checkSalesBill(b, staff);
        recordWrite(r, b);
        return ok({ GUAZID: id }, `销售开票单已保存：${id}`);
      },
    },
  ];
}
