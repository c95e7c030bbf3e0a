// The state and actions of the sales flow-direction page: the customers' spreadsheet (its path
// kept in the user configuration), the form and the export "销量表.xlsx".
import { reactive, ref } from 'vue';
import { message } from 'ant-design-vue';
import { useUserConfigStore } from '../frame/stores/userConfig';
import { exportSalesFlowWorkbook, pickExcelFile, readMerchantNames, uniqueNames } from './salesFlow';
import { SpreadsheetRefusedError } from '../frame/sheets/reader';
import { runOnce } from '../frame/actions';
import { isFileTooLarge } from '../frame/host';
import { numberProblem, type NumberBounds } from '../frame/numberRules';

export interface FlowDirectionForm {
  excelPath: string;
  sales: number | null;
  batchNumber: string;
  productName: string;
  supplyNumber: string;
  outboundNumber: string;
  dateRange: [string, string] | null | undefined;
}

/** The form's fields in display order with their labels. */
export const flowDirectionFields: Array<{ key: keyof FlowDirectionForm; label: string }> = [
  { key: 'excelPath', label: 'Excel 路径' },
  { key: 'sales', label: '销售总量' },
  { key: 'batchNumber', label: '批号' },
  { key: 'productName', label: '产品名称' },
  { key: 'supplyNumber', label: '供货单号' },
  { key: 'outboundNumber', label: '出库单号' },
  { key: 'dateRange', label: '日期范围' },
];

export const salesFlowExportHeaders = ['日期', '客商', '商品名称', '批号', '销量', '供货单号', '出库单号'];
const spreadsheetName = /\.(xlsx|xls|csv)$/i;

/** The page's failure text, followed by why when the reader refused the file for its size. */
// A refused file (too large for the host, or beyond the spreadsheet bounds) is named with its cause.
const failureText = (text: string, e: unknown) =>
  e instanceof SpreadsheetRefusedError || isFileTooLarge(e) ? `${text}：${e.message}` : text;

/** What 销售总量 accepts (its text refused under the field otherwise). */
export const salesBounds: NumberBounds = { label: '销售总量', min: 0, decimals: 0, optional: true };

const isEmptyValue = (v: unknown) => v === undefined || v === null || v === '' || v === 0 || (Array.isArray(v) && v.length === 0);

export function useFlowDirection() {
  const config = useUserConfigStore();
  const form = reactive<FlowDirectionForm>({
    excelPath: '',
    sales: 0,
    batchNumber: '',
    productName: '',
    supplyNumber: '',
    outboundNumber: '',
    dateRange: undefined,
  });
  const merchants = ref<string[]>([]);

  const storedPath = () => String(config.userConfig.excelPath ?? '');

  async function loadCustomers() {
    form.excelPath = storedPath();
    merchants.value = uniqueNames(await readMerchantNames(form.excelPath));
  }

  /** First shown: the customers of the stored spreadsheet, if any. */
  async function start() {
    if (!storedPath()) return;
    try {
      await loadCustomers();
    } catch (e) {
      console.error('读取客商 Excel 失败', e);
      message.error(failureText('Excel表读取错误', e));
    }
  }

  /** The file dialog, once at a time (a double click on the path opens one dialog). */
  const { run: pick } = runOnce(async () => {
    try {
      const path = await pickExcelFile();
      if (!path) return;
      if (!spreadsheetName.test(path)) {
        message.warning('请选择 .xlsx / .xls / .csv 文件');
        config.userConfig.excelPath = '';
        form.excelPath = '';
        return;
      }
      config.userConfig.excelPath = path;
      await loadCustomers();
    } catch (e) {
      console.error('选择文件失败', e);
      message.error(failureText('选择文件失败', e));
    }
  });

  function exportWorkbook() {
    if (!form.dateRange || !form.dateRange[0] || !form.dateRange[1]) {
      message.warning('请选择日期');
      return;
    }
    if (!storedPath()) {
      message.warning('请选择 Excel 文件路径');
      return;
    }
    const refused = numberProblem(form.sales, salesBounds);
    if (refused) {
      message.warning(refused);
      return;
    }
    const empty = flowDirectionFields.find((f) => isEmptyValue(form[f.key]));
    if (empty) {
      message.warning(`${empty.label}:  不能为空`);
      return;
    }
    const extra = { 商品名称: form.productName, 供货单号: form.supplyNumber, 出库单号: form.outboundNumber };
    const result = exportSalesFlowWorkbook({
      merchants: merchants.value,
      totalQty: form.sales as number,
      batchNo: String(form.batchNumber),
      dateStart: form.dateRange[0],
      dateEnd: form.dateRange[1],
      headers: salesFlowExportHeaders,
      fileName: '销量表.xlsx',
      extraFieldsBuilder: () => extra,
    });
    if (result.ok) message.success('导出成功');
    else message.error(`导出失败${result.msg}`);
  }

  return { form, merchants, start, pick, exportWorkbook };
}
