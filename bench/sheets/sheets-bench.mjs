// bench/run.sh sheets: the spreadsheet reading in the real client, on 线下发票 (see run.sh).
// The sheets are written here as Excel writes them (shared strings, cell references), streamed
// through deflate, so that even the largest takes little memory to make.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createDeflateRaw } from 'node:zlib';
import { clientStage, until } from '../../interface/e2e/harness.mjs';
import { zipOf } from '../../interface/tests/hostileSheets.mjs';

const stage = clientStage();
const rounds = Number(process.env.BENCH_ROUNDS || 5);
const MiB = 1024 * 1024;

// ---- sheets ----

const column = (c) => {
  let s = '';
  for (c += 1; c > 0; c = Math.floor((c - 1) / 26)) s = String.fromCharCode(65 + ((c - 1) % 26)) + s;
  return s;
};
const escape = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;');

/** Raw deflate of the texts `parts` yields, streamed; with the unpacked size. */
async function deflate(parts) {
  const z = createDeflateRaw({ level: 6 });
  const out = [];
  z.on('data', (c) => out.push(c));
  let size = 0;
  for (const text of parts) {
    const b = Buffer.from(text);
    size += b.length;
    if (!z.write(b)) await once(z, 'drain');
  }
  z.end();
  await once(z, 'end');
  return { data: Buffer.concat(out), size };
}

/**
 * An .xlsx of `rows` demand rows under a title row, `columns` columns: 名称 and 客商编码 (unique
 * texts), the four drug-type amounts, then remarks and figures; with `longText` characters, the
 * remarks are unique texts of that length (a sheet near the unpacked bound).
 */
async function demandsXlsx({ rows, columns, longText = 0 }) {
  const strings = [];
  const index = new Map();
  const sst = (t) => {
    let i = index.get(t);
    if (i === undefined) {
      i = strings.length;
      strings.push(t);
      index.set(t, i);
    }
    return i;
  };
  const title = ['名称', '客商编码', '基药', '集采', '耗材', '急救药品'];
  for (let c = title.length; c < columns; c++) title.push(c % 2 ? `备注${c}` : `数量${c}`);
  const filler = '云南省昆明市五华区人民中路药品配送中心第一分库'.repeat(Math.ceil(longText / 24) + 1);
  function* sheet() {
    yield '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">';
    yield `<dimension ref="A1:${column(columns - 1)}${rows + 1}"/><sheetData>`;
    yield `<row r="1">${title.map((t, c) => `<c r="${column(c)}1" t="s"><v>${sst(t)}</v></c>`).join('')}</row>`;
    for (let i = 1; i <= rows; i++) {
      const r = i + 1;
      let cells = `<c r="A${r}" t="s"><v>${sst(`第${i}村卫生室`)}</v></c><c r="B${r}" t="s"><v>${sst(`K${String(i).padStart(6, '0')}`)}</v></c>`;
      for (let c = 2; c < columns; c++) {
        const ref = `${column(c)}${r}`;
        if (c < 6) {
          if ((i + c) % 4 <= i % 3) cells += `<c r="${ref}"><v>${((i * 7919 + c * 104729) % 100000) / 100 + 1}</v></c>`;
        } else if (c % 2) {
          const text = longText ? `${i}-${c}${filler}`.slice(0, longText) : ['月结', '现结', '村卫生室', '社区'][(i + c) % 4];
          cells += `<c r="${ref}" t="s"><v>${sst(text)}</v></c>`;
        } else cells += `<c r="${ref}"><v>${(i * 13 + c) % 1000}</v></c>`;
      }
      yield `<row r="${r}">${cells}</row>`;
    }
    yield '</sheetData></worksheet>';
  }
  const sheetPart = await deflate(sheet());
  function* sharedStrings() {
    yield `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="${strings.length}" uniqueCount="${strings.length}">`;
    for (let i = 0; i < strings.length; i += 1000) yield strings.slice(i, i + 1000).map((t) => `<si><t>${escape(t)}</t></si>`).join('');
    yield '</sst>';
  }
  const sstPart = await deflate(sharedStrings());
  const rels = (items) =>
    `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${items}</Relationships>`;
  const bytes = zipOf([
    {
      name: '[Content_Types].xml',
      text:
        '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' +
        '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>',
    },
    { name: '_rels/.rels', text: rels('<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>') },
    {
      name: 'xl/workbook.xml',
      text: '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="开票需求" sheetId="1" r:id="rId1"/></sheets></workbook>',
    },
    {
      name: 'xl/_rels/workbook.xml.rels',
      text: rels(
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>' +
          '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>',
      ),
    },
    { name: 'xl/worksheets/sheet1.xml', ...sheetPart },
    { name: 'xl/sharedStrings.xml', ...sstPart },
  ]);
  return { bytes, unpacked: sheetPart.size + sstPart.size };
}

// ---- the web process ----

/** The client's web process (a child of the program named WebKitWebProcess). */
async function webProcess(client) {
  const parent = String(await client.pid());
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const [, comm, rest] = /^\d+ \((.*)\) (.*)$/.exec(stat);
      if (comm.startsWith('WebKitWebProces') && rest.split(' ')[1] === parent) return Number(pid);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

/** VmRSS and VmHWM (peak) of a process, in MiB. */
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  return { rss: kib('VmRSS') / 1024, peak: kib('VmHWM') / 1024 };
}

/** Ends the client when its web process passes `limitMiB` (a bound that keeps a shared machine safe). */
function guard(client, pid, limitMiB = 3500) {
  let over = 0;
  const timer = setInterval(() => {
    try {
      const { rss } = memory(pid);
      if (rss > limitMiB) {
        over = rss;
        process.kill(pid, 'SIGKILL');
      }
    } catch {
      clearInterval(timer);
    }
  }, 100);
  return { stop: () => clearInterval(timer), over: () => over };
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

test(`a click on the side menu while 50,000 rows are read, ${rounds} rounds`, { timeout: 1800000 }, async () => {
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

    await installProbe(client);
    const before = await messages(client, '已解析');
    const started = Date.now();
    await (await input()).sendKeys(files[r]);
    await new Promise((done) => setTimeout(done, 300));
    await client.click('.ant-menu-item', { text: '线下开票（旧版）' });
    await until('the read ended', async () => (await messages(client, '已解析')) > before, 300000);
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

test('peak memory of the web process for the largest sheets accepted', { timeout: 3600000 }, async () => {
  const cases = [
    ['199,999 rows × 7 columns', { rows: 199_999, columns: 7 }],
    ['199,999 rows × 20 columns (4,000,000 cells)', { rows: 199_999, columns: 20 }],
    ['199,999 rows × 10 columns, long texts (near 256 MiB unpacked)', { rows: 199_999, columns: 10, longText: 150 }],
  ];
  const lines = [];
  for (const [name, shape] of cases) {
    const { bytes, unpacked } = await demandsXlsx(shape);
    const client = await stage.launch();
    const file = join(client.home, 'sheet.xlsx');
    writeFileSync(file, bytes);
    const input = await offlinePage(client);
    const pid = await webProcess(client);
    assert.ok(pid, 'the web process found');
    const idle = memory(pid);
    const watch = guard(client, pid);
    const started = Date.now();
    await (await input()).sendKeys(file);
    const outcome = await until(
      'the read ended',
      async () => {
        if (watch.over()) return `ended at ${watch.over().toFixed(0)} MiB`;
        if ((await messages(client, '已解析')) > 0) return 'read';
        const refused = await client.exec(() => document.querySelector('.ant-modal-confirm-content')?.textContent ?? '');
        return refused ? `refused: ${refused}` : null;
      },
      900000,
    );
    const ms = Date.now() - started;
    watch.stop();
    const after = memory(pid);
    const line = `${name}: ${(bytes.length / MiB).toFixed(1)} MiB file, ${(unpacked / MiB).toFixed(0)} MiB unpacked; ${outcome} in ${(ms / 1000).toFixed(1)} s; web process ${idle.rss.toFixed(0)} MiB before, peak ${after.peak.toFixed(0)} MiB, ${after.rss.toFixed(0)} MiB after`;
    console.log(line);
    lines.push(line);
    await client.quit();
  }
  console.log(`\n${lines.join('\n')}`);
});
