// bench/run.sh sheets: the spreadsheet reading in the real client, on 线下发票 (see run.sh).
// The sheets are written here as Excel writes them (shared strings, cell references), streamed
// through deflate, so that even the largest takes little memory to make.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tmpdir } from 'node:os';
import { clientStage, until } from '../../interface/e2e/harness.mjs';
import * as hostile from '../../interface/tests/hostileSheets.mjs';
import { demandsXlsx } from './demands-sheet.mjs';
import { closeRefusal, documentsOf, openSheetPage, pickSheet, processMemory, resetPeak, sheetOutcome, webProcess } from '../../interface/e2e/sheet-pages.mjs';
import * as largest from '../../interface/tests/largestSheets.mjs';
import { buildReaderWorker } from '../../interface/tests/readerBundle.mjs';

// (the reader's speed is measured in Node alone: no client for it)
const stage = process.env.BENCH_ONLY === 'speed' ? null : clientStage();
const rounds = Number(process.env.BENCH_ROUNDS || 5);
const benchDir = dirname(fileURLToPath(import.meta.url));
const repoDir = join(benchDir, '..', '..');
const MiB = 1024 * 1024;

/** The CPU time a process has used, in clock ticks. */
function cpuTicks(pid) {
  const fields = /^\d+ \(.*\) (.*)$/.exec(readFileSync(`/proc/${pid}/stat`, 'utf8').trim())[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

/** Ends the client when its web process passes `limitMiB` (a bound that keeps a shared machine safe). */
function guard(client, pid, limitMiB = 3500) {
  let over = 0;
  let peak = 0;
  const timer = setInterval(() => {
    try {
      const { rss, peak: now } = processMemory(pid);
      peak = now;
      if (rss > limitMiB) {
        over = rss;
        process.kill(pid, 'SIGKILL');
      }
    } catch {
      clearInterval(timer);
    }
  }, 100);
  return { stop: () => clearInterval(timer), over: () => over, peak: () => Math.max(peak, over) };
}

/**
 * Starts a reading (`start`) and waits for its end as `look` tells it (null: not yet), the web process
 * watched all along (ended past the guard's bound): its outcome, time and figures after it.
 */
async function watchReading(client, pid, start, look, ms) {
  const watch = guard(client, pid);
  const started = Date.now();
  await start();
  const outcome = await until(
    'the read ended',
    async () => {
      if (watch.over()) return `ended at ${watch.over().toFixed(0)} MiB`;
      if (!existsSync(`/proc/${pid}`)) return 'the web process ended';
      try {
        return await look();
      } catch (e) {
        // a busy web process may answer the driver with nothing it can read: asked again
        console.log(`  (the page did not answer: ${e.message})`);
        return null;
      }
    },
    ms,
  );
  const elapsed = Date.now() - started;
  watch.stop();
  // The web process may have ended (the guard ended it, or it failed): its last figures then.
  const gone = Boolean(watch.over()) || !existsSync(`/proc/${pid}`);
  return { outcome, ms: elapsed, gone, after: gone ? { rss: NaN, peak: watch.peak() } : processMemory(pid) };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function offlinePage(client) {
  await client.signIn('erp@brivane.test', 'Erp#2026pass');
  await client.exec(() => (location.hash = '#/layout/invoicesClient'));
  await client.waitFor('.offline-invoice-page');
  return () => client.driver.findElement({ css: '.offline-invoice-page .ant-upload input[type=file]' });
}

/** Counts the page's messages holding `text`, so that a new one can be waited for. */
const messages = (client, text) => client.exec((t) => [...document.querySelectorAll('.ant-message-notice')].filter((n) => n.textContent.includes(t)).length, text);

/**
 * Installs the page's probe: the longest stall of the main thread (a timer every 10 ms) and the
 * answer to the next click, from the click's event time to the first frame after 线下开票（旧版）
 * is shown.
 */
const installProbe = (client) =>
  client.exec(() => {
    const probe = { gap: 0, click: null, shown: null };
    window.__benchProbe = probe;
    let last = performance.now();
    probe.timer = setInterval(() => {
      const now = performance.now();
      probe.gap = Math.max(probe.gap, now - last);
      last = now;
    }, 10);
    document.addEventListener('click', (e) => (probe.click ??= e.timeStamp), { capture: true, once: true });
    const look = () => {
      if (document.querySelector('.legacy-invoice')?.offsetParent) requestAnimationFrame(() => (probe.shown = performance.now()));
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });

const readProbe = (client) =>
  client.exec(() => {
    const p = window.__benchProbe;
    clearInterval(p.timer);
    return { gap: p.gap, click: p.click, shown: p.shown, answer: p.shown - p.click };
  });

test(`a click on the side menu while 50,000 rows are read, ${rounds} rounds`, { timeout: 1800000, skip: ['memory', 'hostile', 'speed'].includes(process.env.BENCH_ONLY) }, async () => {
  const client = await stage.launch();
  const dir = join(client.home, 'Documents');
  mkdirSync(dir);
  const sheet = (await demandsXlsx({ rows: 50_000, columns: 7 })).bytes;
  // A file of its own each round: the file input takes the same path twice as no change.
  const files = Array.from({ length: rounds }, (_, r) => join(dir, `五万行-${r + 1}.xlsx`));
  for (const file of files) writeFileSync(file, sheet);
  const input = await offlinePage(client);
  const back = async () => {
    await client.click('.ant-menu-item', { text: '线下发票' });
    await client.waitFor('.offline-invoice-page');
  };

  const idle = [];
  const answers = [];
  const stalls = [];
  const reads = [];
  for (let r = 0; r < rounds; r++) {
    // The same click with nothing being read.
    await installProbe(client);
    await client.click('.ant-menu-item', { text: '线下开票（旧版）' });
    await until('the page shown', async () => (await client.exec(() => window.__benchProbe.shown)) !== null, 60000);
    idle.push((await readProbe(client)).answer);
    await back();

    // The last round's 已解析 notice may still be shown (for 3 s): it is let go first, so that
    // the next one seen is this round's.
    await until('the last notice gone', async () => (await messages(client, '已解析')) === 0, 60000);
    await installProbe(client);
    const started = Date.now();
    await (await input()).sendKeys(files[r]);
    await new Promise((done) => setTimeout(done, 300));
    await client.click('.ant-menu-item', { text: '线下开票（旧版）' });
    await until('the read ended', async () => (await messages(client, '已解析')) > 0, 300000);
    reads.push(Date.now() - started);
    const probe = await readProbe(client);
    assert.ok(probe.click !== null && probe.shown !== null, `the click and the page seen: ${JSON.stringify(probe)}`);
    answers.push(probe.answer);
    stalls.push(probe.gap);
    console.log(
      `round ${r + 1}: click answered in ${probe.answer.toFixed(0)} ms while reading (${idle.at(-1).toFixed(0)} ms idle); reading ${reads.at(-1)} ms; longest main-thread stall ${probe.gap.toFixed(0)} ms`,
    );
    await back();
  }
  assert.ok(reads.every((ms, i) => ms > answers[i]), 'every click was answered while the sheet was read');
  console.log(
    `\n50,000 rows on 线下发票, ${rounds} rounds: a click on the side menu answered in median ${median(answers).toFixed(0)} ms while the sheet was read ` +
      `(worst ${Math.max(...answers).toFixed(0)} ms; the same click with nothing read: median ${median(idle).toFixed(0)} ms; target 500); ` +
      `reading median ${median(reads)} ms; longest main-thread stall median ${median(stalls).toFixed(0)} ms (worst ${Math.max(...stalls).toFixed(0)} ms)`,
  );
  await client.quit();
});

// ---- the largest sheets accepted ----

// (plainTitle: a title no page reads amounts under: 线下发票 reads the names and codes, and finds no amounts)
const { exportFormats: formats, plainTitle } = largest;

/**
 * The worst shapes the bounds accept, each on a page that reads it: every kind of number format
 * over 2,000,000 cells, the 64,000,000 characters formats may show, the shared strings' bound,
 * 600,000 distinct texts near the unpacked bound, rows reaching the last column; and what 流向,
 * 销售对账 and 线下开票（旧版） users bring, 200,000 rows × 10 numbers, read and then worked on; and
 * the longest texts the bounds accept in the columns each page keeps.
 */
const worstShapes = () => [
  ...Object.entries(formats).map(([kind, code]) => [`2,000,000 numbers under ${kind} (${code})`, '线下发票', () => largest.numbersXlsx({ title: plainTitle, formats: code })]),
  // Each cell's text through Excel's rounding on its decimal digits, and through Chinese numerals.
  ['2,000,000 amounts ending in a half cent under [$-804]#,##0.00', '线下发票', () => largest.numbersXlsx({ title: plainTitle, formats: '[$-804]#,##0.00', value: (i, c) => largest.exportValue('0.00', i, c) + (i % 2 ? 0.005 : -0.005) })],
  ['2,000,000 numbers under [DBNum2][$-804]General"元整"', '线下发票', () => largest.numbersXlsx({ title: plainTitle, formats: '[DBNum2][$-804]General"元整"' })],
  ['64,000,000 characters shown by formats of 255 characters (252,900 cells)', '线下发票', () => largest.longShownTextsXlsx()],
  ['2,000,000 shared strings (600,010 cells)', '线下发票', () => largest.sharedStringsXlsx()],
  ['600,000 distinct texts near the 64 MiB unpacked bound (199,999 rows × 8)', '线下发票', () => demandsXlsx({ rows: 199_999, columns: 8, longText: 16 })],
  ['244 rows reaching the last column (4,000,000 cells of range)', '线下发票', () => largest.sparseWideXlsx()],
  ['350,000 distinct number formats over 1,200,000 cells, each cell under another than the one before', '线下发票', () => largest.manyFormatsXlsx()],
  ['199,999 demands × 10 numbers under 0.00 (799,996 demands)', '线下发票', () => largest.numbersXlsx({ title: largest.demandsTitle, formats: formats.fixed })],
  ...['fixed', 'dateTime', 'chineseDateTime', 'accounting'].flatMap((kind) => [
    [`199,999 customers × 10 numbers under ${kind} (${formats[kind]})`, '流向', () => largest.numbersXlsx({ title: plainTitle, formats: formats[kind] })],
    [`199,999 orders × 10 numbers under ${kind} (${formats[kind]})`, '销售对账', () => largest.reconciliationNumbersXlsx(formats[kind])],
  ]),
  ['199,999 rows × 10 numbers under 0.00 (stored values)', '线下开票（旧版）', () => largest.numbersXlsx({ title: largest.demandsTitle, formats: formats.fixed })],
  // The longest texts the bounds accept in the columns each page keeps.
  ['199,999 demands whose 名称 are texts of 32,767 characters (two in turn) and 客商编码 distinct, shown after a literal of 252 characters (799,996 demands)', '线下发票', () => largest.longDemandsXlsx()],
  ['199,999 demands whose 客商编码 are shown after a literal of 230 characters (799,996 demands)', '线下发票', () => largest.longDemandsXlsx({ codeLiteral: 230, longNames: false })],
  ['199,999 demands whose 名称 and 客商编码 are distinct numbers shown in upper-case Chinese numerals after a literal of 120 characters ([DBNum2]0"…", 799,996 demands)', '线下发票', () => largest.numeralDemandsXlsx()],
  ['199,999 orders whose 药店名 are texts of 32,767 characters (two in turn), 订单ID and 接单时间 distinct texts of 136 and 131 characters', '销售对账', () => largest.longOrdersXlsx()],
  ['199,999 customers, each name distinct, shown after a literal of 252 characters', '流向', () => largest.longCustomersXlsx()],
  ...['fixed', 'dateTime'].map((kind) => [`2,000,000 numbers under ${kind} (${formats[kind]}) in an .xls file (64,515 rows × 31)`, '线下发票', async () => ({ bytes: largest.numbersXls(formats[kind]), unpacked: 0 }), 'xls']),
  ['199,999 customers × 10 numbers in a CSV text', '流向', async () => ({ bytes: largest.numbersCsv(), unpacked: 0 }), 'csv'],
];

test('peak memory of the web process for the largest sheets accepted', { timeout: 7200000, skip: ['click', 'hostile', 'speed'].includes(process.env.BENCH_ONLY) }, async () => {
  const lines = [];
  // BENCH_CASES='年|流向' runs the shapes whose name or page it matches.
  const only = process.env.BENCH_CASES ? new RegExp(process.env.BENCH_CASES) : null;
  for (const [name, page, make, ext = 'xlsx'] of worstShapes().filter(([name, page]) => !only || only.test(`${name} on ${page}`))) {
    const { bytes, unpacked } = await make();
    const client = await stage.launch();
    const file = join(documentsOf(client), `sheet.${ext}`);
    writeFileSync(file, bytes);
    await openSheetPage(client, page);
    const pid = await webProcess(client);
    assert.ok(pid, 'the web process found');
    const idle = processMemory(pid);
    const load = readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
    const { outcome, ms, after } = await watchReading(client, pid, () => pickSheet(client, page, file), () => sheetOutcome(client, page), 900000);
    const line = `${name} on ${page}: ${(bytes.length / MiB).toFixed(1)} MiB file${unpacked ? `, ${(unpacked / MiB).toFixed(0)} MiB unpacked` : ''}; ${outcome} in ${(ms / 1000).toFixed(1)} s; web process ${idle.rss.toFixed(0)} MiB before, peak ${after.peak.toFixed(0)} MiB, ${after.rss.toFixed(0)} MiB after (load ${load})`;
    console.log(line);
    lines.push(line);
    await client.quit().catch(() => undefined);
  }
  console.log(`\n${lines.join('\n')}`);
});

// ---- files of a few bytes that the spreadsheet library would expand ----

/** The hostile files: name, bytes, and the page they are picked on (线下发票 takes Excel files, 流向 CSV texts as well). */
const hostileFiles = () => [
  ['a hyperlink over the whole grid (.xlsx)', hostile.hyperlinkXlsx(), 'offline'],
  ['an ODS of one row × 1,048,576 and one cell × 16,384, named .xlsx', hostile.repeatedOds(), 'offline'],
  ['the same as a flat ODS text, named .xlsx', hostile.repeatedFods(), 'offline'],
  ['a SYLK text, cells at column 16,384 and row 200,000, named .xlsx', hostile.farSylk(), 'offline'],
  ['an ODS of one row × 199,999 (just under the bound), named .xlsx', hostile.repeatedOds(199_999, 3), 'offline'],
  ['an ODS of one row × 200,001 (just over the bound), named .xlsx', hostile.repeatedOds(200_001, 3), 'offline'],
  ['a merged range over the whole grid (.xlsx)', hostile.mergeXlsx(), 'offline'],
  ['a used range of the whole grid (.xlsx)', hostile.xlsxWithTags({ head: '<dimension ref="A1:XFD1048576"/>' }), 'offline'],
  ['a column setting over 2,000,000,000 columns (.xlsx)', hostile.columnsXlsx(), 'offline'],
  ['a row numbered 200,000 after two rows (.xlsx, just under)', hostile.farRowTagXlsx(200_000), 'offline'],
  ['a row numbered 200,001 after two rows (.xlsx, just over)', hostile.farRowTagXlsx(200_001), 'offline'],
  ['1,000 merge records claiming 65,535 ranges each (.xls)', hostile.mergeClaimsXls(), 'offline'],
  ['16 hyperlinks over the whole grid (.xls)', hostile.hyperlinkXls(16), 'offline'],
  ['a used range of 2,147,483,647 rows (.xls)', hostile.hugeDimensionXls(), 'offline'],
  ['a cell in the last row of the grid, 65,536 (.xls)', hostile.lastRowXls(), 'offline'],
  ['2,099,200 cells in 12 MiB (.xls)', hostile.manyCellsXls(), 'offline'],
  ['a number format with a literal of 4 MiB used by 200 cells (.xlsx)', hostile.longFormatXlsx(), 'offline'],
  ['the same used by 16 cells (.xlsx)', hostile.longFormatXlsx(4 * MiB, 16), 'offline'],
  ['a literal of 31 MiB used by one cell (.xlsx)', hostile.longFormatXlsx(31 * MiB, 1), 'offline'],
  ['a FORMAT record of 65,000 characters used by 2,000 cells (.xls)', hostile.longFormatXls(), 'offline'],
  ['summary information claiming 4,294,967,295 properties (.xls)', hostile.summaryClaimXls(), 'offline'],
  ['500,000 comments on one cell (.xlsx)', hostile.commentsXlsx(), 'offline'],
  ['1,000,000 array formulas (.xlsx)', hostile.arrayFormulasXlsx(), 'offline'],
  ['1,990,000 cells whose addresses lie below their rows (.xlsx)', hostile.misplacedCellsXlsx(), 'offline'],
  ['an .xls just under 32 MiB of empty-cell records', hostile.blankRecordsXls(), 'offline'],
  // part names the library's look-ups take for the plain ones (and ones they do not): a hyperlink over the whole grid
  ...hostile.partNameVariants.map((variant) => [`a hyperlink over the whole grid, parts named: ${variant.name} (.xlsx)`, hostile.xlsxNamedAs(variant, hostile.sheetPayloads.hyperlink), 'offline']),
  ...['/xl/worksheets/sheet1.xml', 'Root Entry/xl/worksheets/sheet1.xml', 'xl//worksheets/sheet1.xml'].flatMap((sheetPart) => [
    [`a cell A199999 in row 3, the sheet named ${sheetPart} (.xlsx)`, hostile.xlsxNamedAs({ sheetPart }, hostile.sheetPayloads.misplaced), 'offline'],
    [`a row numbered 250,000, the sheet named ${sheetPart} (.xlsx)`, hostile.xlsxNamedAs({ sheetPart }, hostile.sheetPayloads.farRow), 'offline'],
  ]),
  ['a formula holding a PtgMemArea token followed by one byte (.xls, 3.5 KB)', hostile.memAreaFormulaXls(), 'offline'],
  ['a compound file of 260,000 directory entries (.xls, 32 MiB)', hostile.compoundEntriesXls(260_000), 'offline'],
  ['a number format of 128 sections used by 2,000 cells (.xlsx)', hostile.hostileFormats.sections(), 'offline'],
  ['number formats of 255 brackets, 50 colours and 61 conditions (.xlsx)', hostile.hostileFormats.brackets(), 'offline'],
  ['number formats of 220 and 250 exponent digits (.xlsx)', hostile.hostileFormats.exponent(), 'offline'],
  ['5,000 distinct number formats over 960,000 cells (.xlsx)', hostile.hostileFormats.distinct(), 'offline'],
  ['a SYLK text named .csv', hostile.farSylk(), 'flow'],
  ['a CSV of 200,000 lines, its title row reaching column 16,384 (just under)', hostile.farCsv(), 'flow'],
  ['the same with 200,001 lines (just over)', hostile.farCsv(200_001), 'flow'],
  ['the same, 200,000 lines in UTF-16 after its byte-order mark', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(hostile.farCsv().toString(), 'utf16le')]), 'flow'],
];

/** Counts the page's messages holding `text` (any of the kit's notices). */
const notices = (client, text) => client.exec((t) => [...document.querySelectorAll('.ant-message-notice')].filter((n) => n.textContent.includes(t)).length, text);

test('peak memory of the web process for each hostile file', { timeout: 3600000, skip: ['click', 'memory', 'speed'].includes(process.env.BENCH_ONLY) }, async () => {
  const lines = [];
  const files = hostileFiles();
  for (const where of ['offline', 'flow']) {
    // A new client for the page, and again after a file that ended its web process.
    const open = async () => {
      const client = await stage.launch();
      const dir = join(client.home, 'Documents');
      mkdirSync(dir);
      await client.signIn('erp@brivane.test', 'Erp#2026pass');
      await client.exec((hash) => (location.hash = hash), where === 'offline' ? '#/layout/invoicesClient' : '#/layout/flowDirection');
      await client.waitFor(where === 'offline' ? '.offline-invoice-page' : '.flow-direction');
      const pid = await webProcess(client);
      assert.ok(pid, 'the web process found');
      return { client, dir, pid };
    };
    let { client, dir, pid } = await open();
    let n = 0;
    for (const [name, bytes] of files.filter((f) => f[2] === where)) {
      const file = join(dir, `hostile-${++n}.${where === 'flow' ? 'csv' : 'xlsx'}`);
      writeFileSync(file, bytes);
      await until('the last notices gone', async () => (await notices(client, '')) === 0, 60000);
      const own = resetPeak(pid);
      const before = processMemory(pid);
      const start = async () => {
        if (where === 'offline') {
          await (await client.driver.findElement({ css: '.offline-invoice-page .ant-upload input[type=file]' })).sendKeys(file);
        } else {
          client.answerOpenDialog([file]);
          await client.click('.flow-direction__path');
        }
      };
      // 流向 tells a reading's end only by a failure: shown its path, the reading is over once the
      // web process has used less than a tenth of a second of CPU in a second.
      const samples = [];
      const idle = () => {
        const now = Date.now();
        samples.push({ at: now, ticks: cpuTicks(pid) });
        const since = samples.find((x) => now - x.at <= 1500 && now - x.at >= 1000);
        return since !== undefined && samples.at(-1).ticks - since.ticks < 10;
      };
      const look = async () => {
        const seen = await client.exec(
          (page, path) => {
            const notice = [...document.querySelectorAll('.ant-message-notice')].map((m) => m.textContent.trim()).find((t) => /已解析|选择文件失败|Excel表读取错误/.test(t));
            if (notice) return notice.startsWith('已解析') ? `read (${notice})` : `refused: ${notice}`;
            const refused = document.querySelector('.ant-modal-confirm-content')?.textContent;
            if (refused) return `refused: ${refused}`;
            if (page === 'flow' && document.querySelector('.flow-direction__path')?.textContent.includes(path)) return 'shown';
            return null;
          },
          where,
          file,
        );
        if (seen !== 'shown') return seen;
        return idle() && (await notices(client, '选择文件失败')) === 0 ? 'read' : null;
      };
      const { outcome, ms, gone, after } = await watchReading(client, pid, start, look, 600000);
      const line = `${name} (${bytes.length.toLocaleString('en-US')} bytes, ${where === 'offline' ? '线下发票' : '流向'}): ${outcome} in ${(ms / 1000).toFixed(1)} s; web process ${before.rss.toFixed(0)} MiB before, peak ${after.peak.toFixed(0)} MiB${own ? '' : ' (since the client started)'}`;
      console.log(line);
      lines.push(line);
      if (gone) {
        await client.quit().catch(() => undefined);
        ({ client, dir, pid } = await open());
        continue;
      }
      // A refusal's dialog is closed before the next file.
      await closeRefusal(client);
    }
    await client.quit();
  }
  console.log(`\n${lines.join('\n')}`);
});

// ---- the reader's speed against the library's own reading ----

/** A process reading a file in a worker of a reader's build (timed-reading.mjs), its CPU time and wall time. */
function timedReading(bundle, file, page, library) {
  return new Promise((resolve, reject) => {
    execFile(process.execPath, [join(benchDir, 'timed-reading.mjs'), bundle, file, JSON.stringify(sheetRequests[page]), library ? '1' : ''], { maxBuffer: 1 << 20 }, (error, stdout, stderr) => {
      if (error) return reject(new Error(`${page}: ${error.message} ${stderr}`));
      const answer = JSON.parse(stdout);
      if (answer.outcome === 'read') resolve(answer);
      else reject(new Error(`${page}: ${stdout}`));
    });
  });
}

/** What 线下发票 and 销售对账 ask of the reader (tests/sheets.ts). */
const sheetRequests = { 线下发票: { shape: 'table', raw: false, blankRows: true }, 销售对账: { shape: 'visible' } };

/**
 * The reader of another commit (BENCH_BEFORE), built as the window's build makes it, from its own
 * files (the reader, its rewrites and its worker) and this tree's node modules.
 */
async function readerOf(commit, work) {
  const tree = join(work, 'before');
  mkdirSync(tree, { recursive: true });
  const files = ['interface/frame', 'interface/tests/spreadsheetBudget.worker.ts', 'interface/tests/readerBundle.mjs', 'interface/tsconfig.json', 'interface/package.json'];
  const archive = execFileSync('git', ['-C', repoDir, 'archive', '--format=tar', commit, ...files], { maxBuffer: 256 << 20 });
  execFileSync('tar', ['-x', '-C', tree], { input: archive });
  symlinkSync(join(repoDir, 'interface', 'node_modules'), join(tree, 'interface', 'node_modules'));
  const { buildReaderWorker: build } = await import(join(tree, 'interface', 'tests', 'readerBundle.mjs'));
  return build(join(work, 'before-build'));
}

/** The families of number formats the reader is held to the library's own reading in: 1,000,000 cells each. */
const speedFamilies = [
  { code: 'General' },
  { code: '#,##0.00' },
  { code: 'yyyy/m/d h:mm', date: true },
  { code: '[DBNum2]0.00' },
  { code: '0.00%' },
];

/** Distinct number formats the cells take in turn (each cell under another than the one before), as many as each case has. */
const formatCounts = [4000, 6000];

test('the reader\'s CPU time for 960,000 cells under 4,000 and under 6,000 distinct formats taken in turn', { timeout: 7200000, skip: ['click', 'memory', 'hostile'].includes(process.env.BENCH_ONLY) }, async () => {
  const work = mkdtempSync(join(tmpdir(), 'brivane-sheets-formats-'));
  const before = process.env.BENCH_BEFORE;
  const lines = [];
  try {
    const readers = { now: await buildReaderWorker(join(work, 'now')) };
    if (before) readers.before = await readerOf(before, work);
    const cpu = {};
    for (const count of formatCounts) {
      // (amounts of one to ten decimals after a literal of their own, as the hostile files of the reader's tests write them)
      const file = join(work, `formats-${count}.xlsx`);
      writeFileSync(file, hostile.formatsXlsx(Array.from({ length: count }, (_, i) => `#,##0.${'0'.repeat(i % 10)}"第${i}式"`), 960_000));
      for (let r = 0; r < rounds; r++) for (const [name, bundle] of Object.entries(readers)) (cpu[`${name} ${count}`] ??= []).push((await timedReading(bundle, file, '线下发票', false)).cpu);
      console.log(`${count} formats: ${Object.keys(readers).map((name) => `${name} ${(median(cpu[`${name} ${count}`]) / 1000).toFixed(2)} s`).join(', ')}`);
    }
    lines.push(`CPU time of a reading of 960,000 cells under distinct formats taken in turn, on 线下发票 (medians of ${rounds} rounds, a process each)`);
    for (const name of Object.keys(readers)) {
      const [fewer, more] = formatCounts.map((count) => median(cpu[`${name} ${count}`]));
      lines.push(`${name === 'before' ? `before (${before})` : 'now'}: ${formatCounts[0]} formats ${(fewer / 1000).toFixed(2)} s, ${formatCounts[1]} formats ${(more / 1000).toFixed(2)} s (${(more / fewer).toFixed(2)}x)`);
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  console.log(`\n${lines.join('\n')}`);
});

test('the reader\'s CPU time for 1,000,000 numbers under number formats of each family, against the library\'s own reading of the whole file', { timeout: 7200000, skip: ['click', 'memory', 'hostile'].includes(process.env.BENCH_ONLY) }, async () => {
  const work = mkdtempSync(join(tmpdir(), 'brivane-sheets-speed-'));
  const lines = [];
  const before = process.env.BENCH_BEFORE;
  try {
    const readers = { now: await buildReaderWorker(join(work, 'now')) };
    if (before) readers.before = await readerOf(before, work);
    const loads = [];
    const rows = [];
    for (const { code, date } of speedFamilies) {
      // 99,999 rows × 10 numbers under the title row: amounts of two to four decimals, or days and times.
      const { bytes } = await largest.numbersXlsx({ rows: 99_999, title: largest.plainTitle, formats: code, value: (i, c) => (date ? largest.exportValue(code, i, c) : largest.exportValue('0.00', i, c) + ((i + c) % 7) / 10000) });
      const file = join(work, 'numbers.xlsx');
      writeFileSync(file, bytes);
      // Interleaved rounds, each reading a process of its own: the library, then each reader on each page.
      const cpu = { library: [] };
      for (let r = 0; r < rounds; r++) {
        cpu.library.push((await timedReading(readers.now, file, '线下发票', true)).cpu);
        for (const page of ['线下发票', '销售对账'])
          for (const [name, bundle] of Object.entries(readers)) (cpu[`${name} ${page}`] ??= []).push((await timedReading(bundle, file, page, false)).cpu);
        loads.push(Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]));
      }
      const library = median(cpu.library);
      const ratio = (key) => (cpu[key] ? `${(median(cpu[key]) / 1000).toFixed(2)} s (${(median(cpu[key]) / library).toFixed(2)}x)` : '');
      const row = [code, `${(library / 1000).toFixed(2)} s`, ...['线下发票', '销售对账'].flatMap((page) => [...(before ? [ratio(`before ${page}`)] : []), ratio(`now ${page}`)])];
      console.log(row.join(' | '));
      rows.push(row);
    }
    const head = ['format', 'library', ...['线下发票', '销售对账'].flatMap((page) => [...(before ? [`${page} before (${before})`] : []), `${page} now`])];
    lines.push(`CPU time of a reading of 1,000,000 cells (medians of ${rounds} interleaved rounds, a process each; the reader's time against the library's own reading of the whole file, x); load ${Math.min(...loads).toFixed(1)} to ${Math.max(...loads).toFixed(1)}`);
    lines.push(`| ${head.join(' | ')} |`, `|${head.map(() => '---').join('|')}|`, ...rows.map((row) => `| ${row.join(' | ')} |`));
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  console.log(`\n${lines.join('\n')}`);
});
