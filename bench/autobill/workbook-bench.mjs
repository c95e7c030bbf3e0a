// buildWorkbookBase64 of 20,000 report rows against the reader's own write of the same records.
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundleCases, compare, runs } from '../interface-cases.mjs';

const c = await bundleCases(join(fileURLToPath(new URL('.', import.meta.url)), 'cases.ts'));
const rows = c.reportRows(20000);
console.log(`report workbook: 20,000 rows; ${runs} runs each`);
const ratio = compare('buildWorkbookBase64 vs json_to_sheet and write', () => c.ours(rows), () => c.bare(rows), 1.2);
process.exitCode = ratio <= 1.2 ? 0 : 1;
