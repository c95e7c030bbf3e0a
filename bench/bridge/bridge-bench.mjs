// bench/run.sh bridge: read_file through the host against fetch from the stand-in server, in the
// real client. Both deliver the same bytes (the server's fixed pattern, checked by SHA-256 on both
// sides) into an ArrayBuffer of the page; timed in the page from the call to the bytes in hand.
// Then 50,000 small calls (the suite's check that the host never freezes), timed in the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { smallCalls } from '../../interface/e2e/bridge-calls.mjs';
import { clientStage } from '../../interface/e2e/harness.mjs';

const stage = clientStage();
const rounds = Number(process.env.BENCH_ROUNDS || 7);
const sizes = [1, 20, 64];

/** The stand-in server's pattern (GET /__control/bytes): byte i = (7i + ⌊i / 2048⌋) mod 256. */
function pattern(size) {
  const b = Buffer.allocUnsafe(size);
  for (let i = 0; i < size; i++) b[i] = (7 * i + (i >>> 11)) & 0xff;
  return b;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

test(`read_file through the host against fetch on loopback, ${rounds} rounds each`, { timeout: 1800000 }, async () => {
  const client = await stage.launch();
  const dir = join(client.home, 'Desktop');
  mkdirSync(dir);
  const files = sizes.map((mib) => join(dir, `bench-${mib}MiB.bin`));
  const digests = [];
  sizes.forEach((mib, i) => {
    const bytes = pattern(mib * 1024 * 1024);
    writeFileSync(files[i], bytes);
    digests.push(createHash('sha256').update(bytes).digest('hex'));
  });
  client.answerOpenDialog(files);
  assert.deepEqual(await client.invoke('plugin:dialog|open', { multiple: true }), { value: files });

  const once = (how, path, url) =>
    client.driver.executeAsyncScript(
      `const [how, path, url] = arguments;
       const done = arguments[arguments.length - 1];
       (async () => {
         const started = performance.now();
         const buffer = how === 'host'
           ? (await window.__BRIVANE_HOST__.invoke('plugin:fs|read_file', { path })).buffer
           : await (await fetch(url, { cache: 'no-store' })).arrayBuffer();
         const ms = performance.now() - started;
         const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', buffer));
         return { ms, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
       })().then(done, (e) => done({ error: String(e && e.message) }));`,
      how,
      path,
      url,
    );

  await client.driver.manage().setTimeouts({ script: 600000 });
  const lines = [];
  for (const [i, mib] of sizes.entries()) {
    const url = `${stage.api.origin}/__control/bytes?size=${mib * 1024 * 1024}`;
    const host = [];
    const fetched = [];
    for (let r = 0; r < rounds; r++) {
      for (const [how, into] of [['host', host], ['fetch', fetched]]) {
        const got = await once(how, files[i], url);
        assert.equal(got.error, undefined, `${how} ${mib} MiB: ${got.error}`);
        assert.equal(got.sha256, digests[i], `${how} ${mib} MiB: the bytes`);
        into.push(got.ms);
      }
    }
    const h = median(host);
    const f = median(fetched);
    lines.push(`${String(mib).padStart(3)} MiB   read_file ${h.toFixed(1).padStart(8)} ms   fetch ${f.toFixed(1).padStart(8)} ms   ratio ${(h / f).toFixed(2)}`);
    console.log(lines.at(-1));
  }
  console.log(`\nmedians of ${rounds} rounds (page-side time from the call to the bytes in an ArrayBuffer):\n${lines.join('\n')}`);
  await client.quit();
});

test('50,000 small calls through the host', { timeout: 1800000 }, async () => {
  const home = stage.newHome();
  mkdirSync(join(home, '.brivane'));
  const prices = join(home, '.brivane', 'lowestPriceFile.json');
  const contents = '{"ysb":{"A1":12.5}}';
  writeFileSync(prices, contents);
  const client = await stage.launch({ home });
  const calls = await smallCalls(client, { path: prices, contents, total: 50000 });
  assert.deepEqual(calls.wrong, []);
  console.log(`50,000 small calls (3 text reads, 1 byte read, 1 version in 5; 50 at a time): ${Math.round(calls.ms)} ms, ${(calls.ms / 50).toFixed(3)} ms per 1,000`);
  await client.quit();
});
