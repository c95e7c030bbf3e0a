// The spreadsheet library's UTF-8 decoding as the window's build makes it: the same text as the
// library's own decoder for every input (malformed UTF-8 included), as flat strings.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import { CHARACTERWISE_UTF8READ, withBlockwiseUtf8 } from '../frame/sheets/xlsxStrings';

const library = readFileSync(createRequire(import.meta.url).resolve('@e965/xlsx').replace(/xlsx\.js$/, 'xlsx.mjs'), 'utf8');

/** The function utf8reada as written in `source`. */
function decoderOf(source: string): (binary: string) => string {
  const start = source.indexOf('function utf8reada(');
  const end = source.indexOf('\n}\n', start) + 2;
  return new Function(`${source.slice(start, end)}; return utf8reada;`)() as (binary: string) => string;
}

/** A text's UTF-8 bytes as a binary string (one character per byte), as the library hands them over. */
const binaryOf = (bytes: Iterable<number>) => String.fromCharCode(...bytes);
const utf8 = (text: string) => binaryOf(new TextEncoder().encode(text));

describe('the spreadsheet library built for the window', () => {
  const characterwise = decoderOf(library);
  const blockwise = decoderOf(withBlockwiseUtf8(library));

  it('decodes as the library does', () => {
    let seed = 2026;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    const cases: [string, string][] = [
      ['empty', ''],
      ['ASCII', utf8('<t>K000001</t>')],
      ['Chinese', utf8('<t xml:space="preserve">第1村卫生室 月结</t>')],
      ['four-byte characters', utf8('药品😀配送𠀀')],
      ['two-byte characters', utf8('café ü ©')],
      ['a sequence cut at the end', utf8('名称').slice(0, 4)],
      ['lone continuation bytes', binaryOf([0x80, 0x41, 0xbf, 0xfe, 0xff])],
      ['a four-byte lead at the end', binaryOf([0x41, 0xf0, 0x9f])],
      ['more than one block of characters', utf8('云南省昆明市五华区人民中路药品配送中心'.repeat(1200) + 'a'.repeat(9000))],
      ['random bytes', binaryOf(Array.from({ length: 50000 }, () => Math.floor(random() * 256)))],
    ];
    for (const [name, input] of cases) expect(blockwise(input), name).toBe(characterwise(input));
    expect(blockwise(utf8('第1村卫生室'))).toBe('第1村卫生室');
  });

  it('refuses to build a library whose decoder is written otherwise', () => {
    expect(library).toContain(CHARACTERWISE_UTF8READ);
    expect(withBlockwiseUtf8(library)).not.toContain(CHARACTERWISE_UTF8READ);
    expect(() => withBlockwiseUtf8(library.replace(CHARACTERWISE_UTF8READ, 'function utf8reada(orig) { return orig; }'))).toThrow(/utf8reada/);
  });
});
