// The dialogs of the offline invoicing page: the spreadsheet error and the three questions of a
// submission (a tax number bound to another name, a first-time buyer, re-issuing invoices). Every
// text from a sheet or the server is shown as text.
import { h, type VNode } from 'vue';
import { Modal } from 'ant-design-vue';
import { OfflineInvoiceExcelError } from './offlineInvoiceExcel';
import type { BuyerProfile, BuyerProfileInspection } from './offlineInvoiceApi';
import type { DemandRow } from './demandRows';

const MAX_SHOWN_ISSUES = 10;

export function showExcelError(error: unknown): void {
  const title = error instanceof Error ? error.message : String(error);
  const issues = error instanceof OfflineInvoiceExcelError ? error.issues : [];
  const body: VNode[] = issues.length
    ? [h('ul', { class: 'offline-excel-error__issues' }, issues.slice(0, MAX_SHOWN_ISSUES).map((issue) => h('li', issue)))]
    : [h('p', '请检查文件内容后重新选择。')];
  if (issues.length > MAX_SHOWN_ISSUES) body.push(h('p', `另有 ${issues.length - MAX_SHOWN_ISSUES} 处重复或错误，请一并检查。`));
  Modal.error({ title, width: 620, class: 'offline-excel-error', content: h('div', body) });
}

interface Question {
  title: string;
  width: number;
  okText: string;
  cancelText: string;
  danger?: boolean;
  className: string;
  content: (answer: (yes: boolean) => void) => VNode;
}

/** Asks a question; resolves true for the confirming answer, false for the other or a close. */
function ask(q: Question): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (yes: boolean) => {
      if (answered) return;
      answered = true;
      resolve(yes);
    };
    const modal = Modal.confirm({
      title: q.title,
      width: q.width,
      okText: q.okText,
      cancelText: q.cancelText,
      okButtonProps: q.danger ? { danger: true } : undefined,
      class: q.className,
      content: q.content((yes) => {
        answer(yes);
        modal.destroy();
      }),
      onOk: () => answer(true),
      onCancel: () => answer(false),
    });
  });
}

const line = (label: string, value: string) => h('p', [label, h('strong', value)]);

/** The tax number is bound to another name: true to use the bound profile. */
export function askUseBoundProfile(inspection: BuyerProfileInspection, profile: BuyerProfile): Promise<boolean> {
  return ask({
    title: '该税号已有购方开票档案',
    width: 620,
    okText: '使用已绑定信息并继续提交',
    cancelText: '返回修改',
    className: 'offline-buyer-conflict',
    content: (answer) =>
      h('div', [
        h('p', '当前输入的购方名称与该税号已绑定的名称不一致。'),
        line('当前输入名称：', inspection.input?.buyerName ?? ''),
        line('已绑定名称：', profile.buyerName),
        line('购方税号：', profile.buyerTaxNo),
        h('a', { class: 'offline-buyer-conflict__fill', onClick: () => answer(true) }, '立即填入已绑定信息并继续提交'),
      ]),
  });
}

/** A name and tax number not saved yet: true to save them as the buyer's profile. */
export function askSaveFirstTimeBuyer(inspection: BuyerProfileInspection): Promise<boolean> {
  return ask({
    title: '客户第一次开具发票，请仔细核对信息',
    width: 620,
    okText: '确认信息无误并保存',
    cancelText: '返回修改',
    className: 'offline-buyer-first-time',
    content: () =>
      h('div', [
        h('p', '该名称和税号尚未保存到本企业的购方开票档案。'),
        line('本次实际开票名称：', inspection.input?.buyerName ?? ''),
        line('本次实际开票税号：', inspection.input?.buyerTaxNo ?? ''),
        h('p', '确认后将保存为购方档案，并继续提交本批线下发票。'),
      ]),
  });
}

/** Rows already invoiced successfully: true when the user confirms the old invoices were voided. */
export function askReissue(rows: DemandRow[], buyer: BuyerProfile): Promise<boolean> {
  return ask({
    title: `确认重新开具 ${rows.length} 张已成功发票？`,
    width: 680,
    okText: '确认已作废/红冲，重新开票',
    cancelText: '取消',
    danger: true,
    className: 'offline-reissue',
    content: () =>
      h('div', [
        h('p', '该操作会把已开票成功的任务重新加入待开票队列。请先确认原错误发票已在税局完成作废或红冲，否则可能造成重复开票。'),
        h('p', `本次购方：${buyer.buyerName}（${buyer.buyerTaxNo}）`),
        h(
          'ul',
          rows.map((r) => h('li', `${r.existingDocumentId || r.customerCode} / ${r.drugType} / 原发票号 ${r.existingInvoiceNo || '未知'}`)),
        ),
      ]),
  });
}
