// Spreadsheet fixtures made by LibreOffice: converts source files (flat ODF .fods, kept in
// tests/fixtures as text) to .xlsx, .xls, .ods or .csv with the filters of `soffice --convert-to`,
// in a temporary folder with a LibreOffice profile of its own. A converter keeps one LibreOffice
// running for all its conversions (soffice_convert.py): a start of LibreOffice takes some 5 s of
// processor time, a conversion a fraction of that.
import { spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const fixturePath = (name: string) => join(here, 'fixtures', name);

/**
 * Filters: "xlsx", "xls" (Excel 97), "ods", or a CSV in UTF-8, GB18030 or UTF-16 (little-endian,
 * after its byte-order mark): the export filter and its options.
 */
export const sofficeFilters = {
  xlsx: { ext: 'xlsx', filter: 'Calc MS Excel 2007 XML', options: '' },
  xls: { ext: 'xls', filter: 'MS Excel 97', options: '' },
  ods: { ext: 'ods', filter: 'calc8', options: '' },
  csvUtf8: { ext: 'csv', filter: 'Text - txt - csv (StarCalc)', options: '44,34,76' },
  csvGb18030: { ext: 'csv', filter: 'Text - txt - csv (StarCalc)', options: '44,34,85' },
  csvUtf16: { ext: 'csv', filter: 'Text - txt - csv (StarCalc)', options: '44,34,65535' },
} as const;

export type SofficeFormat = keyof typeof sofficeFilters;

/** Time one conversion may take before it counts as hung: a loaded machine starts LibreOffice slowly. */
export const sofficeConversionTimeout = 240000;

/**
 * Time allowed to a test that converts `conversions` times (one LibreOffice at a time), besides
 * its own work: never less than the conversions it waits for may take.
 */
export const sofficeTestTimeout = (conversions = 1) => conversions * sofficeConversionTimeout + 60000;

export interface Converter {
  /** The bytes of `source` converted to `format` (one conversion at a time, in the order asked). */
  convert(source: string, format: SofficeFormat): Promise<Uint8Array>;
  /** Ends LibreOffice and removes the converter's folder. */
  dispose(): Promise<void>;
}

/** LibreOffice running for one converter: its conversions, one at a time. */
interface Office {
  child: ChildProcess;
  convert(request: { source: string; target: string; filter: string; options: string }): Promise<void>;
}

/**
 * A converter; `locale` (such as "zh_CN.UTF-8") is the locale LibreOffice runs in, which gives its
 * built-in formats, day names and numerals of that language (else the machine's own).
 */
export function sofficeConverter({ locale }: { locale?: string } = {}): Converter {
  const work = mkdtempSync(join(tmpdir(), 'brivane-soffice-'));
  let office: Office | null = null;
  let queue: Promise<unknown> = Promise.resolve();
  let conversions = 0;

  /** Ends LibreOffice and the helper (one process group), whatever state they are in. */
  const end = (child: ChildProcess) => {
    try {
      process.kill(-child.pid!, 'SIGKILL');
    } catch {
      // already gone
    }
  };

  const start = (): Office => {
    const child = spawn('/usr/bin/python3', [join(here, 'soffice_convert.py'), `file://${join(work, 'profile')}`, `brivane-soffice-${process.pid}-${work.slice(-6)}`], {
      env: { ...process.env, HOME: work, ...(locale ? { LC_ALL: locale, LANG: locale, LANGUAGE: locale } : {}) },
      stdio: ['pipe', 'pipe', 'pipe'],
      detached: true,
    });
    let errors = '';
    child.stderr!.on('data', (d) => (errors += d));
    // (A helper that ended takes no more requests: the end is reported below.)
    child.stdin!.on('error', () => {});
    const replies: Array<(reply: { ok: boolean; error?: string }) => void> = [];
    createInterface({ input: child.stdout! }).on('line', (line) => replies.shift()?.(JSON.parse(line)));
    const ended = new Promise<string>((resolve) => {
      child.once('error', (e) => resolve(`LibreOffice's helper could not start: ${e.message}`));
      child.once('close', (code, signal) => {
        end(child);
        resolve(`LibreOffice's helper ended (${signal ?? code}): ${errors}`);
      });
    });
    return {
      child,
      convert: (request) =>
        new Promise<void>((resolve, reject) => {
          const timer = setTimeout(() => {
            end(child);
            reject(new Error(`LibreOffice did not convert ${request.source} within ${sofficeConversionTimeout / 1000} s`));
          }, sofficeConversionTimeout);
          replies.push((reply) => {
            clearTimeout(timer);
            if (reply.ok) resolve();
            else reject(new Error(`LibreOffice could not convert ${request.source}: ${reply.error}`));
          });
          void ended.then((why) => {
            clearTimeout(timer);
            reject(new Error(why));
          });
          child.stdin!.write(`${JSON.stringify(request)}\n`);
        }),
    };
  };

  const convertOne = async (source: string, format: SofficeFormat): Promise<Uint8Array> => {
    const { ext, filter, options } = sofficeFilters[format];
    // The source under a name of its own (LibreOffice names what it writes after it).
    const dir = join(work, `conversion-${conversions++}`);
    mkdirSync(dir);
    try {
      const input = join(dir, `in${extname(source)}`);
      copyFileSync(source, input);
      const target = join(dir, `out.${ext}`);
      if (!office || office.child.exitCode !== null || office.child.signalCode !== null) office = start();
      await office.convert({ source: input, target, filter, options });
      return new Uint8Array(readFileSync(target));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  };

  return {
    convert(source, format) {
      const converted = queue.then(() => convertOne(source, format));
      queue = converted.catch(() => undefined);
      return converted;
    },
    async dispose() {
      await queue;
      const running = office?.child;
      if (running && running.exitCode === null && running.signalCode === null) {
        const closed = new Promise((resolve) => running.once('close', resolve));
        running.stdin!.end();
        const timer = setTimeout(() => end(running), 60000);
        await closed;
        clearTimeout(timer);
      }
      rmSync(work, { recursive: true, force: true });
    },
  };
}
