import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, nextTick } from 'vue';
import { mount, type VueWrapper } from '@vue/test-utils';
import { message } from 'ant-design-vue';
import { notices } from '../../frame/notices';
import { useKxERPStore } from '../../erp/kxERPStore';
import { useUserInfoStore } from '../../frame/stores/user';
import { holdSignInWork } from '../../frame/extensions';
import { login, missingAccount, purchaseDepartment } from '../../erp/erpApi';
import { installErpArea } from '../../erp/area';
import { useSupplyBilling } from '../../erp/supply/supplyPage';
import { usedFdParamsKeys, usedObjParamsKeys } from '../../erp/supply/salesBill';
import { setHostBridge } from '../../frame/host';
import { createFakeHostBridge, type FakeHostBridge } from '../../frame/host-fake.js';
import { envelope, failure, feedbackSpies, freshPinia, scriptServer, type Reply, type SentRequest } from '../helpers';

installErpArea();

const staff = { buMMc: '采购部', zhiYId: 'ZY101', zhiYMc: '周采购', jigid: '000', jigmc: '苏州康泽医药有限公司' };
const customerRow = (id: string, name: string, extra: Record<string, unknown> = {}) => ({
  WANGLDWID: id,
  WANGLDWBH: `BH-${id}`,
  WANGLDWMC: name,
  SHOUHR: '顾明',
  SHOUHDZ: '苏州',
  SHOUHDH: '139',
  ZHIYID: 'ZY101',
  ...extra,
});
const product = (no: string, extra: Record<string, unknown> = {}) => ({
  ...Object.fromEntries(usedObjParamsKeys.map((k) => [k, `${k}-${no}`])),
  SHANGPID: `ID-${no}`,
  SHANGPBH: no,
  PIZWH: `批文-${no}`,
  KEXKC: 10,
  KUCSL: 12,
  PIH: 'B1',
  HANSCKCBJ: 8.5,
  HANSCBJ: 8.5,
  ZUIHJJ: 8.2,
  ...extra,
});

interface World {
  customers: Array<Record<string, unknown>>;
  hints: unknown[];
  products: Record<string, Array<Record<string, unknown>>>;
  details: Array<Record<string, unknown>>;
  yyc: { '1': string[]; '2': string[] };
  matches: unknown[];
  batches: Array<Record<string, unknown>>;
  saveBill: () => Reply;
  cart: () => Reply;
  checkWarehouse: string;
  /** Replaces the platform's product answer (a network failure, say). */
  yycProduct?: () => Reply;
}

function world(change: Partial<World> = {}): World {
  return {
    customers: [customerRow('C1', '苏州康泽大药房')],
    hints: [{ TISXX: '无提醒' }],
    products: { 阿莫西林: [product('SP1')] },
    details: [product('SP1')],
    yyc: { '1': ['SP1'], '2': [] },
    matches: [{ skuNo: 'Y1', skuName: '阿莫西林', norms: '24粒', manufacturer: '石药', barcode: '690' }],
    batches: [{ SHANGPTM: '690' }],
    saveBill: () => envelope({ GUAZID: 'x' }, { msg: '销售开票单已保存' }),
    cart: () => envelope(null, { msg: '已加入购物车' }),
    checkWarehouse: '12',
    ...change,
  };
}

const warehousePage =
  '<input id="user_warehouseId" value="12"><ul class="layui-nav layui-layout-right"><li class="layui-nav-item layui-this"><a href="javascript:;">苏州中心仓</a>' +
  '<dl class="layui-nav-child"><dd><a href="switchWarehouse?warehouseId=15&merchantId=7">无锡分仓</a></dd></dl></li></ul>';

/** The stand-in's answers for `w`. */
function answers(w: World) {
  return (r: SentRequest): Reply => {
    const p = r.params ?? {};
    const body = (r.data ?? {}) as { paramsObj?: Record<string, unknown> };
    switch (r.url) {
      case '/yycBack/getAllWarehouseId':
        return envelope({ warehouseIdList: warehousePage });
      case '/yycBack/checkDrugWarehouse':
        return envelope({ warehouseId: w.checkWarehouse });
      case '/yycBack/getProductDetails': {
        if (w.yycProduct) return w.yycProduct();
        const list = w.yyc[String(p.status) as '1' | '2'].filter((c) => c === p.productCode).map((c) => ({ productcodeCompany: c }));
        return envelope({ data: { list } });
      }
      case '/yycBack/addShoppingCart':
      case '/yycBack/addShoppingCartTwo':
        return w.cart();
      case '/yycBack/searchNoManageProduct':
        return envelope(w.matches);
      case '/yycBack/saveNoManageProduct':
        return envelope(null);
      case '/httperp/zqSavaSalesBilling':
        return w.saveBill();
      case '/httperp/getSalesBillData': {
        const q = body.paramsObj ?? {};
        const rows: Record<string, () => unknown[]> = {
          zq查找唯一门店信息: () => w.customers.filter((c) => String(c.WANGLDWMC).includes(String(q.WANGLDWBH))),
          zq获取WEITData: () => [{ WEITSID: `W-${q.WANGLDWID}`, WEITR: '委托人' }],
          zq获取应收金额: () => [{ YEWY_YINGSJE: 1, YEWY_XINDYE: 2, YEWY_XINDE: 3, YEWY_ZHANGLTS: 4 }],
          zq获取客商提示信息: () => w.hints,
          zq获取客商欠款金额: () => [{ KEH_YINGSJE: 5, KEH_ZHANGLTS: 6, KEH_XINDYE: 7, KEH_YEWY_YINGSJE: 8 }],
          zq获取客商信贷期: () => [{ KEH_XINDQ: 365 }],
          zq获取单据详情: () => w.products[String(q.SHANGPMC)] ?? [],
          zq获取商品详情: () => w.details,
          'zq根据商品编号, 获取商品详情': () => [{ SHANGPBH: q.SHANGPBH, SHANGPMC: '商品' }],
          'zq根据商品编号, 获取批次数据': () => w.batches,
        };
        return envelope({ rows: rows[String(p.title)]?.() ?? [] });
      }
      default:
        return failure(`unexpected ${r.url}`);
    }
  };
}

const serve = (w: World) => scriptServer(answers(w));

let host: FakeHostBridge;
let wrapper: VueWrapper | null = null;

function mountPage() {
  let page!: ReturnType<typeof useSupplyBilling>;
  wrapper = mount(defineComponent({ setup: () => ((page = useSupplyBilling()), () => h('div')) }));
  return page;
}

async function readyPage(w: World = world(), form: Partial<ReturnType<typeof useSupplyBilling>['form']> = {}) {
  const sent = serve(w);
  const page = mountPage();
  await vi.waitFor(() => expect(page.form.warehouseId).toBe('12'));
  Object.assign(page.form, { supplyName: '康泽', productName: '阿莫西林', count: 2, untiPrice: 12.5 }, form);
  return { page, sent };
}

/** The choice of the open picker by the start of an option's label. */
async function pick(page: ReturnType<typeof useSupplyBilling>, title: string, index = 0) {
  await vi.waitFor(() => expect([page.picker.open, page.picker.title]).toEqual([true, title]));
  await page.confirmPicker(page.picker.options[index].value);
}

const urls = (sent: SentRequest[]) => sent.map((r) => (r.url === '/httperp/getSalesBillData' ? String(r.params?.title) : r.url));

beforeEach(() => {
  localStorage.clear();
  freshPinia();
  host = createFakeHostBridge();
  setHostBridge(host);
  useKxERPStore().setAccountSession({ accountUniqueId: 'cg', account: 'kzcg01', accountInfo: staff, dsid: 'D', JSESSIONID: 'J' });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  setHostBridge(undefined);
});

describe('a supply bill from the search to the cart', () => {
  it('one customer goes on by itself; the stock picker always asks; one batch goes on by itself; the bill, then the cart by code', async () => {
    feedbackSpies();
    const success = vi.spyOn(notices, 'success').mockImplementation(() => undefined);
    const { page, sent } = await readyPage();
    const searching = page.search();
    await pick(page, '请选择库存/单据');
    await searching;
    await vi.waitFor(() => expect(urls(sent)).toContain('/yycBack/addShoppingCart'));
    expect(urls(sent).slice(1)).toEqual([
      '/yycBack/checkDrugWarehouse',
      'zq查找唯一门店信息',
      'zq获取WEITData',
      'zq获取应收金额',
      'zq获取客商提示信息',
      'zq获取客商欠款金额',
      'zq获取客商信贷期',
      'zq获取单据详情',
      'zq获取商品详情',
      '/httperp/zqSavaSalesBilling',
      '/yycBack/getProductDetails',
      '/yycBack/addShoppingCart',
    ]);
    const bill = sent.find((r) => r.url === '/httperp/zqSavaSalesBilling')!.data as { fdValue: Record<string, unknown> };
    expect(bill.fdValue).toMatchObject({ HANSJE: '25', WANGLDWID: 'C1', WEITSID: 'W-C1', KEH_XINDQ: '365', JIGMC: '苏州康泽医药有限公司' });
    expect(sent.at(-1)!.data).toEqual({ body: { productCompanyCode: 'SP1', untiPrice: 12.5, productCount: 2, status: 1 } });
    expect(success).toHaveBeenCalledWith({ message: '成功', description: '销售开票单已保存' });
    expect(page.loading.value).toBe(false);
    // Every look-up went as the 采购部 account.
    for (const r of sent.filter((x) => x.url.startsWith('/httperp/'))) expect([r.headers.dsid, r.headers.JSESSIONID]).toEqual(['D', 'J']);
  });

  it.each([
    ['known only under status 2', { yyc: { '1': [], '2': ['SP1'] } }, ['/yycBack/getProductDetails', '/yycBack/getProductDetails', '/yycBack/addShoppingCart']],
    [
      'listed twice under status 1: "数据异常", then the match path',
      { yyc: { '1': ['SP1', 'SP1'], '2': [] } },
      ['/yycBack/getProductDetails', '/yycBack/searchNoManageProduct', 'zq根据商品编号, 获取商品详情', 'zq根据商品编号, 获取批次数据', '/yycBack/saveNoManageProduct', '/yycBack/addShoppingCartTwo'],
    ],
    [
      'unknown to the platform: the match path',
      { yyc: { '1': [], '2': [] } },
      ['/yycBack/getProductDetails', '/yycBack/getProductDetails', '/yycBack/searchNoManageProduct', 'zq根据商品编号, 获取商品详情', 'zq根据商品编号, 获取批次数据', '/yycBack/saveNoManageProduct', '/yycBack/addShoppingCartTwo'],
    ],
    [
      'ERP batches with two barcodes stop the match path',
      { yyc: { '1': [], '2': [] }, batches: [{ SHANGPTM: '690' }, { SHANGPTM: '691' }] },
      ['/yycBack/getProductDetails', '/yycBack/getProductDetails', '/yycBack/searchNoManageProduct', 'zq根据商品编号, 获取商品详情', 'zq根据商品编号, 获取批次数据'],
    ],
    [
      'no SKU to match: "数据为空"',
      { yyc: { '1': [], '2': [] }, matches: [] },
      ['/yycBack/getProductDetails', '/yycBack/getProductDetails', '/yycBack/searchNoManageProduct'],
    ],
  ])('the cart: %s', async (_name, change, expected) => {
    const { error } = feedbackSpies();
    vi.spyOn(notices, 'success').mockImplementation(() => undefined);
    const { page, sent } = await readyPage(world(change as Partial<World>));
    const searching = page.search();
    await pick(page, '请选择库存/单据');
    await searching;
    await vi.waitFor(() => expect(page.loading.value).toBe(false));
    const after = urls(sent).slice(urls(sent).indexOf('/httperp/zqSavaSalesBilling') + 1);
    expect(after).toEqual(expected);
    if (after.at(-1) === '/yycBack/addShoppingCartTwo') {
      expect(sent.at(-1)!.data).toEqual({ body: { warehouseId: '12', supplySkuCodeList: ['SP1'], skuCodeList: ['Y1'], count: 2, untiPrice: 12.5 } });
    }
    const titles = error.mock.calls.map((c) => (c[0] as { message: string }).message);
    if (_name.startsWith('listed twice')) expect(titles).toContain('数据异常');
    if (_name.startsWith('ERP batches')) expect(error).toHaveBeenCalledWith({ message: 'ERP数据异常', description: '商品编号:SP1。\nERP中有多个条形码不一致, 请仔细核查' });
    if (_name.startsWith('no SKU')) expect(error).toHaveBeenCalledWith({ message: '数据为空', description: '批准文号: 批文-SP1。搜索对码关联为空' });
  });

  it('several SKUs open the match picker; a label tells whether the barcodes agree', async () => {
    feedbackSpies();
    vi.spyOn(notices, 'success').mockImplementation(() => undefined);
    const matches = [
      { skuNo: 'Y1', skuName: '阿莫西林', norms: '24粒', manufacturer: '石药', barcode: '690' },
      { skuNo: 'Y2', skuName: '阿莫西林（旧）', norms: '12粒', manufacturer: '石药', barcode: '699' },
    ];
    const { page, sent } = await readyPage(world({ yyc: { '1': [], '2': [] }, matches }));
    const searching = page.search();
    await pick(page, '请选择库存/单据');
    await searching;
    await vi.waitFor(() => expect(page.picker.title).toBe('请选择对码关联'));
    expect(page.picker.options.map((o) => o.label)).toEqual([
      'Y1——阿莫西林——24粒——石药——690——ERP: 690——true',
      'Y2——阿莫西林（旧）——12粒——石药——699——ERP: 690——false',
    ]);
    await page.confirmPicker('Y2');
    expect(sent.at(-2)!.data).toEqual({ body: { productCode: 'Y2', supplierProductCode: 'SP1', untiPrice: 12.5 } });
    expect(urls(sent).at(-1)).toBe('/yycBack/addShoppingCartTwo');
  });
});

describe('checks before the bill', () => {
  it('12 against saleable stock 10 stops with the warning, nothing saved', async () => {
    const { warning } = feedbackSpies();
    const { page, sent } = await readyPage(world(), { count: 12 });
    const searching = page.search();
    await pick(page, '请选择库存/单据');
    await searching;
    expect(warning).toHaveBeenCalledWith({ message: '数据警告', description: '数量（12）不能大于可销库存（10）', duration: 120 });
    expect(urls(sent)).not.toContain('/httperp/zqSavaSalesBilling');
  });

  it('a price below cost asks first, with the buttons 继续 and 取消; 取消 saves nothing, 继续 saves', async () => {
    feedbackSpies();
    vi.spyOn(notices, 'success').mockImplementation(() => undefined);
    const { page, sent } = await readyPage(world(), { untiPrice: 8.49 });
    for (const answer of [false, true]) {
      host.askAnswer = answer;
      const searching = page.search();
      await pick(page, '请选择库存/单据');
      await searching;
      await vi.waitFor(() => expect(page.loading.value).toBe(false));
    }
    expect(host.dialogs).toEqual([
      { type: 'ask', message: '单价（8.49）小于成本价（8.5），是否继续？', title: '数据警告', kind: 'warning', okLabel: '继续', cancelLabel: '取消' },
      { type: 'ask', message: '单价（8.49）小于成本价（8.5），是否继续？', title: '数据警告', kind: 'warning', okLabel: '继续', cancelLabel: '取消' },
    ]);
    expect(urls(sent).filter((u) => u === '/httperp/zqSavaSalesBilling')).toHaveLength(1);
  });

  it('a refused bill fills no cart', async () => {
    const { messageError } = feedbackSpies();
    const { page, sent } = await readyPage(world({ saveBill: () => failure('金额应为 单价×数量') }));
    const searching = page.search();
    await pick(page, '请选择库存/单据');
    await searching;
    await vi.waitFor(() => expect(page.loading.value).toBe(false));
    expect(messageError).toHaveBeenCalledWith('金额应为 单价×数量');
    expect(urls(sent).filter((u) => u.startsWith('/yycBack/') && u !== '/yycBack/getAllWarehouseId' && u !== '/yycBack/checkDrugWarehouse')).toEqual([]);
  });

  it('a failing cart request ends the product step with "操作出错" and the spinner off', async () => {
    const { error } = feedbackSpies();
    vi.spyOn(notices, 'success').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { page } = await readyPage(world({ yycProduct: () => 'network-error' }));
    const searching = page.search();
    await pick(page, '请选择库存/单据');
    await searching;
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith(expect.objectContaining({ message: '操作出错' })));
    expect(page.loading.value).toBe(false);
  });

  it('a new search starts from nothing: the last customer\'s fields never reach the next bill', async () => {
    const { messageError } = feedbackSpies();
    vi.spyOn(notices, 'success').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const withoutAddress: Record<string, unknown> = customerRow('C2', '无地址药店');
    delete withoutAddress.SHOUHDZ;
    const w = world({ customers: [customerRow('C1', '苏州康泽大药房'), withoutAddress] });
    const { page, sent } = await readyPage(w, { supplyName: '苏州康泽' });
    const first = page.search();
    await vi.waitFor(() => expect(page.picker.open).toBe(true));
    page.cancelPicker();
    await first;
    page.form.supplyName = '无地址';
    const second = page.search();
    await pick(page, '请选择库存/单据');
    await second;
    expect(messageError).toHaveBeenCalledWith(`fdParams:${usedFdParamsKeys.length - 1} 和 usedFdParamsKeys:${usedFdParamsKeys.length} 长度不一致`);
    expect(urls(sent)).not.toContain('/httperp/zqSavaSalesBilling');
  });
});

describe('the search', () => {
  it.each([
    [{ count: 0 }, '请输入数量进行查询'],
    [{ untiPrice: 0 }, '请输入价格进行查询'],
    // Emptied number fields hold no number: as 0.
    [{ count: null as unknown as number }, '请输入数量进行查询'],
    [{ untiPrice: null as unknown as number }, '请输入价格进行查询'],
    [{ drugType: undefined as unknown as string }, '请输入药品类型进行查询'],
    [{ supplyName: '  ' }, '请输入客商名称进行查询'],
  ])('%j answers "%s"', async (form, text) => {
    const warning = vi.spyOn((await import('ant-design-vue')).message, 'warning').mockImplementation(() => undefined as never);
    const { page, sent } = await readyPage(world(), form);
    expect(page.canSearch.value).toBe((form as { supplyName?: string }).supplyName === '  ');
    await page.search();
    expect(warning).toHaveBeenCalledWith(text);
    expect(urls(sent).slice(1)).toEqual(['/yycBack/checkDrugWarehouse']);
  });

  it('Enter while a step runs starts nothing', async () => {
    feedbackSpies();
    const { page } = await readyPage();
    let release: (r: Reply) => void = () => undefined;
    const sent = scriptServer(() => new Promise<Reply>((r) => (release = r)));
    const first = page.search();
    await nextTick();
    expect(page.loading.value).toBe(true);
    await page.search();
    await page.search();
    release(envelope({ warehouseId: '' }));
    await first;
    expect(page.loading.value).toBe(false);
    expect(urls(sent)).toEqual(['/yycBack/checkDrugWarehouse']);
  });

  it('the picker\'s OK pressed twice (a double click while it closes) takes the choice once', async () => {
    feedbackSpies();
    const { page, sent } = await readyPage();
    await page.search();
    await vi.waitFor(() => expect([page.picker.open, page.picker.title]).toEqual([true, '请选择库存/单据']));
    const value = page.picker.options[0].value;
    const first = page.confirmPicker(value);
    const second = page.confirmPicker(value);
    await Promise.all([first, second]);
    expect(urls(sent).filter((u) => u === 'zq获取商品详情')).toHaveLength(1);
    // Once the step is over, the picker (closed) takes no late second OK either.
    await vi.waitFor(() => expect(page.loading.value).toBe(false));
    await page.confirmPicker(value);
    expect(urls(sent).filter((u) => u === 'zq获取商品详情')).toHaveLength(1);
  });

  it('a warehouse changed on another site is named in the host\'s message box, and the search stops', async () => {
    const { page, sent } = await readyPage(world({ checkWarehouse: '15' }));
    await page.search();
    expect(host.dialogs).toEqual([{ type: 'message', message: '药仓已在其他网站更新, 请选择：无锡分仓', title: '药仓更新提示', kind: 'warning', okLabel: '确定', cancelLabel: undefined }]);
    expect(urls(sent).at(-1)).toBe('/yycBack/checkDrugWarehouse');
  });

  it('without a 采购部 login: the account error, "账号配置缺失" at mount, no warehouses, no search', async () => {
    const { error, messageError } = feedbackSpies();
    useUserInfoStore().applyUserRecord({ uniqueId: 'u1', accessToken: 't' });
    useKxERPStore().clearSession();
    const sent = serve(world());
    const page = mountPage();
    await nextTick();
    expect(page.accountError.value).toBe('未添加ERP, 采购部账号');
    expect(error).toHaveBeenCalledWith({ message: '账号配置缺失', description: '未添加ERP, 采购部账号' });
    Object.assign(page.form, { supplyName: '康泽', productName: '阿莫西林', count: 2, untiPrice: 12.5, warehouseName: 'x', warehouseId: 'y' });
    expect(page.canSearch.value).toBe(false);
    await page.search();
    expect(messageError).toHaveBeenCalledWith('未添加ERP, 采购部账号');
    expect(sent).toHaveLength(0);
  });
});

describe('the 采购部 account follows the ERP sessions', () => {
  it('while the sign-in settles nothing is missing; once it has, missing is said; a 采购部 login later unblocks the page and takes the notice away', async () => {
    const messageError = vi.spyOn(message, 'error').mockImplementation(() => undefined as never);
    const error = vi.spyOn(notices, 'error');
    useUserInfoStore().applyUserRecord({ uniqueId: 'u1', accessToken: 't' });
    useKxERPStore().clearSession();
    const sent = serve(world());
    const release = holdSignInWork();
    const page = mountPage();
    await nextTick();
    // The automatic sign-in is under way: no account yet, nothing said, no search.
    expect([page.staffName.value, page.accountError.value, error.mock.calls.length]).toEqual(['', '', 0]);
    Object.assign(page.form, { supplyName: '康泽', productName: '阿莫西林', count: 2, untiPrice: 12.5, warehouseName: 'x', warehouseId: 'y' });
    expect(page.canSearch.value).toBe(false);
    await page.search();
    expect(messageError).toHaveBeenCalledWith('正在登录 ERP 账号，请稍候');
    // It settled without a 采购部 account (a 销售部 one only): missing, said once.
    useKxERPStore().setAccountSession({ accountUniqueId: 'xs', account: 'kzxs01', accountInfo: { buMMc: '销售部' }, dsid: 'D2', JSESSIONID: 'J2' });
    release();
    await vi.waitFor(() => expect(page.accountError.value).toBe('未添加ERP, 采购部账号'));
    await nextTick();
    expect(error.mock.calls).toEqual([[{ message: '账号配置缺失', description: '未添加ERP, 采购部账号' }]]);
    expect(notices.isShown(missingAccount(purchaseDepartment))).toBe(true);
    expect(sent).toHaveLength(0);

    // A 采购部 account logs in (ERP登录): the page takes it, its warehouses load, the search goes.
    scriptServer((r: SentRequest): Reply => {
      if (r.url === '/httperp/erpLogin') return envelope(staff);
      if (r.url === '/enterpriseErpAccounts/current') return envelope({ uniqueId: 'cg', account: 'kzcg01' });
      return answers(world())(r);
    });
    expect(await login('kzcg01', 'p', { captcha: '1', dsid: 'D', JSESSIONID: 'J' })).toBeTruthy();
    await vi.waitFor(() => expect([page.form.warehouseName, page.form.warehouseId]).toEqual(['苏州中心仓', '12']));
    expect([page.staffName.value, page.accountError.value]).toEqual(['周采购', '']);
    expect(notices.isShown(missingAccount(purchaseDepartment))).toBe(false);
    Object.assign(page.form, { supplyName: '康泽', productName: '阿莫西林', count: 2, untiPrice: 12.5 });
    expect(page.canSearch.value).toBe(true);

    // The session gone again (a refresh that failed for it): missing again, said again.
    useKxERPStore().removeAccountSession('cg');
    await vi.waitFor(() => expect(page.accountError.value).toBe('未添加ERP, 采购部账号'));
    await nextTick();
    expect(error).toHaveBeenCalledTimes(2);
    expect(page.canSearch.value).toBe(false);
  });
});
