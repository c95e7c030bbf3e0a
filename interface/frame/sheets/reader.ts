// The one spreadsheet reader of the pages that read spreadsheets: the first sheet's rows, read
// within the bounds (./limits) in a worker, so that the window answers while a large file is read.
// One reading runs at a time (a second one waits), so readings from two pages never add up; a
// reading is stopped after the time limit. Where no worker can be started (tests without one) the
// same reading runs in place.
import { readSheetTable, tableOf, type PackedTable, type SheetRequest, type SheetTable } from './table';
import { refusal, spreadsheetLimits, SpreadsheetReadError, SpreadsheetRefusedError } from './limits';

export type { RowCell, SheetCell, SheetRequest, SheetTable } from './table';
export type { SheetRows } from './rows';
export { oncePerText } from './rows';
export { SpreadsheetReadError, SpreadsheetRefusedError } from './limits';

/** A file as the pages get it: picked or dropped in the browser (a File), or bytes from the host. */
export type SpreadsheetSource = Blob | ArrayBuffer | Uint8Array | readonly number[];

export type WorkerAnswer =
  | { ok: true; table: PackedTable }
  | { ok: false; kind: 'refused' | 'read' | 'other'; message: string };

export interface ReadOptions {
  /** Abandons the reading (a later file replaces it): a waiting one never starts, a running one is ended. */
  signal?: AbortSignal;
}

function abortError(): Error {
  return new DOMException('读取已取消', 'AbortError');
}

/** The bytes to hand over: a whole buffer is handed over as it is (the caller's view empties), a part of one is copied. */
function transferable(source: Exclude<SpreadsheetSource, Blob>): ArrayBuffer {
  if (source instanceof ArrayBuffer) return source;
  if (source instanceof Uint8Array) {
    const whole = source.byteOffset === 0 && source.byteLength === source.buffer.byteLength && source.buffer instanceof ArrayBuffer;
    return whole ? (source.buffer as ArrayBuffer) : (source.slice().buffer as ArrayBuffer);
  }
  return Uint8Array.from(source).buffer;
}

function answerToResult(answer: WorkerAnswer): SheetTable {
  if (answer.ok) return tableOf(answer.table);
  if (answer.kind === 'refused') throw new SpreadsheetRefusedError(answer.message);
  if (answer.kind === 'read') throw new SpreadsheetReadError(answer.message);
  throw new Error(answer.message);
}

function startWorker(): Worker | null {
  if (typeof Worker !== 'function') return null;
  try {
    return new Worker(new URL('./worker.ts', import.meta.url), { type: 'module', name: 'spreadsheet' });
  } catch (e) {
    console.warn('无法启动表格读取线程，改为在页面中读取', e);
    return null;
  }
}

/** How the last reading ran (for diagnostics: "worker", or "page" where no worker could run). */
export const spreadsheetReaderState = { lastMode: '' as '' | 'worker' | 'page' };

async function readInPage(source: SpreadsheetSource): Promise<Uint8Array> {
  if (source instanceof Blob) {
    try {
      return new Uint8Array(await source.arrayBuffer());
    } catch (e) {
      throw new SpreadsheetReadError(e instanceof Error ? e.message : String(e));
    }
  }
  return new Uint8Array(transferable(source));
}

/**
 * Reads in the worker. The job is sent once the worker says it is ready, so that a worker that
 * cannot load (its script refused or missing) answers null with the bytes still here, and the page
 * reads them itself.
 */
function runInWorker(worker: Worker, source: SpreadsheetSource, request: SheetRequest, signal?: AbortSignal): Promise<SheetTable | null> {
  return new Promise<SheetTable | null>((resolve, reject) => {
    let settled = false;
    let started = false;
    const finish = (done: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      worker.terminate();
      done();
    };
    const timer = setTimeout(() => finish(() => reject(refusal.timeout(spreadsheetLimits.timeoutMs))), spreadsheetLimits.timeoutMs);
    const onAbort = () => finish(() => reject(abortError()));
    signal?.addEventListener('abort', onAbort);
    worker.onmessage = (e: MessageEvent<WorkerAnswer | { ready: true }>) => {
      if ('ready' in e.data) {
        if (started) return;
        started = true;
        const job = { request, limits: { ...spreadsheetLimits } };
        if (source instanceof Blob) worker.postMessage({ ...job, source });
        else {
          const buffer = transferable(source);
          worker.postMessage({ ...job, source: buffer }, [buffer]);
        }
        return;
      }
      const answer = e.data;
      finish(() => {
        try {
          resolve(answerToResult(answer));
        } catch (err) {
          reject(err);
        }
      });
    };
    worker.onerror = (e) => {
      e.preventDefault?.();
      finish(() => (started ? reject(new Error(e.message || '表格读取线程出错')) : resolve(null)));
    };
  });
}

let queue: Promise<unknown> = Promise.resolve();

/**
 * The first sheet of a spreadsheet file (.xlsx, .xls, and CSV texts where `request` says so, told by
 * the file's content), as `request` asks. Throws SpreadsheetRefusedError (another format, beyond the
 * bounds, or too slow), SpreadsheetReadError (the library cannot read it; the message is its cause),
 * or an AbortError when `signal` abandoned it.
 */
export function readSpreadsheet(source: SpreadsheetSource, request: SheetRequest, options: ReadOptions = {}): Promise<SheetTable> {
  const { signal } = options;
  const run = async (): Promise<SheetTable> => {
    if (signal?.aborted) throw abortError();
    const worker = startWorker();
    if (worker) {
      // A Blob is read in the worker; bytes are handed over, so the page keeps no copy of them.
      const table = await runInWorker(worker, source, request, signal);
      if (table) {
        spreadsheetReaderState.lastMode = 'worker';
        return table;
      }
      console.warn('表格读取线程无法加载，改为在页面中读取');
    }
    spreadsheetReaderState.lastMode = 'page';
    return tableOf(await readSheetTable(await readInPage(source), request, { ...spreadsheetLimits }));
  };
  const reading = queue.then(run, run);
  queue = reading.catch(() => undefined);
  return reading;
}
