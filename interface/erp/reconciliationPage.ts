// The state and actions of the sales reconciliation page: the spreadsheet, the filter, the ERP
// documents and their match, the account that saves, and the save of the ERP W23 document.
import { computed, ref, shallowRef } from 'vue';
import { message, Modal } from 'ant-design-vue';
import { notices } from '../frame/notices';
import { getEnterpriseErpAccounts, useEnterpriseErpAccounts } from '../frame/api/client';
import { messageFailure, notifyFailure } from '../frame/api/operations';
import type { SpreadsheetSource } from '../frame/sheets/reader';
import { getERPAccountRequestContext } from './erpApi';
import { usableAccountOptions, type AccountOption } from './erpAccounts';
import {
  ReconciliationExcelError,
  readReconciliationExcel,
  reconcileOrders,
  sumSettleableCents,
  type ErpReconciliationDocument,
  type ReconciliationExcel,
  type ReconciliationResult,
} from './reconciliation';
import {
  getReconciliationAccountSelection,
  getReconciliationOptions,
  reconciliationSaveItems,
  saveReconciliation,
  saveReconciliationAccountSelection,
  searchReconciliationDocuments,
  type ReconciliationOption,
  type ReconciliationSaveBody,
} from './reconciliationApi';
import { runOnce } from '../frame/actions';
import { numberProblem, type NumberBounds } from '../frame/numberRules';

export const reconciliationPlatforms = ['药师帮', '药帮忙'];
export const reconciliationPageSizes = ['20', '50', '100', '200'];
/** What the amount received (实收金额) accepts: any amount in yuan with two decimals; empty is told apart. */
export const receiptBounds: NumberBounds = { label: '实收金额', decimals: 2, optional: true };
const accountLabel = '对账 ERP 账号';

const errorMessage = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function readErrorDescription(e: unknown): string {
  return e instanceof ReconciliationExcelError && e.issues.length > 0 ? e.issues.join('；') : errorMessage(e);
}

/** A spreadsheet to read: its name and a way to get its bytes (or the browser's file). */
export interface DroppedFile {
  name: string;
  bytes: () => Promise<SpreadsheetSource> | SpreadsheetSource;
}

export function useReconciliation() {
  const accounts = ref<AccountOption[]>([]);
  const chosenAccount = ref<string | undefined>();
  const savedAccount = ref<string | undefined>();
  const accountLoading = ref(false);
  const accountLoaded = ref(false);

  const salespeople = ref<ReconciliationOption[]>([]);
  const settlementMethods = ref<ReconciliationOption[]>([]);
  const salespersonId = ref<string | undefined>();
  const settlementMethod = ref<string | undefined>();
  const dateRange = ref<[string, string] | undefined>();
  const platformFilter = ref<string | undefined>();

  const excel = shallowRef<ReconciliationExcel | undefined>();
  const documents = shallowRef<ErpReconciliationDocument[]>([]);
  const result = shallowRef<ReconciliationResult | undefined>();
  const receiptAmount = ref<number | null>(null);
  const page = ref(1);
  const pageSize = ref(50);
  const querying = ref(false);
  /** Changes whenever the drop area must forget its file. */
  const dropKey = ref(0);

  const filteredDocuments = computed(() =>
    platformFilter.value ? documents.value.filter((d) => String(d.note ?? '').includes(platformFilter.value as string)) : documents.value,
  );

  const canQuery = computed(
    () => Boolean(excel.value && salespersonId.value && settlementMethod.value && dateRange.value?.[0] && dateRange.value?.[1]),
  );

  function clearResult() {
    documents.value = [];
    result.value = undefined;
    receiptAmount.value = null;
    page.value = 1;
  }

  function rebuild() {
    result.value = excel.value ? reconcileOrders(excel.value.rows, filteredDocuments.value) : undefined;
    receiptAmount.value = null;
    page.value = 1;
  }

  // ---- options and the account that saves ----

  async function loadOptions() {
    try {
      const reply = await getReconciliationOptions();
      if (!reply?.ok || !reply.data) {
        messageFailure(reply, reply?.msg || '获取对账选项失败');
        return;
      }
      salespeople.value = reply.data.salespeople ?? [];
      settlementMethods.value = reply.data.settlementMethods ?? [];
      if (settlementMethods.value.length === 1) settlementMethod.value = settlementMethods.value[0].value;
    } catch (e) {
      notifyFailure(e, { message: '获取对账选项失败', description: errorMessage(e) });
    }
  }

  const isUsable = (id: string | undefined) => id !== undefined && accounts.value.some((a) => a.value === id);

  /** The choice the server keeps, as its last read gave it (undefined: none, or not read yet). */
  let savedChoice: string | undefined;
  let savedChoiceRead = false;

  /** The chosen account is the saved one when it is usable, else none. */
  function takeSavedChoice() {
    chosenAccount.value = isUsable(savedChoice) ? savedChoice : undefined;
    savedAccount.value = chosenAccount.value;
  }

  // The accounts follow every good read of the enterprise's list (ERP登录's, the automatic sign-in's,
  // this page's): a list that failed here is taken from the next read anywhere, with the saved choice
  // among it once that was read. A choice being saved keeps its select.
  useEnterpriseErpAccounts((list) => {
    accounts.value = usableAccountOptions(list);
    if (savedChoiceRead && !accountSaving.value) takeSavedChoice();
  });

  async function loadAccountChoice() {
    accountLoading.value = true;
    // The saved choice is kept even when the list failed: the next read of the list offers it.
    const [list, saved] = await Promise.allSettled([getEnterpriseErpAccounts(), getReconciliationAccountSelection()]);
    try {
      if (saved.status === 'fulfilled') [savedChoice, savedChoiceRead] = [saved.value, true];
      if (list.status === 'rejected') throw list.reason;
      if (saved.status === 'rejected') throw saved.reason;
      accounts.value = usableAccountOptions(list.value);
      takeSavedChoice();
    } catch (e) {
      if (list.status === 'rejected') accounts.value = [];
      chosenAccount.value = undefined;
      savedAccount.value = undefined;
      notifyFailure(e, { message: '获取对账 ERP 账号选择失败', description: errorMessage(e) });
    } finally {
      accountLoaded.value = true;
      accountLoading.value = false;
    }
  }

  /** The account that saves, saved at once; one choice at a time. */
  const { run: chooseAccount, running: accountSaving } = runOnce(async (id: string | undefined) => {
    if (!isUsable(id)) {
      chosenAccount.value = savedAccount.value;
      message.warning('请选择当前企业账号列表中的 ERP 账号');
      return;
    }
    chosenAccount.value = id;
    try {
      const saved = await saveReconciliationAccountSelection(id as string);
      [savedChoice, savedChoiceRead] = [saved, true];
      savedAccount.value = saved;
      chosenAccount.value = saved;
      message.success('对账 ERP 账号选择已保存');
    } catch (e) {
      chosenAccount.value = savedAccount.value;
      notifyFailure(e, { message: '保存对账 ERP 账号选择失败', description: errorMessage(e) });
    }
  });

  /** First shown: the options and, at the same time, the account choice. */
  const start = () => Promise.all([loadOptions(), loadAccountChoice()]);

  // ---- filter ----

  function setSalesperson(value: string | undefined) {
    salespersonId.value = value;
    clearResult();
  }

  function setSettlementMethod(value: string | undefined) {
    settlementMethod.value = value;
    clearResult();
  }

  function setDateRange(value: [string, string] | null | undefined) {
    dateRange.value = value ?? undefined;
    clearResult();
  }

  /** A new platform filter matches the stored documents again, without a request. */
  function setPlatformFilter(value: string | undefined) {
    platformFilter.value = value || undefined;
    if (result.value) rebuild();
  }

  // ---- spreadsheet and query ----

  /** A spreadsheet read, once at a time; true when it was read. */
  const { run: readExcel, running: reading } = runOnce(async (file: DroppedFile) => {
    try {
      return await readReconciliationExcel({ name: file.name, bytes: await file.bytes() });
    } catch (e) {
      notices.error({ message: 'Excel 读取失败', description: readErrorDescription(e) });
      return undefined;
    }
  });

  async function readFile(file: DroppedFile) {
    if (!/\.(xlsx|xls)$/i.test(file.name)) {
      message.warning('请选择 .xlsx 或 .xls 文件');
      return;
    }
    const read = await readExcel(file);
    if (!read) return;
    excel.value = read;
    dateRange.value = [read.startDate, read.endDate];
    clearResult();
    const skipped = read.skippedInvalidDateRowCount;
    message.success(`已读取 ${read.rows.length} 条 Excel 数据${skipped > 0 ? `，跳过 ${skipped} 行无效接单时间` : ''}`);
    if (salespersonId.value && settlementMethod.value) await query();
    else message.info('请选择业务员和结算方式后查询对账');
  }

  let latestQuery = 0;

  async function query() {
    if (!canQuery.value) return;
    const sent = {
      excel: excel.value,
      salespersonId: salespersonId.value as string,
      settlementMethod: settlementMethod.value as string,
      startDate: dateRange.value![0],
      endDate: dateRange.value![1],
    };
    // A reply counts only while the spreadsheet and the filter are still those it was sent with.
    const current = () =>
      sent.excel === excel.value &&
      sent.salespersonId === salespersonId.value &&
      sent.settlementMethod === settlementMethod.value &&
      sent.startDate === dateRange.value?.[0] &&
      sent.endDate === dateRange.value?.[1];
    const id = ++latestQuery;
    querying.value = true;
    try {
      const { excel: _excel, ...filter } = sent;
      const reply = await searchReconciliationDocuments(filter);
      if (!current()) return;
      if (!reply?.ok) {
        messageFailure(reply, reply?.msg || '查询 ERP 待对账单据失败');
        return;
      }
      documents.value = Array.isArray(reply.data) ? reply.data : [];
      rebuild();
      if (documents.value.length > 0) message.success(`查询到 ${documents.value.length} 条 ERP 单据`);
      else message.warning('当前条件未查询到 ERP 待对账单据');
    } catch (e) {
      if (current()) notifyFailure(e, { message: '查询 ERP 待对账单据失败', description: errorMessage(e) });
    } finally {
      if (id === latestQuery) querying.value = false;
    }
  }

  // ---- receipt amount ----

  const hasMatches = () => (result.value?.matchedCount ?? 0) > 0;

  function fillIncome() {
    if (hasMatches()) receiptAmount.value = result.value!.totals.incomeCents / 100;
  }

  function fillSettleable() {
    if (!hasMatches()) return;
    const { totalCents, invalidCount } = sumSettleableCents(result.value!.rows);
    if (totalCents !== null) {
      receiptAmount.value = totalCents / 100;
      return;
    }
    receiptAmount.value = null;
    Modal.warning({
      title: '当前未结算金额无法回填',
      content: `有效明细中有 ${invalidCount} 条“当前未结算金额”无法解析。实收金额保持为空，您仍可手动填写后保存。`,
    });
  }

  function reset() {
    excel.value = undefined;
    dropKey.value++;
    dateRange.value = undefined;
    salespersonId.value = undefined;
    platformFilter.value = undefined;
    clearResult();
    settlementMethod.value = settlementMethods.value.length === 1 ? settlementMethods.value[0].value : undefined;
  }

  // ---- save ----

  /** Why the amount may not be saved: empty, or a text that is no amount (refused under its field). */
  const receiptProblem = () => (receiptAmount.value === null ? 'SHISJE 不能为空' : numberProblem(receiptAmount.value, receiptBounds));

  /** Why saving is not possible now ('' when it is). */
  const saveBlockReason = computed(() => {
    if (saving.value || accountLoading.value || accountSaving.value || !accountLoaded.value) return '正在加载或保存 ERP 账号选择';
    if (!chosenAccount.value) return '请先选择保存 ERP 账号';
    if (!isUsable(chosenAccount.value)) return '所选 ERP 账号已不在当前企业账号列表中';
    if (!result.value) return '请先查询并完成对账';
    if (result.value.matchedCount === 0) return '没有可保存的对账明细';
    return receiptProblem() ?? '';
  });

  /** The W23 document's save, once at a time (a second confirmation while it runs is ignored). */
  const { run: save, running: saving } = runOnce(async () => {
    try {
      if (!result.value || !dateRange.value) {
        message.warning('请先查询并完成对账');
        return;
      }
      const receiptRefused = receiptProblem();
      if (receiptRefused) {
        message.warning(receiptRefused);
        return;
      }
      if (chosenAccount.value !== savedAccount.value || !isUsable(chosenAccount.value)) {
        message.warning('请先选择并保存当前企业的 ERP 账号');
        return;
      }
      const context = getERPAccountRequestContext(chosenAccount.value as string, accountLabel);
      const items = reconciliationSaveItems(result.value.rows);
      if (items.length === 0) {
        message.warning('没有可保存的对账明细');
        return;
      }
      const body: ReconciliationSaveBody = {
        startDate: dateRange.value[0],
        endDate: dateRange.value[1],
        salespersonId: salespersonId.value as string,
        settlementMethod: settlementMethod.value as string,
        ...(platformFilter.value ? { platformFilter: platformFilter.value } : {}),
        actualReceiptAmount: receiptAmount.value as number,
        items,
        erpAccountUniqueId: context.accountUniqueId,
      };
      const reply = await saveReconciliation(body, context.headers);
      if (!reply?.ok || !reply.data) {
        messageFailure(reply, reply?.msg || '保存 ERP W23 对账单失败');
        return;
      }
      message.success(`ERP W23 保存成功，共 ${reply.data.detailCount ?? items.length} 条明细`);
      // The salesperson and the platform filter stay for the next spreadsheet.
      excel.value = undefined;
      dateRange.value = undefined;
      settlementMethod.value = undefined;
      clearResult();
      dropKey.value++;
    } catch (e) {
      notifyFailure(e, { message: '保存 ERP W23 对账单失败', description: errorMessage(e) });
    }
  });

  return {
    accounts,
    chosenAccount,
    savedAccount,
    accountLoading,
    accountSaving,
    accountLoaded,
    salespeople,
    settlementMethods,
    salespersonId,
    settlementMethod,
    dateRange,
    platformFilter,
    excel,
    documents,
    filteredDocuments,
    result,
    receiptAmount,
    page,
    pageSize,
    reading,
    querying,
    saving,
    dropKey,
    canQuery,
    saveBlockReason,
    start,
    loadOptions,
    loadAccountChoice,
    chooseAccount,
    setSalesperson,
    setSettlementMethod,
    setDateRange,
    setPlatformFilter,
    readFile,
    query,
    fillIncome,
    fillSettleable,
    reset,
    save,
  };
}

export type ReconciliationPageState = ReturnType<typeof useReconciliation>;

/** Money of the result: cents as yuan with digit grouping and two decimals; none as "—". */
export function formatCents(cents: number | null | undefined): string {
  if (cents === null || cents === undefined) return '—';
  return (cents / 100).toLocaleString('zh-CN', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}
