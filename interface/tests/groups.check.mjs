// The unit tests' groups (groups.json, vite.config.ts; each group a ctest test of its own): every
// unit-test file in the folder runs in exactly one group, as vitest itself lists them. A file in no
// group would never run; a file in two would run twice.
//   node --test tests/groups.check.mjs    (the ctest test interface.vitest-groups)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const interfaceDir = join(dirname(fileURLToPath(import.meta.url)), '..');

/** Every file under tests/ that names itself a unit test, whatever vitest's patterns take. */
function testFilesOnDisk() {
  return readdirSync(join(interfaceDir, 'tests'), { recursive: true })
    .filter((path) => /\.(test|spec)\.[cm]?[jt]sx?$/.test(path))
    .map((path) => join('tests', path))
    .sort();
}

/** The files vitest runs, with the group of each: [{ file, group }] (a file in two groups twice). */
async function filesInGroups() {
  const { stdout } = await promisify(execFile)(join(interfaceDir, 'node_modules', '.bin', 'vitest'), ['list', '--filesOnly', '--json'], {
    cwd: interfaceDir,
    maxBuffer: 64 << 20,
    timeout: 300000,
  });
  return JSON.parse(stdout).map(({ file, projectName }) => ({ file: relative(interfaceDir, file), group: projectName }));
}

/** What is wrong with `listed` ([{ file, group }]) for the files `onDisk`: a text for each file in no group or in more than one. */
export function misplaced(onDisk, listed) {
  const groupsOf = new Map(onDisk.map((file) => [file, []]));
  for (const { file, group } of listed) groupsOf.set(file, [...(groupsOf.get(file) ?? []), group]);
  return [...groupsOf]
    .filter(([, groups]) => groups.length !== 1)
    .map(([file, groups]) => (groups.length === 0 ? `${file} runs in no group` : `${file} runs in ${groups.length} groups: ${groups.join(', ')}`));
}

test('a file in no group or in two is named', () => {
  const onDisk = ['tests/a.test.ts', 'tests/b.test.ts', 'tests/c.test.tsx'];
  // [what, the listing, what the check says]
  const cases = [
    ['each in one', [{ file: 'tests/a.test.ts', group: 'rest' }, { file: 'tests/b.test.ts', group: 'sheets' }, { file: 'tests/c.test.tsx', group: 'rest' }], []],
    ['one in none', [{ file: 'tests/a.test.ts', group: 'rest' }, { file: 'tests/b.test.ts', group: 'rest' }], ['tests/c.test.tsx runs in no group']],
    [
      'one in two',
      [
        { file: 'tests/a.test.ts', group: 'sheets' },
        { file: 'tests/a.test.ts', group: 'rest' },
        { file: 'tests/b.test.ts', group: 'rest' },
        { file: 'tests/c.test.tsx', group: 'rest' },
      ],
      ['tests/a.test.ts runs in 2 groups: sheets, rest'],
    ],
  ];
  for (const [what, listed, says] of cases) assert.deepEqual(misplaced(onDisk, listed), says, what);
});

test('every unit-test file runs in exactly one group', async () => {
  const onDisk = testFilesOnDisk();
  assert.ok(onDisk.length > 0, 'no unit-test file found');
  assert.deepEqual(misplaced(onDisk, await filesInGroups()), []);
});
