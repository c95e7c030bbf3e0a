// Auto billing and supply billing against the stand-in: the enterprise's own ERP data, the auto
// billing settings, the 药师帮 certificates, reviews that take done work off their lists, the
// sales-bill look-ups known by digest and title, the 一药城 bridge and the record of writes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { useSeededServer, type CallOptions } from './harness.js';
import { interfaceStatements } from './statementTexts.js';

const held = useSeededServer(before, after);
const call = (method: string, path: string, opts?: CallOptions) => held.api.call(method, path, opts);
const control = async (method: string, path: string, body?: unknown) =>
  (await fetch(`${held.server.origin}${path}`, { method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) })).json();

const kz = ['kz.erp@brivane.test', 'KzErp#2026pass'] as const;

async function erpSession(token: string, username: string, password: string) {
  const dsid = randomUUID().toUpperCase();
  const s = await call('GET', `/httperp/session?dsid=${dsid}`, { token, headers: { 'SKIP-AUTH': 'true' } });
  const headers = { dsid, JSESSIONID: s.body.data.JSESSIONID as string };
  const reply = await call('POST', `/httperp/erpLogin?username=${username}&password=${password}&captcha=${s.body.data.captcha}`, { token, headers, body: {} });
  assert.equal(reply.body.ok, true, reply.body.msg);
  return { headers, accountInfo: reply.body.data as Record<string, unknown> };
}

const records = async (path: string) => ((await control('GET', `/__control/records?path=${encodeURIComponent(path)}`)) as { records: Array<{ data: Record<string, unknown>; userUniqueId: string }> }).records;

test('auto billing settings: ERP roles of an active enterprise only; account choices are active accounts; codes trimmed and unique', async () => {
  const token = await held.api.login(...kz);
  const inactive = await held.api.login('wh.erp@brivane.test', 'WhErp#2026pass');
  const me = (await call('GET', '/user/me', { token: inactive })).body.data;
  assert.deepEqual(me.enterpriseOrganization, { uniqueId: 'ent-wh', organizationName: '武汉九州医药有限公司', isActive: false });
  const refusals: Array<[string, string, string]> = [
    [held.tokens.user, 'GET', '当前账号没有 ERP 工具权限'],
    [held.tokens.admin, 'GET', '当前账号没有 ERP 工具权限'],
    [inactive, 'GET', '当前账号未加入可用的企业机构'],
    [inactive, 'PUT', '当前账号未加入可用的企业机构'],
  ];
  for (const [who, method, msg] of refusals) {
    for (const path of ['/autoBillConfig/codeConfig?platformCode=ysb_back', '/autoBillConfig/erpAccountConfig']) {
      const r = await call(method, path, { token: who, body: method === 'PUT' ? {} : undefined });
      assert.deepEqual([r.body.ok, r.body.msg], [false, msg], `${method} ${path}`);
    }
  }
  // Without a token: the session code, as everywhere.
  assert.equal((await call('GET', '/autoBillConfig/erpAccountConfig')).body.code, 40001);

  const codes = await call('GET', '/autoBillConfig/codeConfig?platformCode=ysb_back', { token });
  assert.deepEqual(codes.body.data.provDrugCodes, ['YSB2002', 'YSB9009']);
  const saved = await call('PUT', '/autoBillConfig/codeConfig?platformCode=ysb_back', { token, body: { provDrugCodes: [' A1 ', 'B2', 'A1', '', 7] } });
  assert.deepEqual(saved.body.data.provDrugCodes, ['A1', 'B2', '7']);
  assert.equal((await call('PUT', '/autoBillConfig/codeConfig?platformCode=ysb_back', { token, body: { provDrugCodes: 'A1' } })).body.msg, 'provDrugCodes 应为编码列表');
  assert.equal((await call('GET', '/autoBillConfig/codeConfig?platformCode=../x', { token })).body.msg, 'platformCode 无效');
  // Another enterprise sees its own settings.
  assert.deepEqual((await call('GET', '/autoBillConfig/codeConfig?platformCode=ysb_back', { token: held.tokens.erp })).body.data.provDrugCodes, []);

  const accounts = await call('GET', '/autoBillConfig/erpAccountConfig', { token });
  assert.deepEqual(accounts.body.data, { billingAccountUniqueId: 'erpacc-kz-cg', reviewAccountUniqueId: null });
  const put = (body: unknown) => call('PUT', '/autoBillConfig/erpAccountConfig', { token, body });
  assert.equal((await put({ billingAccountUniqueId: 'erpacc-kz-old', reviewAccountUniqueId: null })).body.msg, '开单账号不存在或已停用');
  assert.equal((await put({ billingAccountUniqueId: 'erpacc-kz-cg', reviewAccountUniqueId: 'erpacc-xs' })).body.msg, '审核账号不存在或已停用');
  assert.deepEqual((await put({ billingAccountUniqueId: 'erpacc-kz-cg', reviewAccountUniqueId: 'erpacc-kz-xs' })).body.data, {
    billingAccountUniqueId: 'erpacc-kz-cg',
    reviewAccountUniqueId: 'erpacc-kz-xs',
  });
  assert.deepEqual((await put({ billingAccountUniqueId: '', reviewAccountUniqueId: null })).body.data, { billingAccountUniqueId: null, reviewAccountUniqueId: null });
  assert.equal((await records('/autoBillConfig/erpAccountConfig')).length, 2);
});

test("each enterprise works on its own ERP: lists, 药师帮 orders and certificates; an enterprise without the 药师帮 login is refused", async () => {
  const token = await held.api.login(...kz);
  const cg = await erpSession(token, 'kzcg01', 'kzcg01-pass');
  const customers = (await call('GET', `/httperp/getBillOfLadingList?notes=${encodeURIComponent('药师帮客户引入')}`, { token, headers: cg.headers })).body.data.rows;
  assert.equal(customers.length, 12);
  const orders = (await call('POST', `/httperp/getBillingList?platform=${encodeURIComponent('药师帮')}`, { token, headers: cg.headers, body: cg.accountInfo })).body.data.rows;
  assert.equal(orders.length, 8);
  // The seeded enterprise's lists are untouched by another's.
  const kx = await erpSession(held.tokens.erp, 'cg01', 'cg01-pass');
  assert.equal((await call('GET', `/httperp/getBillOfLadingList?notes=${encodeURIComponent('药师帮客户引入')}`, { token: held.tokens.erp, headers: kx.headers })).body.data.rows.length, 30);

  const byStore = (await call('GET', `/ysbBack/getOrders?status=1&drugStore=${encodeURIComponent('康泽同心药房')}`, { token })).body.data.results;
  assert.deepEqual(byStore.map((o: { orderId: string }) => o.orderId), ['26010508800106']);
  const one = (await call('GET', '/ysbBack/getOrders?status=2&orderId=26011008810003', { token })).body.data.results;
  assert.equal(one[0].details.length, 2);
  const certificate = await call('GET', '/ysbBack/getCertificate?orderId=26010508800106&storeId=DS106&address=', { token });
  assert.deepEqual(Object.values(certificate.body.data).map((c) => (c as { name: string }).name), ['药品经营许可证', '医疗机构执业许可证/诊所备案证']);
  assert.equal((await call('GET', '/ysbBack/getCertificate?orderId=26010508800106&storeId=DS999', { token })).body.msg, '订单与药店不匹配');
  assert.deepEqual((await call('GET', '/ysbBack/getCertificate?orderId=26010508800107&storeId=DS107', { token })).body.data, {});

  const colleague = await held.api.login('erp2@brivane.test', 'Erp2#2026pass');
  const withoutYsb = await held.api.login('zhao.flagship@brivane.test', 'Member#2026pass');
  for (const path of ['/ysbBack/getOrders?status=2', '/ysbBack/getNotes?orderId=1', '/ysbBack/getCertificate?orderId=1&storeId=1']) {
    const r = await call('GET', path, { token: withoutYsb });
    assert.deepEqual([r.body.ok, r.body.msg], [false, '当前用户未登录药师帮后台，请先在医药登录中登录平台账号'], path);
  }
  // A colleague without a login of their own works with the enterprise's.
  assert.equal((await call('GET', '/ysbBack/getOrders?status=2', { token: colleague })).body.ok, true);
});

test('reviews: one submission approves every listed document, which then leaves its list; unknown numbers are refused', async () => {
  const token = await held.api.login(...kz);
  const xs = await erpSession(token, 'kzxs01', 'kzxs01-pass');
  const { salesReviewApproveStatement, custoApproScheme, custoApproDetailStatement } = await interfaceStatements();
  const exec = (statement: string, params: Record<string, unknown>) => call('POST', '/httperp/departmentExec', { token, headers: xs.headers, body: [statement, params] });
  const list = async () => (await exec(custoApproScheme, { SHID: 'KHZZ_XSJL', USERNAME: '吴销售', ZHIYID: 'ZY102', JIGID: '000' })).body.data as Array<Record<string, string>>;
  assert.equal((await list()).length, 4);
  const detail = (await exec(custoApproDetailStatement, { WANGLDWID: 'KZKH002' })).body.data;
  assert.equal(detail[0].BEIZ, '药师帮客户引入');
  const review = (DANJBH: string) =>
    exec(salesReviewApproveStatement, { KEHSX: '医疗机构', USERNAME: '吴销售', ZHIYID: 'ZY102', SHENHYJ: '业务需要', SHID: 'KHZZ_XSJL', WANGLDWMC: 'x', KEHLX: 'y', LIANXR: 'z', DANJBH, WANGLDWID: 'KZKH002' });
  assert.equal((await review('KHZZ2601001,NOPE')).body.msg, '客户资质审核单据不存在或已审核：NOPE');
  assert.equal((await list()).length, 4, 'a refused submission approves nothing');
  assert.equal((await review('KHZZ2601001,KHZZ2601002')).body.ok, true);
  assert.deepEqual((await list()).map((d) => d.DANJBH), ['KHZZ2601003', 'KHZZ2601004']);
  const written = await records('/httperp/departmentExec');
  assert.equal(written.at(-1)!.data.DANJBH, 'KHZZ2601001,KHZZ2601002');
});

test('sales-bill look-ups: known by digest and title, parameters checked against the ERP login, rows from the fixture', async () => {
  const token = await held.api.login(...kz);
  const cg = await erpSession(token, 'kzcg01', 'kzcg01-pass');
  const { salesBillStatements } = await interfaceStatements();
  const look = (name: string, paramsObj: Record<string, unknown>, title: string = salesBillStatements[name].title) =>
    call('POST', `/httperp/getSalesBillData?${new URLSearchParams({ sql: salesBillStatements[name].sql, title })}`, { token, headers: cg.headers, body: { paramsObj } });
  const store = { HUOZID: '000', JIGID: '000', WANGLDWBH: '同德', SELF: '同德', ZHIYID: 'ZY101', SELFUI: 'WANGLDWBH' };
  const found = await look('findUniqueStore', store);
  assert.deepEqual(found.body.data.rows.map((r: { WANGLDWID: string }) => r.WANGLDWID), ['ZQ0002', 'ZQ0003']);
  assert.equal((await look('findUniqueStore', store, 'zq获取WEITData')).body.msg, '语句与标题不符：zq获取WEITData');
  assert.equal((await look('findUniqueStore', { ...store, ZHIYID: 'ZY001' })).body.msg, '参数 ZHIYID 与ERP账号不一致');
  assert.equal((await look('findUniqueStore', { ...store, HUOZID: '001' })).body.msg, '参数 HUOZID 应为 000');
  const unknown = await call('POST', `/httperp/getSalesBillData?${new URLSearchParams({ sql: salesBillStatements.findUniqueStore.sql.replace('\r', '\n'), title: 'zq查找唯一门店信息' })}`, {
    token,
    headers: cg.headers,
    body: { paramsObj: store },
  });
  assert.equal(unknown.body.msg, '不支持的语句');
  const none = await look('findUniqueStore', { ...store, WANGLDWBH: '不存在的客商' });
  assert.deepEqual([none.body.ok, none.body.data.rows, none.body.msg], [true, [], '未查询到数据']);
  const credit = await look('fetchCreditPeriod', { SELF: 'KH0001', KEH_ZHANGLTS: '93', KEH_XINDQ: '365', SELFUI: 'WANGLDWBH' });
  assert.deepEqual(credit.body.data.rows, [{ KEH_XINDQ: 365 }]);
  const batches = await look('fetchProductBatches', {
    KAISRQ: '2025-01-01', JIEZRQ: '2026-01-01', ZHIYID: 'ZY101', SHANGPBH: 'SP0005', BIAOS: '', SHANGPGG: '', SHANGPMC: '', SHENGCCJ: '', IS_LKCCX: 'N', isReturnField: null,
    KUQMC: '', SHANGPLX: '', PIZWH: '', CAIGY: '', LEIB: '', JINGYFW: '', JIAWMC: '', CUNCMS: '', WANGLDWMC: '',
  });
  assert.deepEqual(batches.body.data.rows.map((r: { SHANGPTM: string }) => r.SHANGPTM), ['6901234500059', '6901234500066']);
});

test('the sales bill: 78 and 109 fields, the bill id of the staff, the amount as the exact product of price and count', async () => {
  const token = await held.api.login(...kz);
  const cg = await erpSession(token, 'kzcg01', 'kzcg01-pass');
  const id = `20260110093015123_ZY101_X03`;
  const fdValue: Record<string, unknown> = { ZHIYMC: '周采购', DANJLX: 'X03', YEWYID: 'ZY101', BUMMC: '采购部', JIGID: '000', JIGMC: '苏州康泽医药有限公司', GUAZID: id, HANSJE: '3.3', PIAOMHSJE: '3.3' };
  for (let i = 0; Object.keys(fdValue).length < 78; i++) fdValue[`F${i}`] = '';
  const paramsValue: Record<string, unknown> = { PIAOMHSJ: 1.1, SHUL: '3', HANSJE: 3.3, GUAZID: id };
  for (let i = 0; Object.keys(paramsValue).length < 109; i++) paramsValue[`P${i}`] = '';
  const save = (fd: Record<string, unknown>, pv: Record<string, unknown>, nowGuazid = id) =>
    call('POST', '/httperp/zqSavaSalesBilling', { token, headers: cg.headers, body: { fdValue: fd, paramsValue: pv, nowGuazid } });
  assert.equal((await save({ ...fdValue, HANSJE: '3.3000000000000003' }, paramsValue)).body.msg, '金额应为 单价×数量 = 3.3，收到 3.3000000000000003');
  assert.equal((await save(fdValue, paramsValue, '20260110_ZY101_X03')).body.msg, '单据编号格式错误：20260110_ZY101_X03');
  assert.equal((await save({ ...fdValue, JIGMC: '别家' }, paramsValue)).body.msg, 'JIGMC 与ERP账号不一致');
  const { F0: _dropped, ...short } = fdValue;
  assert.equal((await save(short, paramsValue)).body.msg, 'fdValue 应有 78 个字段，收到 77 个');
  const ok = await save(fdValue, paramsValue);
  assert.deepEqual([ok.body.ok, ok.body.data.GUAZID], [true, id]);
  assert.equal((await records('/httperp/zqSavaSalesBilling')).length, 1);
});

test('一药城: the warehouse page marks the current warehouse; a switch, also one from elsewhere, changes it; cart by code and by a saved match', async () => {
  const token = await held.api.login(...kz);
  const page = (await call('GET', '/yycBack/getAllWarehouseId', { token })).body.data.warehouseIdList as string;
  assert.match(page, /<li class="layui-nav-item layui-this">\s*<a href="javascript:;">苏州中心仓<\/a>/);
  assert.match(page, /switchWarehouse\?warehouseId=15&amp;merchantId=7">无锡分仓</);
  assert.ok(!page.includes('warehouseId=12&amp;'));
  assert.equal((await call('GET', '/yycBack/checkDrugWarehouse', { token })).body.data.warehouseId, '12');
  const sw = (q: Record<string, string>) => call('POST', `/yycBack/switchWarehouse?${new URLSearchParams(q)}`, { token, body: {} });
  assert.equal((await sw({ warehouseId: '15', warehouseName: '南京冷链仓', merchantId: '7' })).body.msg, '药仓不存在');
  assert.equal((await sw({ warehouseId: '15', warehouseName: '无锡分仓', merchantId: '7' })).body.msg, '已切换到无锡分仓');
  assert.equal((await call('GET', '/yycBack/checkDrugWarehouse', { token })).body.data.warehouseId, '15');

  const product = async (status: number, code: string) => (await call('GET', `/yycBack/getProductDetails?status=${status}&productCode=${code}`, { token })).body.data.data.list.length;
  assert.deepEqual([await product(1, 'SP0001'), await product(2, 'SP0001'), await product(2, 'SP0002'), await product(1, 'SP0003'), await product(1, 'SP0004'), await product(2, 'SP0004')], [1, 0, 1, 2, 0, 0]);
  const cart = (body: Record<string, unknown>) => call('POST', '/yycBack/addShoppingCart', { token, body: { body } });
  assert.equal((await cart({ productCompanyCode: 'SP0001', untiPrice: 12.5, productCount: 2, status: 2 })).body.msg, '商品不存在：SP0001');
  assert.equal((await cart({ productCompanyCode: 'SP0001', untiPrice: 12.5, productCount: 2, status: 1 })).body.ok, true);

  const matches = (await call('GET', `/yycBack/searchNoManageProduct?approvalnum=${encodeURIComponent('国药准字H21022454')}`, { token })).body.data;
  assert.deepEqual(matches.map((m: { skuNo: string }) => m.skuNo), ['YYC40001']);
  const two = (body: Record<string, unknown>) => call('POST', '/yycBack/addShoppingCartTwo', { token, body: { body } });
  const byMatch = { warehouseId: '15', supplySkuCodeList: ['SP0004'], skuCodeList: ['YYC40001'], count: 2, untiPrice: 5.5 };
  assert.equal((await two(byMatch)).body.msg, '商品尚未对码关联');
  assert.equal((await call('POST', '/yycBack/saveNoManageProduct', { token, body: { body: { productCode: 'YYC40001', supplierProductCode: 'SP0004', untiPrice: 5.5 } } })).body.ok, true);
  assert.equal((await two({ ...byMatch, warehouseId: '12' })).body.msg, '药仓已变更，请刷新后重试');
  assert.equal((await two(byMatch)).body.msg, '加入购物车成功');
  assert.deepEqual(
    (await control('GET', '/__control/records')).records.filter((r: { path: string }) => r.path.startsWith('/yycBack/')).map((r: { path: string }) => r.path),
    ['/yycBack/switchWarehouse', '/yycBack/addShoppingCart', '/yycBack/saveNoManageProduct', '/yycBack/addShoppingCartTwo'],
  );
  assert.equal((await call('GET', '/yycBack/checkDrugWarehouse', { token: held.tokens.user })).body.msg, '当前账号没有 ERP 工具权限');
});

test('the package report event: success with receivers, partial when WeCom refuses one of them, skipped without receivers', async () => {
  const token = await held.api.login(...kz);
  const event = (id: string) => ({
    eventId: `erp.auto_bill.package_report_ready:u-kz:${id}`,
    eventCode: 'erp.auto_bill.package_report_ready',
    source: 'brivane-client',
    aggregateId: `autoBillExcel:${id}`,
    occurredAt: new Date().toISOString(),
    payload: { bizDate: id, content: `药品件装量报告 ${id}，请查看附件。`, title: '药品件装量报告', fileName: `药品件装量报告_${id}.xlsx`, fileBase64: 'UEsDBA==', retentionDays: 90 },
  });
  const send = async (id: string, who = token) => (await call('POST', '/wecom_notifications/events', { token: who, body: event(id) })).body.data;
  assert.equal((await send('2026-01-10')).status, 'success');
  await control('POST', '/__control/wecom-refusals', { receivers: ['ZhangWei'] });
  const partial = await send('2026-01-11');
  assert.equal(partial.status, 'partial');
  assert.match(partial.errorMessage, /ZhangWei/);
  await control('POST', '/__control/wecom-refusals', { receivers: [] });
  assert.equal((await send('2026-01-12', held.tokens.admin)).status, 'skipped');
});
