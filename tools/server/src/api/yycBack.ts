// "/yycBack": the 一药城 side of the supply billing page, answered from fixtures/yyc-back.json (no
// platform is reached). The warehouse page is the platform's page as HTML: the user's current
// warehouse is the menu entry marked `layui-this`, the other warehouses are links to
// "switchWarehouse", and "全部" links to the overview. Each user has a current warehouse; a switch
// (also one made from another page or site) changes it. Products known to the platform by the
// company's own code are listed by status; others are matched (对码) to a platform SKU first.
// For the roles erp_internal and super_admin_permission.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ApiFailure, ok } from './envelope.js';
import { isRecord, jsonBody, recordWrite, requireUser, text, type ApiRequest, type ApiRoute } from './context.js';
import { requireErpRole } from './erp.js';

interface Warehouse {
  warehouseId: string;
  merchantId: string;
  warehouseName: string;
}

interface YycFixture {
  warehouses: Warehouse[];
  /** The current warehouse of every user at the start. */
  current: string;
  /** The href of the 全部 entry. */
  allLink: string;
  /** Platform products by status ("1", "2"), each with the company's code `productcodeCompany`. */
  products: Record<string, Array<Record<string, unknown>>>;
  /** SKUs offered for matching, by approval number. */
  matches: Record<string, Array<Record<string, unknown>>>;
}

const escapeHtml = (s: string) => s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

/** The platform's page with its warehouse menu. */
export function warehousePage(f: YycFixture, currentId: string): string {
  const current = f.warehouses.find((w) => w.warehouseId === currentId);
  const others = f.warehouses.filter((w) => w.warehouseId !== currentId);
  const links = others
    .map((w) => `        <dd><a href="/merchant/switchWarehouse?warehouseId=${encodeURIComponent(w.warehouseId)}&amp;merchantId=${encodeURIComponent(w.merchantId)}">${escapeHtml(w.warehouseName)}</a></dd>`)
    .join('\n');
  return `<!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>一药城供应商工作台</title></head>
<body class="layui-layout-body">
  <input type="hidden" id="user_warehouseId" value="${escapeHtml(currentId)}">
  <div class="layui-header">
    <ul class="layui-nav layui-layout-left"><li class="layui-nav-item"><a href="/index">首页</a></li></ul>
    <ul class="layui-nav layui-layout-right">
      <li class="layui-nav-item layui-this">
        <a href="javascript:;">${escapeHtml(current?.warehouseName ?? '')}</a>
        <dl class="layui-nav-child">
${links}
        <dd><a href="${escapeHtml(f.allLink)}">全部</a></dd>
        </dl>
      </li>
      <li class="layui-nav-item"><a href="/logout">退出</a></li>
    </ul>
  </div>
</body>
</html>
`;
}

export function yycBackRoutes(fixturesDir: string): ApiRoute[] {
  let fixture: YycFixture | null = null;
  const data = () => (fixture ??= JSON.parse(readFileSync(join(fixturesDir, 'yyc-back.json'), 'utf8')) as YycFixture);
  const currentOf = new Map<string, string>();
  const matchedOf = new Map<string, Set<string>>();
  const current = (r: ApiRequest) => currentOf.get(requireUser(r).uniqueId) ?? data().current;
  const body = async (r: ApiRequest) => {
    const b = (await jsonBody(r)).body;
    if (!isRecord(b)) throw new ApiFailure('请求体应为 {body: {...}}');
    return b;
  };
  const positive = (v: unknown, name: string) => {
    const n = Number(v);
    if (!Number.isFinite(n) || n <= 0) throw new ApiFailure(`${name} 应为正数`);
    return n;
  };
  const routes: ApiRoute[] = [
    {
      method: 'GET',
      path: '/yycBack/getAllWarehouseId',
      handler: (r) => ok({ warehouseIdList: warehousePage(data(), current(r)) }),
    },
    {
      method: 'GET',
      path: '/yycBack/checkDrugWarehouse',
      handler: (r) => ok({ warehouseId: current(r) }),
    },
    {
      method: 'POST',
      path: '/yycBack/switchWarehouse',
      handler: (r) => {
        const q = (k: string) => (r.query.get(k) ?? '').trim();
        const w = data().warehouses.find((x) => x.warehouseId === q('warehouseId') && x.merchantId === q('merchantId'));
        if (!w || w.warehouseName !== q('warehouseName')) throw new ApiFailure('药仓不存在');
        currentOf.set(requireUser(r).uniqueId, w.warehouseId);
        recordWrite(r, { ...w });
        return ok({ warehouseId: w.warehouseId }, `已切换到${w.warehouseName}`);
      },
    },
    {
      method: 'GET',
      path: '/yycBack/getProductDetails',
      handler: (r) => {
        const status = r.query.get('status') ?? '';
        const code = (r.query.get('productCode') ?? '').trim();
        if (status !== '1' && status !== '2') throw new ApiFailure('status 应为 1 或 2');
        if (!code) throw new ApiFailure('productCode 不能为空');
        const list = (data().products[status] ?? []).filter((p) => text(p.productcodeCompany) === code);
        return ok({ data: { list: structuredClone(list), total: list.length } });
      },
    },
    {
      method: 'POST',
      path: '/yycBack/addShoppingCart',
      handler: async (r) => {
        const b = await body(r);
        const status = String(b.status);
        const product = (data().products[status] ?? []).find((p) => text(p.productcodeCompany) === text(b.productCompanyCode));
        if (!product) throw new ApiFailure(`商品不存在：${text(b.productCompanyCode)}`);
        positive(b.productCount, 'productCount');
        positive(b.untiPrice, 'untiPrice');
        recordWrite(r, b);
        return ok(null, `${text(product.productName)} 已加入购物车`);
      },
    },
    {
      method: 'GET',
      path: '/yycBack/searchNoManageProduct',
      handler: (r) => ok(structuredClone(data().matches[(r.query.get('approvalnum') ?? '').trim()] ?? [])),
    },
    {
      method: 'POST',
      path: '/yycBack/saveNoManageProduct',
      handler: async (r) => {
        const b = await body(r);
        const sku = text(b.productCode);
        const known = Object.values(data().matches).some((list) => list.some((m) => text(m.skuNo) === sku));
        if (!known) throw new ApiFailure(`平台商品不存在：${sku}`);
        if (!text(b.supplierProductCode)) throw new ApiFailure('supplierProductCode 不能为空');
        positive(b.untiPrice, 'untiPrice');
        const user = requireUser(r).uniqueId;
        if (!matchedOf.has(user)) matchedOf.set(user, new Set());
        matchedOf.get(user)!.add(`${sku}|${text(b.supplierProductCode)}`);
        recordWrite(r, b);
        return ok(null, '对码关联已保存');
      },
    },
    {
      method: 'POST',
      path: '/yycBack/addShoppingCartTwo',
      handler: async (r) => {
        const b = await body(r);
        if (text(b.warehouseId) !== current(r)) throw new ApiFailure('药仓已变更，请刷新后重试');
        const skus = Array.isArray(b.skuCodeList) ? b.skuCodeList.map(String) : [];
        const supply = Array.isArray(b.supplySkuCodeList) ? b.supplySkuCodeList.map(String) : [];
        if (skus.length !== 1 || supply.length !== 1) throw new ApiFailure('skuCodeList 与 supplySkuCodeList 应各有一项');
        if (!matchedOf.get(requireUser(r).uniqueId)?.has(`${skus[0]}|${supply[0]}`)) throw new ApiFailure('商品尚未对码关联');
        positive(b.count, 'count');
        positive(b.untiPrice, 'untiPrice');
        recordWrite(r, b);
        return ok(null, '加入购物车成功');
      },
    },
  ];
  // The supply work is for the roles of the ERP tools.
  return routes.map((route) => ({ ...route, handler: (r: ApiRequest) => (requireErpRole(r), route.handler(r)) }));
}
