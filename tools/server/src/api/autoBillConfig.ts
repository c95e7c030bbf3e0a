// "/autoBillConfig": the settings of an enterprise's auto billing: the product codes whose orders
// are left out, per platform ("codeConfig", query `platformCode`), and the two ERP accounts the
// runs act as ("erpAccountConfig": the billing and the review account, each an active saved ERP
// account of the enterprise, or null). For the roles erp_internal and super_admin_permission of an
// active enterprise only. Seeds come with the enterprise's data (erpData.ts).
import { ApiFailure, ok } from './envelope.js';
import { isRecord, jsonBody, recordWrite, requireUser, type ApiRequest, type ApiRoute } from './context.js';
import { enterpriseOf, requireErpRole } from './erp.js';
import { callerErpData, type AutoBillSettings } from './erpData.js';
import type { Enterprise } from './state.js';

const MAX_CODES = 2000;
const MAX_CODE_LENGTH = 64;
const PLATFORM_CODE = /^[a-z][a-z0-9_]{0,31}$/;

function activeEnterprise(r: ApiRequest): Enterprise {
  requireErpRole(r);
  requireUser(r);
  let e: Enterprise;
  try {
    e = enterpriseOf(r);
  } catch {
    throw new ApiFailure('当前账号未加入可用的企业机构');
  }
  if (!e.isActive) throw new ApiFailure('当前账号未加入可用的企业机构');
  return e;
}

function platformCode(r: ApiRequest): string {
  const code = (r.query.get('platformCode') ?? '').trim();
  if (!PLATFORM_CODE.test(code)) throw new ApiFailure('platformCode 无效');
  return code;
}

function codeList(v: unknown): string[] {
  if (!Array.isArray(v)) throw new ApiFailure('provDrugCodes 应为编码列表');
  const out: string[] = [];
  for (const item of v) {
    if (typeof item !== 'string' && typeof item !== 'number') throw new ApiFailure('provDrugCodes 应为编码列表');
    const code = String(item).trim();
    if (code.length > MAX_CODE_LENGTH) throw new ApiFailure(`商品编码不能超过${MAX_CODE_LENGTH}个字符：${code.slice(0, 16)}…`);
    if (code && !out.includes(code)) out.push(code);
  }
  if (out.length > MAX_CODES) throw new ApiFailure(`商品编码不能超过${MAX_CODES}个`);
  return out;
}

function accountId(e: Enterprise, v: unknown, label: string): string | null {
  if (v === null || v === undefined || v === '') return null;
  if (typeof v !== 'string') throw new ApiFailure(`${label}应为账号编号或 null`);
  const account = e.erpAccounts.find((a) => a.uniqueId === v);
  if (!account || !account.isActive) throw new ApiFailure(`${label}不存在或已停用`);
  return v;
}

const settings = (r: ApiRequest, fixturesDir: string): AutoBillSettings => callerErpData(r, fixturesDir).autoBill;

export function autoBillConfigRoutes(fixturesDir: string): ApiRoute[] {
  return [
    {
      method: 'GET',
      path: '/autoBillConfig/codeConfig',
      handler: (r) => {
        activeEnterprise(r);
        const code = platformCode(r);
        return ok({ platformCode: code, provDrugCodes: [...(settings(r, fixturesDir).codeConfig[code] ?? [])] });
      },
    },
    {
      method: 'PUT',
      path: '/autoBillConfig/codeConfig',
      handler: async (r) => {
        activeEnterprise(r);
        const code = platformCode(r);
        const b = await jsonBody(r);
        const codes = codeList(b.provDrugCodes);
        settings(r, fixturesDir).codeConfig[code] = codes;
        recordWrite(r, { platformCode: code, provDrugCodes: codes });
        return ok({ platformCode: code, provDrugCodes: [...codes] }, '保存成功');
      },
    },
    {
      method: 'GET',
      path: '/autoBillConfig/erpAccountConfig',
      handler: (r) => {
        activeEnterprise(r);
        return ok({ ...settings(r, fixturesDir).erpAccountConfig });
      },
    },
    {
      method: 'PUT',
      path: '/autoBillConfig/erpAccountConfig',
      handler: async (r) => {
        const e = activeEnterprise(r);
        const b = await jsonBody(r);
        if (!isRecord(b)) throw new ApiFailure('请求体格式错误');
        const config = {
          billingAccountUniqueId: accountId(e, b.billingAccountUniqueId, '开单账号'),
          reviewAccountUniqueId: accountId(e, b.reviewAccountUniqueId, '审核账号'),
        };
        settings(r, fixturesDir).erpAccountConfig = config;
        recordWrite(r, config);
        return ok({ ...config }, '保存成功');
      },
    },
  ];
}
