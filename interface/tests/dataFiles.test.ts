import { beforeEach, describe, expect, it } from 'vitest';
import { setHostBridge } from '../frame/host';
import { createFakeHostBridge, type FakeHostBridge } from '../frame/host-fake.js';
import { initJsonFile, lowestPriceFileName, readJsonFile, saveJsonFile, updateJsonFileEntry } from '../frame/dataFiles';
import { feedbackSpies } from './helpers';

const home = '/home/tester';
const file = `${home}/.brivane/${lowestPriceFileName}`;
let host: FakeHostBridge;

function withHost(files: Record<string, string> = {}, dirs: string[] = []) {
  host = createFakeHostBridge({ home, files, dirs });
  setHostBridge(host);
}

beforeEach(() => withHost());

describe('local data files', () => {
  it("saveJsonFile creates the directory, then writes two-space JSON by the file's own name", async () => {
    expect(await saveJsonFile(lowestPriceFileName, { a: 1 })).toBe(true);
    expect(host.files.get(file)).toBe('{\n  "a": 1\n}');
    expect([...host.files.keys()]).toEqual([file]);
    // One whole-file write, which the host makes safe; nothing the page grant refuses.
    const writes = host.calls.filter((c) => c.name === 'plugin:fs|write_text_file' || c.name === 'plugin:fs|rename');
    expect(writes).toEqual([{ name: 'plugin:fs|write_text_file', args: { path: file, contents: '{\n  "a": 1\n}' } }]);
    expect(host.refused).toEqual([]);
  });

  it('initJsonFile leaves an existing file alone', async () => {
    withHost({ [file]: '{"ysb":{}}' }, [`${home}/.brivane`]);
    await initJsonFile(lowestPriceFileName, {});
    expect(host.files.get(file)).toBe('{"ysb":{}}');
  });

  it('updateJsonFileEntry on a missing file reports the read once and writes just the entry', async () => {
    const { error } = feedbackSpies();
    await updateJsonFileEntry(lowestPriceFileName, 'ysb', 'P1', { id: 'P1', lowestPrice: 9.5 });
    expect(error.mock.calls.map((c) => (c[0] as { message: string }).message)).toEqual(['数据读取失败']);
    expect(host.files.get(file)).toBe('{\n  "ysb": {\n    "P1": {\n      "id": "P1",\n      "lowestPrice": 9.5\n    }\n  }\n}');
  });

  it.each([
    ['invalid JSON', '{"ysb": {"P0": '],
    ['a list', '[1,2]'],
  ])('a file holding %s is never rewritten by an update', async (_n, content) => {
    withHost({ [file]: content }, [`${home}/.brivane`]);
    const { error } = feedbackSpies();
    await updateJsonFileEntry(lowestPriceFileName, 'ysb', 'P1', { id: 'P1', lowestPrice: 1 });
    expect(host.files.get(file)).toBe(content);
    expect(error.mock.calls.map((c) => (c[0] as { message: string }).message)).toContain('数据更新失败');
  });

  it('an unreadable file (host error) is not rewritten either', async () => {
    withHost({ [file]: '{"ysb":{"P0":{"id":"P0","lowestPrice":3}}}' }, [`${home}/.brivane`]);
    host.handlers['plugin:fs|read_text_file'] = () => {
      throw new Error('Permission denied (os error 13)');
    };
    feedbackSpies();
    await updateJsonFileEntry(lowestPriceFileName, 'ysb', 'P1', { id: 'P1', lowestPrice: 1 });
    expect(JSON.parse(host.files.get(file)!)).toEqual({ ysb: { P0: { id: 'P0', lowestPrice: 3 } } });
  });

  it('overlapping updates keep every entry', async () => {
    withHost({ [file]: '{}' }, [`${home}/.brivane`]);
    await Promise.all(
      ['P1', 'P2', 'P3'].map((p, i) => updateJsonFileEntry(lowestPriceFileName, i === 2 ? 'yyc' : 'ysb', p, { id: p, lowestPrice: i })),
    );
    expect(JSON.parse(host.files.get(file)!)).toEqual({
      ysb: { P1: { id: 'P1', lowestPrice: 0 }, P2: { id: 'P2', lowestPrice: 1 } },
      yyc: { P3: { id: 'P3', lowestPrice: 2 } },
    });
  });

  it('outside the desktop host reads and saves report and do not throw', async () => {
    setHostBridge(null);
    const { error } = feedbackSpies();
    expect(await readJsonFile(lowestPriceFileName)).toBeNull();
    expect(await saveJsonFile(lowestPriceFileName, {})).toBe(false);
    expect(error.mock.calls.map((c) => (c[0] as { message: string }).message)).toEqual(['数据读取失败', '数据保存失败']);
  });
});
