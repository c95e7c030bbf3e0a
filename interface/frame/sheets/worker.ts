// The spreadsheet reading's worker: reads one file and answers with its rows, or with why not.
// Started anew for every reading and ended after it, so the memory of a large sheet is given back.
import { readSheetTable, type SheetRequest } from './table';
import { packedBuffers } from './rows';
import { SpreadsheetReadError, SpreadsheetRefusedError, type SpreadsheetLimits } from './limits';
import type { WorkerAnswer } from './reader';

interface Job {
  source: Blob | ArrayBuffer;
  request: SheetRequest;
  limits: SpreadsheetLimits;
}

const scope = self as unknown as { onmessage: ((e: MessageEvent<Job>) => void) | null; postMessage(answer: WorkerAnswer | { ready: true }, transfer?: Transferable[]): void };

scope.onmessage = async ({ data: { source, request, limits } }) => {
  let answer: WorkerAnswer;
  // The rows' buffers are handed over, not copied.
  let buffers: ArrayBuffer[] = [];
  try {
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(source instanceof ArrayBuffer ? source : await source.arrayBuffer());
    } catch (e) {
      throw new SpreadsheetReadError(e instanceof Error ? e.message : String(e));
    }
    const table = await readSheetTable(bytes, request, limits);
    answer = { ok: true, table };
    buffers = packedBuffers(table.rows);
  } catch (e) {
    const kind = e instanceof SpreadsheetRefusedError ? 'refused' : e instanceof SpreadsheetReadError ? 'read' : 'other';
    answer = { ok: false, kind, message: e instanceof Error ? e.message : String(e) };
  }
  scope.postMessage(answer, buffers);
};

// Loaded: the page sends the job now.
scope.postMessage({ ready: true });
