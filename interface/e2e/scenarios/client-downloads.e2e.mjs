// Page downloads in the real client (build/bin/brivane under WebKitWebDriver, in Xvfb): names with
// control characters saved under a safe name that keeps its extension, and downloads the host
// cannot save (a read-only download folder, a full disk) reported with their cause in Chinese.
// The full disk is a real one: a small tmpfs over ~/Downloads in a mount namespace of the client's
// own (where the system lets no user namespace be made: skipped, and failed where CI runs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bin, cannotSetUp, clientStage, until } from '../harness.mjs';

const stage = clientStage();

/** Starts a page download of `size` bytes (or `text`) named `name`; `attached`: the link is in the document. */
function download(client, name, { text = '', size = 0, attached = true } = {}) {
  return client.exec(
    (n, t, s, inDocument) => {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([s > 0 ? new Uint8Array(s) : t], { type: 'application/octet-stream' }));
      link.download = n;
      if (inDocument) document.body.appendChild(link);
      link.click();
      link.remove();
    },
    name,
    text,
    size,
    attached,
  );
}

/** The host's message boxes so far. */
const messages = (client) => client.dialogRequests().filter((r) => r.type === 'message').map((r) => r.message);

/** A program file that starts the client through `command` (words before the client's own arguments). */
function wrapped(home, name, command) {
  const file = join(home, '..', `${name}-${Date.now()}.sh`);
  writeFileSync(file, `#!/bin/sh\nexec ${command} "$@"\n`);
  chmodSync(file, 0o755);
  return file;
}

test('download names with a line break, a NUL or other control characters are saved with their extension, and nothing is said', async () => {
  const client = await stage.launch();
  await client.waitFor('.login-form');
  const folder = join(client.home, 'Downloads');
  const cases = [
    { name: '流向\n明细.xlsx', saved: '流向_明细.xlsx', text: 'a line break' },
    { name: '销量\u0000表.xlsx', saved: '销量_表.xlsx', text: 'a NUL' },
    { name: '对账\r\n单.xls', saved: '对账__单.xls', text: 'CR LF' },
    { name: '发票\u0085\u007f.csv', saved: '发票__.csv', text: 'C1 and DEL' },
    { name: '离线\n开票.xlsx', saved: '离线_开票.xlsx', text: 'a line break, from a link outside the document', attached: false },
  ];
  for (const c of cases) {
    await download(client, c.name, c);
    // One after the other: a download started while another begins may end it.
    await until(`the download of ${JSON.stringify(c.name)}`, () => existsSync(join(folder, c.saved)) && readFileSync(join(folder, c.saved), 'utf8') === c.text);
  }
  assert.deepEqual(readdirSync(folder).sort(), cases.map((c) => c.saved).sort());
  assert.deepEqual(messages(client), []);
  await client.quit();
});

test('a download into a read-only folder is reported with its cause in Chinese', async () => {
  const home = stage.newHome();
  const folder = join(home, 'Downloads');
  mkdirSync(folder, { mode: 0o555 });
  chmodSync(folder, 0o555);
  // The superuser writes anywhere: the client then runs without its capabilities, as a user does.
  const program = process.getuid() === 0 ? wrapped(home, 'no-capabilities', `setpriv --bounding-set=-all --inh-caps=-all ${bin('brivane')}`) : bin('brivane');
  const client = await stage.launch({ home, program });
  await client.waitFor('.login-form');
  await download(client, '销量表.xlsx', { text: 'x' });
  await until('the host\'s message', () => messages(client).length > 0);
  assert.deepEqual(messages(client), [`下载的文件“销量表.xlsx”未能保存：创建下载文件 ${folder}/销量表.xlsx 失败：没有写入该文件夹的权限`]);
  assert.deepEqual(readdirSync(folder), []);
  await client.quit();
});

test('a download that fills the disk is reported as 磁盘空间不足 and leaves no part of itself', async (t) => {
  const probe = spawnSync('unshare', ['--user', '--map-root-user', '--mount', 'mount', '-t', 'tmpfs', 'tmpfs', tmpdir()], { encoding: 'utf8' });
  if (probe.status !== 0) {
    cannotSetUp(t, `no mount namespace for a small disk here: ${probe.stderr.trim()}`);
    return;
  }
  const home = stage.newHome();
  const folder = join(home, 'Downloads');
  mkdirSync(folder);
  const program = wrapped(
    home,
    'small-disk',
    `unshare --user --map-root-user --mount sh -c 'mount -t tmpfs -o size=256k tmpfs "$HOME/Downloads" && exec "$0" "$@"' ${bin('brivane')}`,
  );
  const client = await stage.launch({ home, program });
  await client.waitFor('.login-form');
  await download(client, '大表.xlsx', { size: 4 * 1024 * 1024 });
  await until('the host\'s message', () => messages(client).length > 0, 60000);
  assert.deepEqual(messages(client), ['下载的文件“大表.xlsx”未能保存：磁盘空间不足']);
  // The small disk as the client sees it: nothing of the download is left there.
  assert.deepEqual(readdirSync(`/proc/${await client.pid()}/root${folder}`), []);
  await client.quit();
});
