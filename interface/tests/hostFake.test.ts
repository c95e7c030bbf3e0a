import { describe, expect, it } from 'vitest';
import { createFakeHostBridge } from '../frame/host-fake.js';
import refusalTable from '../../tests/shell/refusal_cases.json';

const home = '/home/tester';
const expand = <T>(value: T): T => JSON.parse(JSON.stringify(value).replaceAll('$HOME', home));

async function outcome(promise: Promise<unknown>): Promise<{ ok: boolean; error?: string }> {
  try {
    await promise;
    return { ok: true };
  } catch (e) {
    return { ok: false, error: (e as Error).message };
  }
}

interface Setup {
  dirs?: string[];
  files?: Record<string, string>;
  bigFiles?: Record<string, number>;
  fifos?: string[];
  links?: Record<string, string>;
}

interface TableCase {
  call: string;
  args: Record<string, unknown>;
  picked?: string[];
  setup?: Setup;
  afterPick?: { moves?: Record<string, string>; removes?: string[]; files?: Record<string, string>; links?: Record<string, string> };
  refusal: string | null;
}

/** Every folder on the way to `path` below the home directory, as the host's file system has them. */
function foldersTo(path: string): string[] {
  const out: string[] = [];
  for (let at = path.slice(0, path.lastIndexOf('/')); at.length > home.length; at = at.slice(0, at.lastIndexOf('/'))) out.push(at);
  return out;
}

/** A fake whose file system is a case's own home. */
function fakeOf(setup: Setup) {
  const files: Record<string, string | Uint8Array> = { ...setup.files };
  for (const [path, size] of Object.entries(setup.bigFiles ?? {})) files[path] = new Uint8Array(size);
  const dirs = (setup.dirs ?? []).flatMap((d) => [d, ...foldersTo(d)]);
  return createFakeHostBridge({ home, files, dirs, links: setup.links, specials: Object.fromEntries((setup.fifos ?? []).map((f) => [f, 'fifo'])) });
}

/** Moves a folder with everything in it. */
function move(host: ReturnType<typeof createFakeHostBridge>, from: string, to: string) {
  const moved = (p: string) => (p === from || p.startsWith(`${from}/`) ? to + p.slice(from.length) : p);
  for (const [path, content] of [...host.files]) {
    host.files.delete(path);
    host.files.set(moved(path), content);
  }
  for (const dir of [...host.dirs]) {
    host.dirs.delete(dir);
    host.dirs.add(moved(dir));
  }
}

describe('the host fake refuses what the host refuses', () => {
  it('passes and refuses the calls of the shared table with the host texts', async () => {
    const logs = `${home}/.brivane/auto_playwright/logs`;
    const shared = createFakeHostBridge({
      home,
      files: { [`${logs}/a.log`]: 'log', [`${home}/Desktop/订单.xlsx`]: 'PK' },
      dirs: [`${home}/.brivane`, `${home}/.brivane/auto_playwright`, logs, `${home}/Desktop`],
    });
    let picks: string[] = [];
    for (const c of expand(refusalTable.cases as TableCase[])) {
      const host = c.setup ? fakeOf(c.setup) : shared;
      host.handlers['plugin:dialog|open'] = () => picks;
      if (c.picked) {
        picks = c.picked;
        await host.invoke('plugin:dialog|open', { multiple: true });
      }
      for (const [from, to] of Object.entries(c.afterPick?.moves ?? {})) move(host, from, to);
      for (const path of c.afterPick?.removes ?? []) host.removeFile(path);
      for (const [path, content] of Object.entries(c.afterPick?.files ?? {})) host.files.set(path, content);
      for (const [path, target] of Object.entries(c.afterPick?.links ?? {})) host.links.set(path, target);
      const before = host.refused.length;
      const got = await outcome(host.invoke(`plugin:${c.call}`, c.args));
      const label = `${c.call} ${JSON.stringify(c.args)}`;
      if (c.refusal === null) {
        expect(host.refused.length, label).toBe(before);
        expect(got.error ?? '', label).not.toMatch(/^(不允许|路径|读取文件 .* 失败：(这是|文件大小))/);
      } else if (c.call.startsWith('fs|') && !/^(不允许|路径|缺少参数|参数 `)/.test(c.refusal)) {
        // What the file is (a FIFO, too long): the operation's own failure, not a refusal.
        expect(got, label).toEqual({ ok: false, error: c.refusal });
      } else {
        expect(got, label).toEqual({ ok: false, error: c.refusal });
        expect(host.refused.slice(before).map((r) => r.error), label).toEqual([c.refusal]);
      }
    }
  });

  it('a refused call never reaches its handler; the handler gets the normalised path', async () => {
    const seen: string[] = [];
    const host = createFakeHostBridge({
      home,
      handlers: { 'plugin:fs|read_text_file': (a) => (seen.push(a.path), 'x') },
    });
    await expect(host.invoke('plugin:fs|read_text_file', { path: `${home}/.bashrc` })).rejects.toThrow(`不允许访问该路径：${home}/.bashrc`);
    expect(await host.invoke('plugin:fs|read_text_file', { path: `${home}//.brivane/./lowestPriceFile.json` })).toBe('x');
    expect(seen).toEqual([`${home}/.brivane/lowestPriceFile.json`]);
  });

  it('files dropped on the window become readable, not writable; files dragged over do not', async () => {
    const sheet = `${home}/Desktop/流向.xlsx`;
    const other = `${home}/Desktop/其他.xlsx`;
    const host = createFakeHostBridge({ home, files: { [sheet]: 'PK', [other]: 'PK' }, dirs: [`${home}/Desktop`] });
    host.emit('window:drag-drop', { type: 'enter', paths: [other], position: { x: 1, y: 1 } });
    await expect(host.invoke('plugin:fs|read_text_file', { path: other })).rejects.toThrow('不允许访问该路径');
    host.emit('window:drag-drop', { type: 'drop', paths: [sheet], position: { x: 1, y: 1 } });
    expect(await host.invoke('plugin:fs|read_text_file', { path: sheet })).toBe('PK');
    await expect(host.invoke('plugin:fs|write_text_file', { path: sheet, contents: '' })).rejects.toThrow('不允许访问该路径');
    expect([...host.picked]).toEqual([sheet]);
  });

  it('reads files as bytes, answers the dialog with what the test set, and drops or drags files through the helpers', async () => {
    const sheet = `${home}/Desktop/对账.xlsx`;
    const text = `${home}/Desktop/说明.txt`;
    const dragged = `${home}/Desktop/拖过.xlsx`;
    const host = createFakeHostBridge({ home, files: { [sheet]: new Uint8Array([0x50, 0x4b, 0, 255]), [text]: '中文' }, dirs: [`${home}/Desktop`] });
    host.putFile(dragged, [1]);
    const events: unknown[] = [];
    await host.listen('window:drag-drop', (e) => events.push(e));
    await expect(host.invoke('plugin:fs|read_file', { path: sheet })).rejects.toThrow(`不允许访问该路径：${sheet}`);
    expect(await host.invoke('plugin:dialog|open', {})).toBeNull();
    host.dialogAnswer = text;
    expect(await host.invoke('plugin:dialog|open', { title: '选择 Excel 文件' })).toBe(text);
    expect(await host.invoke('plugin:fs|read_file', { path: text })).toEqual(new Uint8Array([0xe4, 0xb8, 0xad, 0xe6, 0x96, 0x87]));
    host.dragAway([dragged], { x: 5, y: 6 });
    host.dropFiles([sheet], { x: 10, y: 20 });
    expect(await host.invoke('plugin:fs|read_file', { path: sheet })).toEqual(new Uint8Array([0x50, 0x4b, 0, 255]));
    expect(await host.invoke('plugin:fs|stat', { path: sheet })).toMatchObject({ size: 4, isFile: true });
    await expect(host.invoke('plugin:fs|read_file', { path: dragged })).rejects.toThrow('不允许访问该路径');
    expect(events).toEqual([
      { type: 'enter', paths: [dragged], position: { x: 5, y: 6 } },
      { type: 'leave' },
      { type: 'enter', paths: [sheet], position: { x: 10, y: 20 } },
      { type: 'over', position: { x: 10, y: 20 } },
      { type: 'drop', paths: [sheet], position: { x: 10, y: 20 } },
    ]);
  });
});
