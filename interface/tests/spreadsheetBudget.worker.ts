// The spreadsheet reader in a Node worker of its own (built with the window's build of the spreadsheet
// library, tests/readerBundle.mjs): reads the file it is given as a page asks and answers with the
// outcome and the time the reading took, or ends when it passes the memory it was given. Given
// `requests`, it reads the file as each asks, one after the other, and answers each in turn. Asked
// for `library`, it has the spreadsheet library read the whole file instead, making every cell's
// text as it parses (the library's own reading, which the reader's time is held to in bench/run.sh
// sheets).
import { parentPort, workerData } from 'node:worker_threads';
import * as XLSX from '@e965/xlsx';
import { readSheetTable, type SheetRequest } from '../frame/sheets/table';
import { defaultSpreadsheetLimits, SpreadsheetReadError, SpreadsheetRefusedError } from '../frame/sheets/limits';

export type BudgetAnswer =
  | { outcome: 'read'; rows: number; sheetNames: number; ms: number }
  | { outcome: 'refused' | 'error' | 'other'; message: string };

const { bytes, request, requests, library } = workerData as { bytes: Uint8Array; request?: SheetRequest; requests?: SheetRequest[]; library?: boolean };

async function read(request: SheetRequest, last = true): Promise<BudgetAnswer> {
  const started = performance.now();
  try {
    if (library) {
      const book = XLSX.read(bytes, { type: 'array', dense: true });
      const sheet = book.Sheets[book.SheetNames[0]];
      return { outcome: 'read', rows: sheet['!data']?.length ?? 0, sheetNames: book.SheetNames.length, ms: performance.now() - started };
    }
    // A reading that another follows is given a copy: nothing it does to the bytes reaches the next.
    const table = await readSheetTable(last ? bytes : bytes.slice(), request, { ...defaultSpreadsheetLimits });
    return { outcome: 'read', rows: table.rows.rowEnds.length, sheetNames: table.sheetNames.length, ms: performance.now() - started };
  } catch (e) {
    const outcome = e instanceof SpreadsheetRefusedError ? 'refused' : e instanceof SpreadsheetReadError ? 'error' : 'other';
    return { outcome, message: e instanceof Error ? e.message : String(e) };
  }
}

if (requests) {
  for (const [index, each] of requests.entries()) parentPort!.postMessage({ answer: await read(each, index === requests.length - 1) });
} else {
  parentPort!.postMessage(await read(request!));
}
