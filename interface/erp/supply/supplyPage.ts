// The state and steps of the supply billing page: the form, the chain of ERP look-ups from the
// customer to the product batch, the checks of stock and cost, the sales bill and the 一药城 cart.
// Each step runs under the page's spinner, one chain at a time: a search, a picker's choice or a
// warehouse change while a chain runs is ignored (Enter in a field, a double click on the picker's
// OK). A picker (ConfirmRadioModal) asks for a choice where a look-up gives several rows.
import { computed, onMounted, reactive, ref, watch } from 'vue';
import { singleFlight } from '../../frame/actions';
import { message } from 'ant-design-vue';
import { notices } from '../../frame/notices';
import { apiClient, isSessionLost } from '../../frame/api/client';
import { messageFailure, notifyFailure } from '../../frame/api/operations';
import { errorMessage } from '../../frame/format';
import { hostDialog } from '../../frame/host';
import { signInSettling } from '../../frame/extensions';
import { useUserInfoStore } from '../../frame/stores/user';
import { findErpSession, missingAccountText, purchaseDepartment } from '../erpApi';
import { compare, decimalOf } from './decimal';
import { numberProblem, type NumberBounds } from '../../frame/numberRules';
import { buildSalesBill, pickMembers, usedFdParamsKeys, usedObjParamsKeys, type Row } from './salesBill';
import {
  fetchCreditPeriod,
  fetchCustomerDebt,
  fetchCustomerHints,
  fetchDocumentItems,
  fetchProductBatches,
  fetchProductDetails,
  fetchReceivables,
  fetchWeitData,
  findUniqueStore,
  purchaseAccount,
} from './salesBillQueries';
import {
  SEVERAL_PRODUCTS,
  addYycCart,
  addYycCartByMatch,
  checkYycWarehouse,
  fetchYycProduct,
  loadYycWarehouses,
  matchOptionLabel,
  saveYycMatch,
  searchYycMatches,
  switchYycWarehouse,
  warehouseOptionsOf,
  type MatchCandidate,
  type WarehouseOption,
} from './yyc';

export const drugTypeOptions = ['二精药品', '非含麻', '非基药', '粍材', '基药', '集采', '冷链药品', '中药'].map((v) => ({ label: v, value: v }));

export interface SupplyForm {
  supplyName: string;
  productName: string;
  count: number;
  untiPrice: number;
  drugType: string;
  notes: string;
  warehouseName: string;
  warehouseId: string;
}

/** The labels of the form's fields; the warehouse id follows the warehouse, so it answers as 药仓. */
export const formLabels: Record<keyof SupplyForm, string> = {
  supplyName: '客商名称',
  productName: '商品名称',
  count: '数量',
  untiPrice: '价格',
  drugType: '药品类型',
  notes: '备注',
  warehouseName: '药仓',
  warehouseId: '药仓',
};

/** The two number fields and what they accept (their texts refused under them otherwise; empty is missing). */
export const numberFields: Array<{ key: 'count' | 'untiPrice'; bounds: NumberBounds }> = [
  { key: 'count', bounds: { label: formLabels.count, min: 0, decimals: 0, optional: true } },
  { key: 'untiPrice', bounds: { label: formLabels.untiPrice, min: 0, decimals: 2, optional: true } },
];

const initialForm = (): SupplyForm => ({
  supplyName: '',
  productName: '',
  count: 0,
  untiPrice: 0,
  drugType: '非基药',
  notes: '一药城',
  warehouseName: '',
  warehouseId: '',
});

export interface PickerOption {
  value: string;
  label: string;
  rows: Row;
}

type PickerHandler = (value: string | null) => Promise<void> | void;

export interface PickerRequest {
  title: string;
  message?: string;
  options: PickerOption[];
  handler: PickerHandler;
  selected?: string | null;
  open?: boolean;
}

const newId = () => crypto.randomUUID();

export function useSupplyBilling() {
  const form = reactive<SupplyForm>(initialForm());
  const steps = singleFlight();
  const loading = steps.running;
  const userStore = useUserInfoStore();
  // The 采购部 account follows the ERP sessions as they come and go (the automatic sign-in after a
  // reload, a login at ERP登录, a refresh that failed). Missing is said only once the sign-in's
  // work has settled: before, the account may still be on its way.
  const purchase = computed(() => findErpSession(purchaseDepartment));
  const staffName = computed(() => String(purchase.value?.accountInfo.zhiYMc ?? ''));
  const accountError = computed(() => (purchase.value || signInSettling.value || !userStore.userInfo.uniqueId ? '' : missingAccountText(purchaseDepartment)));
  const warehouseOptions = ref<WarehouseOption[]>([]);
  /** Whether the warehouses were asked for since the page has its account. */
  let warehousesAsked = false;
  /** Everything the look-ups found and the user chose for the current search. */
  let working: Row = {};
  const productRef = reactive({ SHANGPBH: '', PIZWH: '' });

  const picker = reactive({
    open: false,
    title: '请选择',
    message: '',
    selected: null as string | null,
    options: [] as PickerOption[],
    handler: null as PickerHandler | null,
  });

  const canSearch = computed(() => Boolean(purchase.value) && (Object.keys(form) as Array<keyof SupplyForm>).every((k) => Boolean(form[k])));

  function openPicker(request: PickerRequest) {
    picker.title = request.title;
    picker.message = request.message ?? '';
    picker.options = request.options;
    picker.selected = request.selected ?? null;
    picker.handler = request.handler;
    picker.open = request.open ?? true;
  }

  /** Offers the options; one option needs no choice: it is taken at once. */
  async function offer(title: string, options: PickerOption[], handler: PickerHandler, alwaysAsk = false) {
    if (options.length === 1 && !alwaysAsk) {
      openPicker({ title, options, handler, selected: options[0].value, open: false });
      await handler(options[0].value);
      return;
    }
    openPicker({ title, options, handler });
  }

  const chosenRow = (value: string | null) => picker.options.find((o) => o.value === value)?.rows;

  /** The picker's OK: once (a second click while the dialog closes finds it closed). */
  const confirmPicker = steps.guard(async (value: string | null) => {
    if (!picker.open) return;
    picker.selected = value;
    picker.open = false;
    try {
      await picker.handler?.(value);
    } catch (e) {
      // A look-up that found the session lost ends the steps; nothing more is shown.
      if (!isSessionLost(e)) throw e;
    }
  });

  // ---- warehouses ----

  async function loadWarehouses() {
    warehouseOptions.value = [];
    try {
      const page = await loadYycWarehouses();
      if (!page) return;
      form.warehouseName = page.currentWarehouse;
      form.warehouseId = page.userWarehouseId;
      warehouseOptions.value = warehouseOptionsOf(page);
    } catch (e) {
      notifyFailure(e, { message: '数据错误', description: errorMessage(e) });
    }
  }

  const changeWarehouse = steps.guard(async (name: string | undefined) => {
    try {
      const option = warehouseOptions.value.find((o) => o.value === name);
      if (!option) throw new Error('no warehouse');
      if (await switchYycWarehouse(option.warehouseId, option.value, option.merchantId)) await loadWarehouses();
    } catch (e) {
      messageFailure(e, '切换失败');
    }
  });

  // ---- the search and its steps ----

  /** Text fields hold no blanks at their ends. */
  function trimForm() {
    form.supplyName = (form.supplyName ?? '').trim();
    form.productName = (form.productName ?? '').trim();
    form.notes = (form.notes ?? '').trim();
  }

  // Enter in a field while a step runs would start a second chain beside it.
  const search = steps.guard(async () => {
    if (!purchase.value) {
      void message.error(accountError.value || '正在登录 ERP 账号，请稍候');
      return;
    }
    trimForm();
    const refused = numberFields.map((f) => numberProblem(form[f.key], f.bounds)).find((problem) => problem !== null);
    if (refused) {
      void message.warning(refused);
      return;
    }
    try {
      const current = await checkYycWarehouse();
      if (!current) return;
      const moved = warehouseOptions.value.find((o) => o.warehouseId === current);
      if (moved) {
        await hostDialog.message(`药仓已在其他网站更新, 请选择：${moved.label}`, { title: '药仓更新提示', kind: 'warning', okLabel: '确定' });
        return;
      }
      const missing = (Object.keys(form) as Array<keyof SupplyForm>).find((k) => !form[k]);
      if (missing) {
        void message.warning(`请输入${formLabels[missing]}进行查询`);
        return;
      }
      // A new search starts from nothing: no field of the last customer or product may reach this bill.
      working = {};
      productRef.SHANGPBH = '';
      productRef.PIZWH = '';
      const stores = await findUniqueStore(form.supplyName);
      if (!stores) return;
      const options = stores.map((row) => ({ value: String(row.WANGLDWID ?? ''), label: String(row.WANGLDWMC ?? ''), rows: row }));
      await offer('请选择供应商', options, customerChosen);
    } catch (e) {
      console.error(e);
    }
  });

  async function customerChosen(value: string | null) {
    if (value === null) return;
    const customer = chosenRow(value);
    if (!customer) return void message.error('未获取到选择的供应商信息');
    Object.assign(working, customer);
    const weit = await fetchWeitData(customer.WANGLDWID, customer.WANGLDWBH);
    if (!weit) return void message.error('未获取到客商对应的微特信息');
    Object.assign(working, weit);
    const receivables = await fetchReceivables(customer.WANGLDWBH);
    if (!receivables) return void message.error('未获取到客商对应的应收金额信息');
    Object.assign(working, receivables);
    const hints = await fetchCustomerHints(customer.WANGLDWID, customer.WANGLDWBH, weit.WEITSID, customer.WANGLDWMC);
    if (!hints) return void message.error('未获取到客商对应的备注信息');
    const hintText = JSON.stringify(hints);
    if (!hintText.includes('无提醒')) {
      notices.warning({ message: '备注信息', description: hintText });
      return;
    }
    const debt = await fetchCustomerDebt(customer.WANGLDWID, customer.WANGLDWBH);
    if (!debt) return void message.error('未获取到客商对应的欠款金额信息');
    Object.assign(working, debt);
    const credit = await fetchCreditPeriod(customer.WANGLDWBH);
    if (!credit) return void message.error('未获取到客商对应的信贷期信息');
    Object.assign(working, credit);
    const items = await fetchDocumentItems(customer.WANGLDWID, weit.WEITSID, form.productName);
    if (!items) return void message.error('未获取到单据详情信息');
    if (items.length === 0) {
      notices.info({ message: '提示', description: '未找到可选择的库存/单据项' });
      return;
    }
    const options = items.map((row) => ({
      value: newId(),
      label: `${row.KEXKC}——${row.KUCSL}——无——${row.SHANGPBH}——${row.SHANGPMC}——${row.SHANGPGG}——${row.SHENGCCJ}`,
      rows: row,
    }));
    await offer('请选择库存/单据', options, itemChosen, true);
  }

  async function itemChosen(value: string | null) {
    if (value === null) return;
    const item = chosenRow(value);
    if (!item) return void message.error('未获取到选择的库存/单据项');
    Object.assign(working, item);
    productRef.SHANGPBH = String(item.SHANGPBH ?? '');
    productRef.PIZWH = String(item.PIZWH ?? '');
    const details = await fetchProductDetails(item);
    if (!details) return void message.error('未获取到商品详情信息');
    const options = details.map((row) => ({ value: newId(), label: `${row.KEXKC}——${row.KUCSL}——${row.PIH}——${row.HANSCKCBJ}`, rows: row }));
    await offer('请选择保存商品详情', options, productChosen);
  }

  async function productChosen(value: string | null) {
    if (value === null) return;
    const product = chosenRow(value);
    if (!product) return void message.error('未获取到选择的商品详情项');
    try {
      if (Number(form.count) > Number(product.KEXKC)) {
        notices.warning({ message: '数据警告', description: `数量（${form.count}）不能大于可销库存（${product.KEXKC}）`, duration: 120 });
        return;
      }
      const price = decimalOf(form.untiPrice);
      const cost = decimalOf(product.HANSCBJ);
      if (price && cost && compare(price, cost) < 0) {
        const go = await hostDialog.ask(`单价（${form.untiPrice}）小于成本价（${product.HANSCBJ}），是否继续？`, {
          title: '数据警告',
          kind: 'warning',
          okLabel: '继续',
          cancelLabel: '取消',
        });
        if (!go) return;
      }
      Object.assign(working, product);
      const fdParams = pickMembers(working, usedFdParamsKeys);
      const objParams = pickMembers(working, usedObjParamsKeys);
      const fdCount = Object.keys(fdParams).length;
      const objCount = Object.keys(objParams).length;
      if (fdCount !== usedFdParamsKeys.length) {
        const text = `fdParams:${fdCount} 和 usedFdParamsKeys:${usedFdParamsKeys.length} 长度不一致`;
        console.error(text);
        return void message.error(text);
      }
      if (objCount !== usedObjParamsKeys.length) {
        const text = `objParams:${objCount} 和 usedObjParamsKeys:${usedObjParamsKeys.length} 长度不一致`;
        console.error(text);
        return void message.error(text);
      }
      // Only a saved bill goes on to the cart.
      if (await saveSalesBilling(fdParams, objParams)) await cartStep();
    } catch (e) {
      notifyFailure(e, { message: '操作出错', description: errorMessage(e) });
    }
  }

  async function saveSalesBilling(fdParams: Row, objParams: Row): Promise<boolean> {
    let staff;
    try {
      staff = purchaseAccount();
    } catch (e) {
      notices.error({ message: '保存销售开单出错', description: errorMessage(e) });
      return false;
    }
    try {
      const bill = buildSalesBill({
        fdParams,
        objParams,
        creditPeriod: working.KEH_XINDQ,
        notes: form.notes,
        count: form.count,
        price: form.untiPrice,
        drugType: form.drugType,
        staff,
      });
      const reply = await apiClient.post('/httperp/zqSavaSalesBilling', bill);
      if (!reply?.ok) {
        messageFailure(reply, reply?.msg || '保存销售开单失败');
        return false;
      }
      notices.success({ message: '成功', description: reply.msg });
      return true;
    } catch (e) {
      notifyFailure(e, { message: '操作出错', description: errorMessage(e) });
      return false;
    }
  }

  // ---- the 一药城 cart ----

  async function cartStep() {
    for (const status of [1, 2] as const) {
      const product = await fetchYycProduct(status, productRef.SHANGPBH);
      if (product === SEVERAL_PRODUCTS) break;
      if (!product) continue;
      await addYycCart({ productCompanyCode: product.productcodeCompany, untiPrice: form.untiPrice, productCount: form.count, status });
      return;
    }
    await addShoppingCardTwo();
  }

  async function addShoppingCardTwo() {
    try {
      const candidates = await searchYycMatches(productRef.PIZWH);
      if (candidates.length === 0) {
        notices.error({ message: '数据为空', description: `批准文号: ${productRef.PIZWH}。搜索对码关联为空` });
        return;
      }
      const batches = await fetchProductBatches(productRef.SHANGPBH);
      if (!batches) {
        notices.error({ message: 'ERP数据异常', description: `商品编号:${productRef.SHANGPBH}。\nERP中无该商品数据, 请仔细核查` });
        return;
      }
      if (batches.length > 1 && !batches.every((b) => b.SHANGPTM === batches[0].SHANGPTM)) {
        notices.error({ message: 'ERP数据异常', description: `商品编号:${productRef.SHANGPBH}。\nERP中有多个条形码不一致, 请仔细核查` });
        return;
      }
      const erpBarcode = String(batches[0].SHANGPTM || '无条码');
      const options = candidates.map((c: MatchCandidate) => ({ value: c.skuNo, label: matchOptionLabel(c, erpBarcode), rows: c as unknown as Row }));
      await offer('请选择对码关联', options, matchChosen);
    } catch (e) {
      console.error('addShoppingCardTwo::', e);
    }
  }

  async function matchChosen(value: string | null) {
    if (value === null) return;
    try {
      const match = chosenRow(value);
      if (!match) return void message.error('未获取到新建对码行');
      const skuNo = String(match.skuNo);
      if (!(await saveYycMatch({ productCode: skuNo, supplierProductCode: productRef.SHANGPBH, untiPrice: form.untiPrice }))) return;
      await addYycCartByMatch(
        { warehouseId: form.warehouseId, supplySkuCodeList: [productRef.SHANGPBH], skuCodeList: [skuNo], count: form.count, untiPrice: form.untiPrice },
        skuNo,
      );
    } catch {
      // Dropped: the failed call has shown its message.
    }
  }

  /** The account as it is now: missing is said (its notice goes once such an account logs in); found, the warehouses load once. */
  function followAccount() {
    if (accountError.value) {
      notices.error({ message: '账号配置缺失', description: accountError.value });
      return;
    }
    if (!purchase.value || warehousesAsked) return;
    warehousesAsked = true;
    void loadWarehouses();
  }

  onMounted(() => {
    followAccount();
    watch([accountError, () => Boolean(purchase.value)], followAccount);
  });

  return {
    form,
    loading,
    staffName,
    accountError,
    warehouseOptions,
    picker,
    canSearch,
    productRef,
    workingRecord: () => working,
    search,
    trimForm,
    changeWarehouse,
    confirmPicker,
    cancelPicker: () => (picker.open = false),
    loadWarehouses,
  };
}
