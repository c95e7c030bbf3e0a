// Spreadsheet fixtures made by LibreOffice: converts source files (flat ODF .fods, kept in
// tests/fixtures as text) to .xlsx, .xls, .ods or .csv with `soffice --headless --convert-to`, in a
// temporary folder with a LibreOffice profile of its own.
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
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
  /** The bytes of `source` converted to `format`. */
  convert(source: string, format: SofficeFormat): Promise<Uint8Array>;
  dispose(): void;
}

/**
 * A converter; `locale` (such as "zh_CN.UTF-8") is the locale LibreOffice runs in, which gives its
 * built-in formats, day names and numerals of that language (else the machine's own).
 */
export function sofficeConverter({ locale }: { locale?: string } = {}): Converter {
  const work = mkdtempSync(join(tmpdir(), 'brivane-soffice-'));
  let queue: Promise<unknown> = Promise.resolve();
  let n = 0;
  return {
    convert(source, format) {
      // One LibreOffice at a time per profile.
      const job = queue.then(async () => {
        const { ext, filter } = sofficeFilters[format];
        const outDir = join(work, `out-${n++}`);
        await run('soffice', [`-env:UserInstallation=file://${join(work, 'profile')}`, '--headless', '--convert-to', filter, '--outdir', outDir, source], {
          env: { ...process.env, HOME: work, ...(locale ? { LC_ALL: locale, LANG: locale, LANGUAGE: locale } : {}) },
          timeout: sofficeConversionTimeout,
        });
        return new Uint8Array(readFileSync(join(outDir, basename(source).replace(/\.[^.]+$/, `.${ext}`))));
      });
      queue = job.catch(() => undefined);
      return job;
    },
    dispose: () => rmSync(work, { recursive: true, force: true }),
  };
}
