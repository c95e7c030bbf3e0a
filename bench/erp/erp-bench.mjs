// Bundles cases.ts with the interface's modules (vite, for node) and times each case against its
// bare counterpart: median of several runs after a warm-up. Run from interface/ (bench/run.sh erp).
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { bundleCases, compare, compareAsync, runs } from '../interface-cases.mjs';

const c = await bundleCases(join(fileURLToPath(new URL('.', import.meta.url)), 'cases.ts'));

const sheet = c.settlementSheet(50000);
console.log(`settlement sheet: 50,000 rows, ${(sheet.length / 1048576).toFixed(1)} MiB; ${runs} runs each`);
await compareAsync('readReconciliationExcel vs the reader with the same options', () => c.readOurs(sheet), () => c.readBare(sheet), 1.5);
await compareAsync("readReconciliationExcel vs the reader's default read", () => c.readOurs(sheet), () => c.readDefault(sheet), 1.5);

const input = c.matchingInput(50000);
compare('reconcileOrders, 50,000 rows and documents, vs Map grouping and sort', () => c.matchOurs(input), () => c.matchBare(input), 3);

const options = c.exportOptions(100000);
const rows = c.allocatedRows(options);
console.log(`sales flow: ${rows.length} rows`);
compare("exportSalesFlowWorkbook vs the reader's sheet build and write", () => c.exportOurs(options), () => c.exportBare(rows), 1.3);
