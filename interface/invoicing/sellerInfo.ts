// The seller's data as the tax bureau's invoice interface names it: found in the site's answers
// (whatever their shape), normalised into one record, with the bank account the user chooses.
import { isPlainObject, type TaskEvent } from './taskTypes';

export interface BankAccount {
  index: string;
  bankCode: string;
  accountTypeCode: string;
  bankName: string;
  accountNo: string;
}

export interface SellerInfo {
  xsfdz: string;
  xsfkhh: string;
  xsflxdh: string;
  xsfmc: string;
  xsfnsrsbh: string;
  xsfyhzh: string;
  kpfnsrsbh: string;
  kpr: string;
  bankAccounts: BankAccount[];
}

/** The online drug platforms, in the order the screen lists them. */
export const onlineDrugPlatforms = [
  { accountCode: 'ybm_back', label: '药帮忙' },
  { accountCode: 'ysb_back', label: '药师帮' },
  { accountCode: 'yjj_back', label: '药九九' },
  { accountCode: 'yyc_mp_back', label: '一药城MP' },
] as const;

type Obj = Record<string, unknown>;

/** A text value as given: texts unchanged, numbers as text, anything else empty. */
function textOf(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

export function normalizeSellerInfo(input: unknown): SellerInfo {
  const o: Obj = isPlainObject(input) ? input : {};
  const list = Array.isArray(o.bankAccounts) ? o.bankAccounts : [];
  const bankAccounts: BankAccount[] = list.map((entry, i) => {
    const a: Obj = isPlainObject(entry) ? entry : {};
    return {
      index: textOf(a.index) || String(i),
      bankCode: textOf(a.bankCode),
      accountTypeCode: textOf(a.accountTypeCode),
      bankName: textOf(a.bankName),
      accountNo: textOf(a.accountNo),
    };
  });
  const first = bankAccounts[0];
  return {
    xsfdz: textOf(o.xsfdz),
    xsfkhh: textOf(o.xsfkhh) || first?.bankName || '',
    xsflxdh: textOf(o.xsflxdh),
    xsfmc: textOf(o.xsfmc),
    xsfnsrsbh: textOf(o.xsfnsrsbh),
    xsfyhzh: textOf(o.xsfyhzh) || first?.accountNo || '',
    kpfnsrsbh: textOf(o.kpfnsrsbh) || textOf(o.xsfnsrsbh),
    kpr: textOf(o.kpr),
    bankAccounts,
  };
}

/** An account's key: its index (else its position), bank code and number joined by "|". */
export function bankAccountKey(account: BankAccount, position: number): string {
  return `${account.index || String(position)}|${account.bankCode}|${account.accountNo}`;
}

/** A copy of the seller with the bank and number of the chosen account (default the first). */
export function sellerWithAccount(seller: SellerInfo, account?: BankAccount | null): SellerInfo {
  const chosen = account ?? seller.bankAccounts[0];
  const copy = { ...seller, bankAccounts: [...seller.bankAccounts] };
  if (chosen?.bankName) copy.xsfkhh = chosen.bankName;
  if (chosen?.accountNo) copy.xsfyhzh = chosen.accountNo;
  return copy;
}

/** Which seller a record is, from one run to the next: its tax number, else its name. */
export function sellerIdentity(seller: SellerInfo): string {
  return seller.xsfnsrsbh || seller.xsfmc;
}

/** The seller's account with this number, or null when the seller does not offer it (any more). */
export function offeredAccount(seller: SellerInfo, accountNo: string | undefined): BankAccount | null {
  if (!accountNo) return null;
  return seller.bankAccounts.find((a) => a.accountNo === accountNo) ?? null;
}

/** Two records with the same fingerprint are the same seller information (accounts aside). */
export function sellerFingerprint(seller: SellerInfo): string {
  return JSON.stringify({
    xsfdz: seller.xsfdz,
    xsfkhh: seller.xsfkhh,
    xsflxdh: seller.xsflxdh,
    xsfmc: seller.xsfmc,
    xsfnsrsbh: seller.xsfnsrsbh,
    xsfyhzh: seller.xsfyhzh,
    kpfnsrsbh: seller.kpfnsrsbh,
    kpr: seller.kpr ?? '',
  });
}

/** An object that is not a list, or the JSON text of one. */
function readObject(v: unknown): Obj | null {
  if (isPlainObject(v)) return v;
  if (typeof v === 'string' && v.trim()) {
    try {
      const parsed: unknown = JSON.parse(v);
      return isPlainObject(parsed) ? parsed : null;
    } catch {
      return null;
    }
  }
  return null;
}

/** The first of the keys whose value is a non-blank text (trimmed) or a number. */
function pick(o: Obj, ...keys: string[]): string {
  for (const key of keys) {
    const v = o[key];
    if (typeof v === 'string' && v.trim()) return v.trim();
    if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  }
  return '';
}

function accountsOf(o: Obj): BankAccount[] {
  const keep = (a: BankAccount) => a.bankName !== '' || a.accountNo !== '';
  const own = Array.isArray(o.bankAccounts) ? o.bankAccounts : [];
  const fromOwn = own
    .map((entry, i) =>
      isPlainObject(entry)
        ? {
            index: pick(entry, 'index') || String(i),
            bankCode: pick(entry, 'bankCode'),
            accountTypeCode: pick(entry, 'accountTypeCode'),
            bankName: pick(entry, 'bankName'),
            accountNo: pick(entry, 'accountNo'),
          }
        : null,
    )
    .filter((a): a is BankAccount => a !== null && keep(a));
  if (fromOwn.length > 0) return fromOwn;
  const list = Array.isArray(o.YhxxList) ? o.YhxxList : Array.isArray(o.yhxxList) ? o.yhxxList : [];
  return list
    .map((entry, i) =>
      isPlainObject(entry)
        ? {
            index: String(i),
            bankCode: pick(entry, 'YhyywdDm', 'yhyywdDm'),
            accountTypeCode: pick(entry, 'YhzhxzDm', 'yhzhxzDm'),
            bankName: pick(entry, 'Yhyywdmc', 'yhyywdmc', 'Khhmc', 'xsfkhh'),
            accountNo: pick(entry, 'Yhzh', 'yhzh', 'xsfyhzh'),
          }
        : null,
    )
    .filter((a): a is BankAccount => a !== null && keep(a));
}

function extractSeller(o: Obj): SellerInfo | null {
  const bankAccounts = accountsOf(o);
  const taxNumber = pick(o, 'xsfnsrsbh', 'Xsfnsrsbh', 'Nsrsbh', 'nsrsbh');
  const seller = normalizeSellerInfo({
    xsfmc: pick(o, 'xsfmc', 'Xsfmc', 'Nsrmc', 'nsrmc'),
    xsfnsrsbh: taxNumber,
    kpfnsrsbh: pick(o, 'kpfnsrsbh', 'Kpfnsrsbh', 'Nsrsbh', 'nsrsbh') || taxNumber,
    xsfdz: pick(o, 'xsfdz', 'Xsfdz', 'Scjydz', 'scjydz', 'Dz', 'dz'),
    xsflxdh: pick(o, 'xsflxdh', 'Xsflxdh', 'Zcdlxdh', 'zcdlxdh', 'Lxdh', 'lxdh'),
    xsfkhh: pick(o, 'xsfkhh', 'Xsfkhh', 'Khhmc', 'khhmc') || bankAccounts[0]?.bankName || '',
    xsfyhzh: pick(o, 'xsfyhzh', 'Xsfyhzh', 'Yhzh', 'yhzh') || bankAccounts[0]?.accountNo || '',
    kpr: pick(o, 'Kpr', 'kpr'),
    bankAccounts,
  });
  return seller.xsfmc || seller.xsfnsrsbh || seller.bankAccounts.length > 0 ? seller : null;
}

/** The seller found in a "seller_info" answer, or null. */
export function parseSellerInfo(event: TaskEvent | Obj | null | undefined): SellerInfo | null {
  if (!isPlainObject(event)) return null;
  const d = readObject(event.data);
  const r = readObject(event.responseData);
  const b = readObject(event.body);
  const inner = (o: Obj | null) => (o ? (readObject(o.Response) ?? readObject(o.response)) : null);
  const dr = inner(d);
  const rr = inner(r);
  const br = inner(b);
  const candidates: Array<() => unknown> = [
    () => event.sellerInfo,
    () => d?.sellerInfo,
    () => r?.sellerInfo,
    () => r,
    () => d?.responseData,
    () => dr?.Data,
    () => dr?.data,
    () => rr?.Data,
    () => rr?.data,
    () => br?.Data,
    () => br?.data,
    () => b?.Data,
    () => b?.data,
  ];
  for (const candidate of candidates) {
    const o = readObject(candidate());
    if (!o) continue;
    const seller = extractSeller(o);
    if (seller) return seller;
  }
  return null;
}
