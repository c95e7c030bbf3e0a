// Spreadsheet fixtures made by LibreOffice: converts source files (flat ODF .fods, kept in
// tests/fixtures as text) to .xlsx, .xls, .ods or .csv with `soffice --headless --convert-to`, in a
// temporary folder with a LibreOffice profile of its own.
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);

const here = dirname(fileURLToPath(import.meta.url));
export const fixturePath = (name: string) => join(here, 'fixtures', name);

/** Filters: "xlsx", "xls" (Excel 97), "ods", or a CSV in UTF-8, GB18030 or UTF-16 (little-endian, after its byte-order mark). */
export const sofficeFilters = {
  xlsx: { ext: 'xlsx', filter: 'xlsx' },
  xls: { ext: 'xls', filter: 'xls:MS Excel 97' },
  ods: { ext: 'ods', filter: 'ods' },
  csvUtf8: { ext: 'csv', filter: 'csv:Text - txt - csv (StarCalc):44,34,76' },
  csvGb18030: { ext: 'csv', filter: 'csv:Text - txt - csv (StarCalc):44,34,85' },
  csvUtf16: { ext: 'csv', filter: 'csv:Text - txt - csv (StarCalc):44,34,65535' },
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
  /**
   * The bytes of `source` converted to `format`. Conversions asked for before LibreOffice starts
   * (the next one starts when the one running ends) go to one LibreOffice run for each format,
   * which spares a start of LibreOffice for each file: ask for several at once where a test can.
   */
  convert(source: string, format: SofficeFormat): Promise<Uint8Array>;
  dispose(): void;
}

/** Time one run of LibreOffice may take: that of one conversion, and a quarter of it for each further file. */
const runTimeout = (files: number) => sofficeConversionTimeout * (1 + (files - 1) / 4);

/**
 * A converter; `locale` (such as "zh_CN.UTF-8") is the locale LibreOffice runs in, which gives its
 * built-in formats, day names and numerals of that language (else the machine's own).
 */
export function sofficeConverter({ locale }: { locale?: string } = {}): Converter {
  const work = mkdtempSync(join(tmpdir(), 'brivane-soffice-'));
  interface Request {
    source: string;
    format: SofficeFormat;
    done: (result: { bytes: Uint8Array } | { error: unknown }) => void;
  }
  let waiting: Request[] = [];
  let queue: Promise<unknown> = Promise.resolve();
  let runs = 0;
  // One LibreOffice at a time per profile; each run takes every waiting request of the format of
  // the first. Each source is copied under a name of its own (the output is named after it).
  const next = async () => {
    if (!waiting.length) return;
    const format = waiting[0].format;
    const batch = waiting.filter((r) => r.format === format);
    waiting = waiting.filter((r) => r.format !== format);
    const { ext, filter } = sofficeFilters[format];
    const dir = join(work, `run-${runs++}`);
    const inDir = join(dir, 'in');
    const outDir = join(dir, 'out');
    let failure: unknown;
    try {
      mkdirSync(inDir, { recursive: true });
      batch.forEach((r, i) => copyFileSync(r.source, join(inDir, `${i}${extname(r.source)}`)));
      await run('soffice', [`-env:UserInstallation=file://${join(work, 'profile')}`, '--headless', '--convert-to', filter, '--outdir', outDir, ...batch.map((r, i) => join(inDir, `${i}${extname(r.source)}`))], {
        env: { ...process.env, HOME: work, ...(locale ? { LC_ALL: locale, LANG: locale, LANGUAGE: locale } : {}) },
        timeout: runTimeout(batch.length),
      });
    } catch (e) {
      failure = e;
    }
    batch.forEach((r, i) => {
      try {
        r.done({ bytes: new Uint8Array(readFileSync(join(outDir, `${i}.${ext}`))) });
      } catch (e) {
        r.done({ error: failure ?? e });
      }
    });
    rmSync(dir, { recursive: true, force: true });
  };
  return {
    convert(source, format) {
      return new Promise<Uint8Array>((resolve, reject) => {
        waiting.push({ source, format, done: (result) => ('bytes' in result ? resolve(result.bytes) : reject(result.error)) });
        queue = queue.then(next, next);
      });
    },
    dispose: () => rmSync(work, { recursive: true, force: true }),
  };
}
