// What counts as a sanitizer's report: one definition for scripts/sanitize and the end-to-end
// harness (interface/e2e/harness.mjs).
//
// A report file (the files that log_path names, one a process: the runtime writes there whatever it
// prints) counts whole: any line in it is a report, whatever its head ("ERROR: AddressSanitizer:
// …", "WARNING: ThreadSanitizer: …", "AddressSanitizer: CHECK failed: …", "LeakSanitizer has
// encountered a fatal error.", "AddressSanitizer:DEADLYSIGNAL", "ERROR: finishing a fiber switch
// …", "…: runtime error: …", or one still to come), and however short the process's end cut it:
// a first line written in part counts. Only the notices below, which report no fault, are no report.
//
// A program's output mixes the runtime's lines with everything else the program prints: there the
// lines that a runtime begins its reports and its fatal ends with count (`reportLine`): those of
// its reports ("==PID==" before each line it writes as a report), those naming a sanitizer, the
// signal reports and UndefinedBehaviorSanitizer's, and those it writes in place of a report it
// cannot write to its file (sanitizer_common's report file: "ERROR: Can't open file: PATH (reason:
// ERRNO)", no file descriptor left or no right to the folder, the process then ending with the
// report lost; "ERROR: Can't create directory: ", "ERROR: Path is too long: ", "ERROR: Unexpected
// pattern: " and "ERROR: Fallback to stderr", of other versions of the runtime). The runtime ends
// such a line without a line break: it may run on into whatever is written next.
//
//   node tests/sanitizers/reports.mjs [--output FILE|DIR]... DIR...
//       prints every report in the folders (and below them) and every report line in the files of
//       programs' output (a folder: every file in it and below it); exits 1 when there is one
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

/** A line of a program's output that a sanitizer's runtime writes as (the head of) a report. */
export const reportLine =
  /^==\d+==|(Address|Leak|Thread|Memory|UndefinedBehavior)Sanitizer|DEADLYSIGNAL|: runtime error: |ERROR: (Can't open file|Can't create directory|Path is too long|Unexpected pattern): |ERROR: Fallback to stderr/;

/** Lines a runtime writes to its report file that report nothing (none so far). */
const notices = [];

/** Whether `text`, a report file's content, holds a report (anything but notices). */
export function holdsReport(text) {
  return text.split('\n').some((line) => line !== '' && !notices.some((notice) => notice.test(line)));
}

/** The report files under `dir` (and its folders) that hold a report: [{ file, text }]; none for a folder that is not there. */
export function reportsIn(dir) {
  let entries;
  try {
    entries = readdirSync(dir, { withFileTypes: true });
  } catch (e) {
    if (e.code === 'ENOENT') return [];
    throw e;
  }
  const found = [];
  for (const entry of entries.sort((a, b) => a.name.localeCompare(b.name))) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...reportsIn(path));
    else if (statSync(path).isFile()) {
      const text = readFileSync(path, 'utf8');
      if (holdsReport(text)) found.push({ file: path, text });
    }
  }
  return found;
}

/** The lines of a program's output (a file of it, or every file in a folder and below it) that a runtime wrote as reports: [{ file, line, text }]. */
export function reportLinesIn(path) {
  if (statSync(path).isDirectory()) return readdirSync(path).sort().flatMap((name) => reportLinesIn(join(path, name)));
  return readFileSync(path, 'utf8')
    .split('\n')
    .flatMap((text, i) => (reportLine.test(text) ? [{ file: path, line: i + 1, text }] : []));
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const dirs = [];
  const outputs = [];
  for (let i = 2; i < process.argv.length; i++) {
    if (process.argv[i] === '--output') outputs.push(process.argv[++i]);
    else dirs.push(process.argv[i]);
  }
  const found = dirs.flatMap((dir) => reportsIn(dir));
  for (const { file, text } of found) {
    console.log(`== report in ${file}:`);
    console.log(text.split('\n').slice(0, 80).join('\n'));
  }
  const lines = outputs.flatMap((file) => reportLinesIn(file));
  for (const { file, line, text } of lines) console.log(`== report line in the output ${file}:${line}: ${text}`);
  const count = found.length + lines.length;
  console.log(count ? `${count} sanitizer report(s)` : 'no sanitizer report');
  process.exit(count ? 1 : 0);
}
