// The ERP sales bill (销售开票单, document type X03) of the supply billing page: the customer
// fields (fdParams) and product fields (objParams) gathered by the look-ups, the bill's 78 form
// values and 109 line values in the ERP's order, the bill id and the date ranges.
import { decimalNumber, decimalOf, decimalText, multiply, subtract, type Decimal } from './decimal';

/** The customer fields the bill takes from the look-ups. */
export const usedFdParamsKeys = [
  'YEWY_YINGSJE', 'KEH_YINGSJE', 'WEITR', 'YEWY_ZHANGLTS', 'WEITSID', 'SHOUHR', 'YEWY_XINDYE', 'WANGLDWBH', 'YEWY_XINDE',
  'WANGLDWID', 'KEH_ZHANGLTS', 'WANGLDWMC', 'KEH_XINDYE', 'SHOUHDZ', 'ZHIYID', 'SHOUHDH', 'KEH_YEWY_YINGSJE',
] as const;

/** The product fields the bill copies unchanged. */
export const usedObjParamsKeys = [
  'JIAWMC', 'GUOJLSJ', 'ZUIHXSRQ', 'HANSCBJ', 'JIYLX', 'HUIYSJ', 'ZUIHJJ', 'SHANGPSX3', 'XIANL_DC', 'ZUIDSJ', 'LEIB', 'SHUIL',
  'SHANGCJJ', 'SHANGPCD', 'ZUIHXSSL', 'GUAWJ', 'TIS', 'XIAOSTCZDJ', 'HANSCKCBJ', 'CUXKSRQ', 'IS_LPZ', 'CUXJZRQ', 'CUXSJ', 'LINGSJ',
  'ZUIHJJ4', 'JIANSL', 'FENDBS', 'ZUIHXSRQ2', 'KEXKC', 'ZUIHSJ', 'HUOZSQKKSL', 'PIH', 'PIZWH', 'SHANGPBH', 'SHANGPDW', 'CUNCFS',
  'SHANGPGG', 'ZUIHXSRQ3', 'SHANGPID', 'ZUIHJJ2', 'XUANZ_VALUE', 'CUXXSSL', 'DENGJBS', 'JIANYSJ', 'SHANGPMC', 'KUQMC', 'HUOZID',
  'SHENGCCJ', 'YOUXQZ', 'SHENGCRQ', 'ZUIHJJ3', 'CHUFFL', 'ZHONGBZ', 'SHANGPSX1', 'ZUIHSJ2', 'KUQID', 'JIANZL', 'T_YIYPZ',
  'ZUIHXSSL2', 'ZUIHSJ3', 'ZUIHJJ5', 'SYS_BGCOLOR', 'ZUIHXSSL3', 'PIC', 'JIGID', 'T_KONGX', 'SHENGCXKZ_QX', 'SYS_ZTCOLOR',
  'XIAOSFA', 'JIX', 'YUSSJ1', 'YUSSJ4', 'KUCSL', 'JIAWID',
] as const;

export type Row = Record<string, unknown>;

/** The members of `record` whose names are in `keys` (those present only). */
export function pickMembers(record: Row, keys: readonly string[]): Row {
  const out: Row = {};
  for (const k of keys) if (Object.prototype.hasOwnProperty.call(record, k)) out[k] = record[k];
  return out;
}

const two = (n: number) => String(n).padStart(2, '0');
const dateText = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;

/** {KAISRQ: n days before today, JIEZRQ: today, DAYS: n}, local dates "YYYY-MM-DD". */
export function recentDateRange(days: number, now: Date = new Date()): { KAISRQ: string; JIEZRQ: string; DAYS: number } {
  const from = new Date(now.getFullYear(), now.getMonth(), now.getDate() - days);
  return { KAISRQ: dateText(from), JIEZRQ: dateText(now), DAYS: days };
}

/** Local time as YYYYMMDDHHmmssSSS. */
export function billTimestamp(now: Date = new Date()): string {
  return (
    `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}` +
    `${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}${String(now.getMilliseconds()).padStart(3, '0')}`
  );
}

export interface SalesBillStaff {
  zhiYMc?: unknown;
  zhiYId?: unknown;
  buMMc?: unknown;
  jigid?: unknown;
  jigmc?: unknown;
}

export interface SalesBillInput {
  fdParams: Row;
  objParams: Row;
  /** The credit period of the customer (the working record's KEH_XINDQ). */
  creditPeriod: unknown;
  notes: string;
  count: number;
  price: number;
  drugType: string;
  staff: SalesBillStaff;
  now?: Date;
}

export interface SalesBill {
  fdValue: Row;
  paramsValue: Row;
  nowGuazid: string;
}

const asText = (v: unknown) => (v === undefined || v === null ? '' : String(v));
const zero: Decimal = { units: 0n, scale: 0 };
const dec = (v: unknown) => decimalOf(v) ?? zero;

/** The bill to save; amounts are exact products of the price (or cost) and the count. */
export function buildSalesBill(input: SalesBillInput): SalesBill {
  const now = input.now ?? new Date();
  const { fdParams: fd, objParams: obj, staff } = input;
  const staffName = asText(staff.zhiYMc);
  const staffId = asText(staff.zhiYId);
  const nowGuazid = `${billTimestamp(now)}_${staffId}_X03`;
  const today = dateText(now);
  const range = recentDateRange(90, now);
  const count = dec(input.count);
  const amount = multiply(dec(input.price), count);
  const margin = subtract(amount, multiply(dec(obj.ZUIHJJ), count));
  const cost = multiply(dec(obj.HANSCBJ), count);
  const fdText = (k: string) => asText(fd[k]);

  const fdValue: Row = {
    ZHIYMC: staffName,
    DANJLX: 'X03',
    IS_CBJKP: 'N',
    ONTIME: `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}`,
    FUKFS: '欠款',
    FAPLX: '专票',
    JIAGMCZW: '预设售价1',
    ORDER_ID: '',
    DIAOHDJBH: '',
    HANSJE: decimalText(amount),
    DEFAULT_HSHJ: 'yussj1',
    YEWYID: staffId,
    IS_SHENH: 'Y',
    FUHTLX: '复核通道',
    BUMMC: asText(staff.buMMc),
    KAIPR: staffName,
    RETRUNMSG: '',
    SONGHXL: '外省',
    T_HUOZ: 'N',
    RQ: today,
    T_ZHONGY: 'N',
    BEIZ7: '',
    YEWY_YINGSJE: fdText('YEWY_YINGSJE'),
    DANJBS: 'XKP',
    HUOZID: '000',
    JIYLX: input.drugType,
    KEH_YINGSJE: fdText('KEH_YINGSJE'),
    BEIZ: input.notes,
    WEITR: fd.WEITR,
    KAISRQ: range.KAISRQ,
    YEWY_ZHANGLTS: fdText('YEWY_ZHANGLTS'),
    JIEZRQ: today,
    SHUL_JIANS: '0',
    DIANSMC: '',
    YEWY_XINDQ: '0',
    WEITSID: fd.WEITSID,
    SHOUHR: fd.SHOUHR,
    T_DLPH: 'N',
    YEWY_XINDYE: fdText('YEWY_XINDYE'),
    INSTRUCT: '1',
    WANGLDWBH: fd.WANGLDWBH,
    HANSCKCBJE: '0.00',
    DIANSLJ: 'N',
    YEWY_XINDE: fdText('YEWY_XINDE'),
    MAOL: '0.00',
    WANGLDWID: fd.WANGLDWID,
    XIUGDJBH: '',
    KEH_ZHANGLTS: fdText('KEH_ZHANGLTS'),
    WANGLDWMC: fd.WANGLDWMC,
    NUMBER: '1',
    KEH_XINDYE: fdText('KEH_XINDYE'),
    DANJSM: '销售开票单 -X03',
    SHOUHDZ: fd.SHOUHDZ,
    T_LX: 'Y',
    PIAOMHSJE: decimalText(amount),
    USERNAME: staffName,
    KEH_XINDQ: asText(input.creditPeriod),
    IS_LPZ: 'N',
    YEWY: staffName,
    DANJBH_CX: '',
    KEH_XINDE: '0.00',
    JIGID: asText(staff.jigid),
    JIGMC: asText(staff.jigmc),
    BUMID: '2',
    CANKML: decimalText(margin),
    SONGHY: '',
    ZHIYID: fd.ZHIYID,
    HANSCBJE: '0.00',
    T_XIY: 'N',
    DAYS: '7',
    SONGHFS: '送货',
    XIANGGDJBH: '',
    YOUHJE: '0',
    GUAZID: nowGuazid,
    SHOUHDH: fd.SHOUHDH,
    KEH_YEWY_YINGSJE: fdText('KEH_YEWY_YINGSJE'),
    ZHEKL: '1.00',
    XUANZ_5: 'N',
  };

  const o = (k: string) => obj[k];
  const paramsValue: Row = {
    JIAWMC: o('JIAWMC'),
    GUOJLSJ: o('GUOJLSJ'),
    MIEJPH: '',
    ZUIHXSRQ: o('ZUIHXSRQ'),
    HANSCBJ: o('HANSCBJ'),
    YUSSJ3: 0,
    JIYLX: o('JIYLX'),
    PIAOMCJ: 0,
    HUIYSJ: o('HUIYSJ'),
    ZUIHJJ: o('ZUIHJJ'),
    SHANGPSX3: o('SHANGPSX3'),
    XIANL_DC: o('XIANL_DC'),
    XIUGDJXH: 0,
    PIAOMHSJE: decimalNumber(amount),
    ZUIDSJ: o('ZUIDSJ'),
    LEIB: o('LEIB'),
    CANKML: decimalNumber(margin),
    SHUIL: o('SHUIL'),
    XUANZ: 'N',
    SHANGCJJ: o('SHANGCJJ'),
    BEIZ: input.notes,
    SHANGPCD: o('SHANGPCD'),
    ZUIHXSSL: o('ZUIHXSSL'),
    GUAWJ: o('GUAWJ'),
    TIS: o('TIS'),
    BEIZ5: '',
    XIUGDJBH: '',
    XIAOSTCZDJ: o('XIAOSTCZDJ'),
    HANSCKCBJ: o('HANSCKCBJ'),
    MENDKC: 0,
    CUXKSRQ: o('CUXKSRQ'),
    IS_LPZ: o('IS_LPZ'),
    ORDER_SN: 0,
    CUXJZRQ: o('CUXJZRQ'),
    CUXSJ: o('CUXSJ'),
    LINGSJ: o('LINGSJ'),
    ZUIHJJ4: o('ZUIHJJ4'),
    JIANSL: o('JIANSL'),
    FENDBS: o('FENDBS'),
    ZUIHXSRQ2: o('ZUIHXSRQ2'),
    SHUL: decimalText(count),
    YUSSJ2: 0,
    KEXKC: o('KEXKC'),
    HANSJE: decimalNumber(amount),
    MENDXL15: 0,
    ZUIHSJ: o('ZUIHSJ'),
    HUOZSQKKSL: o('HUOZSQKKSL'),
    ORDER_ID: '',
    PIH: o('PIH'),
    PIZWH: o('PIZWH'),
    SHANGPBH: o('SHANGPBH'),
    SHANGPDW: o('SHANGPDW'),
    CUNCFS: o('CUNCFS'),
    BIAOS: '',
    SHANGPGG: o('SHANGPGG'),
    ZUIHXSRQ3: o('ZUIHXSRQ3'),
    SHANGPID: o('SHANGPID'),
    MENDXL30: 0,
    ZUIHJJ2: o('ZUIHJJ2'),
    XUANZ_VALUE: o('XUANZ_VALUE'),
    CUXXSSL: o('CUXXSSL'),
    DANJXH: 1,
    DENGJBS: o('DENGJBS'),
    JIANYSJ: o('JIANYSJ'),
    SHANGPMC: o('SHANGPMC'),
    KUQMC: o('KUQMC'),
    YAOHPC: 0,
    HUOZID: o('HUOZID'),
    SHENGCCJ: o('SHENGCCJ'),
    YOUXQZ: o('YOUXQZ'),
    SHENGCRQ: o('SHENGCRQ'),
    ZUIHJJ3: o('ZUIHJJ3'),
    CHUFFL: o('CHUFFL'),
    ZHONGBZ: o('ZHONGBZ'),
    SHANGPSX1: o('SHANGPSX1'),
    XIANGGDJXH: 0,
    HANSCKCBJE: decimalNumber(cost),
    ZUIHSJ2: o('ZUIHSJ2'),
    KUQID: o('KUQID'),
    JIANZL: o('JIANZL'),
    T_YIYPZ: o('T_YIYPZ'),
    HANSCBJE: decimalNumber(cost),
    ZUIHXSSL2: o('ZUIHXSSL2'),
    ZUIHSJ3: o('ZUIHSJ3'),
    MAOL: decimalNumber(margin),
    HANSJ: decimalNumber(amount),
    LINGSSL: 1,
    ZUIHJJ5: o('ZUIHJJ5'),
    ZHANYDJBH: '',
    SYS_BGCOLOR: o('SYS_BGCOLOR'),
    ZUIHXSSL3: o('ZUIHXSSL3'),
    PIHID: '',
    PIC: o('PIC'),
    CAIGWTXQ: '',
    JIGID: o('JIGID'),
    T_KONGX: o('T_KONGX'),
    SHENGCXKZ_QX: o('SHENGCXKZ_QX'),
    GUAZID: nowGuazid,
    SYS_ZTCOLOR: o('SYS_ZTCOLOR'),
    PIAOMHSJ: input.price,
    XIAOSFA: o('XIAOSFA'),
    DHID: '',
    JIX: o('JIX'),
    XIANGGDJBH: '',
    YUSSJ1: o('YUSSJ1'),
    DANJSORT: 1,
    YUSSJ4: o('YUSSJ4'),
    KUCSL: o('KUCSL'),
    JIAWID: o('JIAWID'),
  };
  return { fdValue, paramsValue, nowGuazid };
}
