// The spreadsheet reader in a Node worker of its own (built with the window's build of the spreadsheet
// library, tests/spreadsheetGenerator.test.ts): reads the file it is given as a page asks and answers
// with the outcome, or ends when it passes the memory it was given.
import { parentPort, workerData } from 'node:worker_threads';
import { readSheetTable, type SheetRequest } from '../frame/sheets/table';
import { defaultSpreadsheetLimits, SpreadsheetReadError, SpreadsheetRefusedError } from '../frame/sheets/limits';

export type BudgetAnswer =
  | { outcome: 'read'; rows: number; sheetNames: number }
  | { outcome: 'refused' | 'error' | 'other'; message: string };

const { bytes, request } = workerData as { bytes: Uint8Array; request: SheetRequest };

let answer: BudgetAnswer;
try {
  const table = await readSheetTable(bytes, request, { ...defaultSpreadsheetLimits });
  answer = { outcome: 'read', rows: table.rows.rowEnds.length, sheetNames: table.sheetNames.length };
} catch (e) {
  const outcome = e instanceof SpreadsheetRefusedError ? 'refused' : e instanceof SpreadsheetReadError ? 'error' : 'other';
  answer = { outcome, message: e instanceof Error ? e.message : String(e) };
}
parentPort!.postMessage(answer);
