// The two readings compared in Chromium: @e965/xlsx's own read to formatted rows, and the offline
// invoicing reader (which uses it), on the same bytes.
import { read, utils } from '@e965/xlsx';
import { readOfflineInvoiceExcel } from '../../../interface/invoicing/offline/offlineInvoiceExcel';

async function timed<T>(run: () => Promise<T> | T): Promise<{ ms: number; value: T }> {
  const start = performance.now();
  const value = await run();
  return { ms: performance.now() - start, value };
}

(window as unknown as Record<string, unknown>).bench = {
  async baseline(bytes: Uint8Array) {
    const { ms, value } = await timed(() => {
      const workbook = read(bytes, { type: 'array' });
      return utils.sheet_to_json<string[]>(workbook.Sheets[workbook.SheetNames[0]], { header: 1, raw: false, defval: '' }).length;
    });
    return { ms, rows: value };
  },
  async reader(bytes: Uint8Array) {
    const { ms, value } = await timed(() => readOfflineInvoiceExcel(bytes));
    return { ms, demands: value.demands.length };
  },
};
