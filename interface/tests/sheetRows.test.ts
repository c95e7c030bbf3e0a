// The rows a reading hands to the page as buffers: every cell reads back as it was written, texts
// that run on from one chunk of characters into the next, chunks of one byte a character and of
// two, texts shared by many cells written once, holes, numbers, booleans and nulls.
import { describe, expect, it, vi } from 'vitest';
import { CellTexts, FALSE, HOLE, NULL, NUMBER, oncePerText, RowWriter, SheetRows, TEXT, TRUE, packedBuffers } from '../frame/sheets/rows';

/** Rows of `cells` written as a reading writes them (a string as a text, `own` where it is a cell's value). */
function packed(rows: Array<Array<string | number | boolean | null | 'hole'>>, own = false) {
  const texts = new CellTexts();
  const writer = new RowWriter(0, true);
  rows.forEach((cells, r) => {
    for (const cell of cells) {
      if (cell === 'hole') writer.cell(HOLE);
      else if (typeof cell === 'string') writer.cell(TEXT, texts.text(cell, own), cell.length);
      else if (typeof cell === 'number') writer.cell(NUMBER, texts.number(cell));
      else if (cell === null) writer.cell(NULL);
      else writer.cell(cell ? TRUE : FALSE);
    }
    writer.endRow(r + 1);
  });
  return writer.finish(texts);
}

describe('the rows handed to the page', () => {
  it('read back cell by cell as they were written, holes left as holes', () => {
    const rows = new SheetRows(packed([['名称', '', 12.5, true, false, null, 'hole', 'K1'], [], ['a']]));
    expect(rows.toArray()).toEqual([['名称', '', 12.5, true, false, null, undefined, 'K1'], [], ['a']]);
    expect(6 in rows.row(0)).toBe(false);
    expect([rows.cell(0, 1), rows.cell(0, 8), rows.cell(1, 0), rows.width(0), rows.rowNumber(2)]).toEqual(['', undefined, undefined, 8, 3]);
  });

  it('a text running on from one chunk of characters into the next, in chunks of one byte a character and of two', () => {
    // A chunk holds 4,194,304 code units: the long texts cross its end, one chunk holds Chinese.
    const chunk = 4_194_304;
    const latin = 'x'.repeat(chunk - 10);
    const crossing = `${'é'.repeat(7)}${'y'.repeat(20)}`;
    const chinese = '药'.repeat(chunk);
    const surrogates = '😀\ud800a';
    const cells = [latin, crossing, chinese, surrogates, 'end'];
    const rows = packed([cells]);
    expect(rows.chunks.map((c) => c.BYTES_PER_ELEMENT)).toEqual([1, 2, 2]);
    expect(new SheetRows(rows).row(0)).toEqual(cells);
  });

  it('a long text that many cells hold as their value is written once; texts made for cells are not shared', () => {
    const value = '云南省昆明市五华区人民中路药品配送中心';
    const many = Array.from({ length: 1000 }, () => value);
    const once = packed([many], true);
    expect(once.chunks.reduce((n, c) => n + c.length, 0)).toBe(value.length);
    expect(new SheetRows(once).row(0)).toEqual(many);
    expect(packed([many]).chunks.reduce((n, c) => n + c.length, 0)).toBe(value.length * 1000);
  });

  it('are handed over as buffers of their own, none shared', () => {
    const buffers = packedBuffers(packed([['a', 1], ['b']]));
    expect(new Set(buffers).size).toBe(buffers.length);
    expect(buffers.every((b) => b instanceof ArrayBuffer)).toBe(true);
  });
  it('a long text many cells hold is made once for the page, however often its cells are read, and a page\'s cleaning of it done once', () => {
    const long = ['甲'.repeat(32_767), '乙'.repeat(32_767)];
    const rows = new SheetRows(packed(Array.from({ length: 1000 }, (_, i) => [long[i % 2], `K${i}`, `${'丙'.repeat(20)}${i}`]), true));
    const made = vi.spyOn(String, 'fromCharCode');
    const names = Array.from({ length: rows.length }, (_, r) => rows.cell(r, 0) as string);
    // (a text of 32,767 code units is made in 5 pieces of 8,190 at most; each of the two made once)
    expect(made).toHaveBeenCalledTimes(10);
    expect(names.filter((name, r) => name === long[r % 2])).toHaveLength(1000);
    made.mockClear();
    // A text each cell holds alone is made when it is read.
    expect(rows.cell(7, 2)).toBe(`${'丙'.repeat(20)}7`);
    expect(rows.cell(7, 2)).toBe(`${'丙'.repeat(20)}7`);
    expect(made).toHaveBeenCalledTimes(2);
    made.mockRestore();
    const cleaned: string[] = [];
    const clean = oncePerText((text) => {
      cleaned.push(text);
      return text.replace(/\s/g, '');
    });
    expect(names.map(clean).every((name, r) => name === long[r % 2])).toBe(true);
    expect([clean(' a '), clean(' a ')]).toEqual(['a', 'a']);
    expect(cleaned).toEqual([long[0], long[1], ' a ', ' a ']);
  });
});
