// The real client's self-update: the stand-in server offers a newer signed build (this program
// with a few bytes added, as 0.0.33); the dialog downloads and verifies it, installs it over the
// program file of a temporary installation and the client restarts from it. A tampered build is
// refused and the program stays as it was. What an install that ended half-way left beside the
// program goes as the client starts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after } from 'node:test';
import { bin, clientStage, processesUnder, until, windowTitles } from '../harness.mjs';

const work = mkdtempSync(join(tmpdir(), 'brivane-update-e2e-'));
after(() => rmSync(work, { recursive: true, force: true }));
const offered = join(work, 'brivane-0.0.33');
const marker = '\nbrivane-e2e-build-0.0.33\n';
copyFileSync(bin('brivane'), offered);
appendFileSync(offered, marker);

const updateEnv = { BRIVANE_UPDATE_VERSION: '0.0.33', BRIVANE_UPDATE_FILE: offered, BRIVANE_UPDATE_NOTES: '测试更新' };
const good = clientStage({ serverEnv: updateEnv });
const tampered = clientStage({ serverEnv: { ...updateEnv, BRIVANE_UPDATE_FAULT: 'tamper' } });

/** A copy of the program in a folder of the client's HOME: the installation the update replaces. */
function installation(stage) {
  const home = stage.newHome();
  const dir = join(home, 'opt', 'brivane');
  mkdirSync(dir, { recursive: true });
  const program = join(dir, 'brivane');
  copyFileSync(bin('brivane'), program);
  chmodSync(program, 0o755);
  return { home, program };
}

test('a newer signed build is downloaded, installed and started in place of this one', { timeout: 600000 }, async () => {
  const { home, program } = installation(good);
  const interrupted = join(dirname(program), '.brivane.update-4711');
  writeFileSync(interrupted, 'half a program');
  const client = await good.launch({ home, program });
  await until('the copy an interrupted install left to go', () => !existsSync(interrupted));
  await client.waitFor('.app-update', { text: 'v0.0.33' });
  await client.screenshot('client-update-1-found');
  await client.waitFor('.app-update__install', { text: '立即安装', timeout: 240000 });
  assert.ok((await client.text('.app-update')).includes('测试更新'));
  await client.screenshot('client-update-2-downloaded');
  const first = await client.pid();
  await client.click('.app-update__install');

  // The old process ends with 0 and a new one runs from the replaced program file.
  assert.equal(await client.waitExit(240000), 0);
  assert.ok(readFileSync(program).equals(readFileSync(offered)), 'the installed program is the offered build');
  const restarted = await until('the restarted client', () => processesUnder(home).find((pid) => pid !== first));
  assert.ok(readFileSync(`/proc/${restarted}/cmdline`, 'utf8').startsWith(`${program}\0`));
  await until('its window', async () => (await windowTitles(good.display)).includes('云枢匣'));
  await client.quit();
});

test('a tampered build is refused: the dialog says so, the program is unchanged', { timeout: 600000 }, async () => {
  const { home, program } = installation(tampered);
  const before = readFileSync(program);
  const client = await tampered.launch({ home, program });
  await client.waitFor('.ant-modal-confirm', { text: '新版本下载或安装失败，请稍后重试。', timeout: 240000 });
  await client.screenshot('client-update-3-tampered');
  assert.ok(readFileSync(program).equals(before));
  assert.equal(client.exited(), false);
  await client.quit();
});
