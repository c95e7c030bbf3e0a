// An .xlsx cell's stored number read a character at a time (frame/sheets/storedValues.ts): a number
// exactly where the grammar of an XML Schema double in ordinary notation takes the text whole.
import { describe, expect, it } from 'vitest';
import { storedNumber } from '../frame/sheets/storedValues';

/** The grammar, as a pattern. */
const DOUBLE = /^[ \t\n\r]*[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?[ \t\n\r]*$/;
const byGrammar = (text: string) => (DOUBLE.test(text) ? Number(text) : NaN);

describe('a stored number, read a character at a time', () => {
  it('is the grammar\'s number of every text of up to five characters of those that make or mar one, and of edges', () => {
    const units = ['0', '7', '.', 'e', 'E', '+', '-', ' ', '\t', '\n', 'x', ',', '_', '\u00a0', '٣'];
    const texts: string[] = ['', '1.5E+308', '1e309', '-0', '.5', '5.', '00012.3400', ' \r\n12\t', '1 2', 'INF', 'NaN', '0x10', '1,5', '12abc', '1.5.2', '3e', 'e3', '+.e1', '.e1', '١٢'];
    const grow = (prefix: string, left: number) => {
      texts.push(prefix);
      if (left > 0) for (const unit of units) grow(prefix + unit, left - 1);
    };
    grow('', 5);
    const wrong = texts.filter((text) => !Object.is(storedNumber(text), byGrammar(text)));
    expect({ texts: texts.length, wrong: wrong.slice(0, 5) }).toEqual({ texts: texts.length, wrong: [] });
  });
});
