// Spreadsheet files made from a table of constructs, read by the pages' reader under a fixed memory
// budget: every part of an .xlsx file and every record of an .xls file that reaches the spreadsheet
// library, its counts and lengths pushed to the extremes (0, 1, the bound, the bound + 1,
// 2^31 − 1, 2^32 − 1: a count or length that a file within the bounds cannot hold is stated where the
// format states it, and made as large as the bounds allow), and the hostile files found before. Each
// file is read in a Node worker of its own whose heap is bounded (the reader built as the window's
// build makes it), as each page that reads it does, one reading after the other; each reading must end
// in a read or a refusal with its message, within the budget and the reader's own time limit.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Worker } from 'node:worker_threads';
import * as XLSX from '@e965/xlsx';
import { xlsxStrings } from '../frame/sheets/xlsxStrings';
import { defaultSpreadsheetLimits } from '../frame/sheets/limits';
import type { BudgetAnswer } from './spreadsheetBudget.worker';
import * as hostile from './hostileSheets.mjs';
import { buildReaderWorker } from './readerBundle.mjs';
import { pages as sheetRequests } from './sheets';

const MiB = 1024 * 1024;
/** The heap a reading may use (the largest sheets accepted use about two thirds of it). */
const BUDGET_MB = 1024;
const limits = defaultSpreadsheetLimits;

/** Counts and lengths at the extremes, about a bound. */
const around = (bound: number) => [0, 1, bound, bound + 1, 2 ** 31 - 1, 2 ** 32 - 1];
/** A count or length that a file can hold within the bounds: the largest that fits in `room` bytes at `each` (a text's bytes, or a number of bytes) a piece. */
const fit = (n: number, room: number, each: string | number) => Math.min(n, Math.floor(room / (typeof each === 'string' ? Buffer.byteLength(each) : each)));

// ---- the parts of an .xlsx file ----

const { headerRow, xlsxOfParts, repeatedStream, stylesWith } = hostile;
const inline = (ref: string, text: string) => `<c r="${ref}" t="inlineStr"><is><t>${text}</t></is></c>`;
const demand = `<row r="2">${inline('A2', '甲村卫生室')}${inline('B2', 'K1')}<c r="C2"><v>10</v></c></row>`;
const NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';

/** A part whose middle repeats `times` times (as raw deflate, taking little room however large). */
const repeated = (head: string, middle: string, times: number, tail: string) => repeatedStream(head, middle, times, tail) as { data: Buffer; size: number };
/** A text of `n` characters, as raw deflate. */
const long = (head: string, n: number, tail: string, unit = 'x') => {
  const block = unit.repeat(64 * 1024);
  return repeated(head + unit.repeat(n % block.length), block, Math.floor(n / block.length), tail);
};
const sheetOf = (rows: string) => `<?xml version="1.0" encoding="UTF-8"?><worksheet ${NS}><sheetData>${headerRow}${rows}</sheetData></worksheet>`;
const workbookWith = (sheets: string, extra = '') => `<workbook ${NS}>${extra}<sheets>${sheets}</sheets></workbook>`;
const OTHER_PART = limits.maxOtherPartBytes - 4096;
const SHEET_ROOM = 48 * MiB;

type Expected = 'read' | 'error' | RegExp;
interface Case {
  name: string;
  make: () => Uint8Array | Buffer;
  /** The outcome on every page (or on each page where a function of it). */
  expected: Expected | ((page: string) => Expected);
  /** Pages to read it on (all four by default). */
  on?: string[];
}

const cellsBound = /超过 2,000,000 个的上限/;
const rowsBound = /超过 200,000 行的上限/;
const textBound = /个字符，超过 32,767 个字符的上限，已拒绝读取$/;
const nameBound = /^Excel 工作表名称“.*”有 [\d,]+ 个字符，超过 31 个字符的上限，已拒绝读取$/;
const damaged = /^Excel 文件已损坏：/;
const partBound = /解压后约 [\d.]+ (GiB|MiB|KiB)，超过 (32|64) MiB 的上限/;

const xlsxCases: Case[] = [
  // content types
  ...[0, 1, 10_000, 2 ** 31 - 1].map((n) => ({
    name: `content types: ${n.toLocaleString('en-US')} more overrides`,
    make: () => {
      const each = '<Override PartName="/xl/x.xml" ContentType="application/x-other"/>';
      const ct = repeated('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>', each, fit(n, OTHER_PART, each), '</Types>');
      return hostile.zipOf([{ name: '[Content_Types].xml', ...ct }, ...partsOf(demand).slice(1)]);
    },
    expected: 'read' as Expected,
  })),
  ...around(255).map((n) => ({
    name: `content types: the workbook's part name of ${n.toLocaleString('en-US')} characters`,
    make: () => {
      const name = `/xl/${'w'.repeat(fit(n, OTHER_PART, 1))}.xml`;
      const ct = `<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override PartName="${name}" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>`;
      return hostile.zipOf([{ name: '[Content_Types].xml', text: ct }, ...partsOf(demand).slice(1)]);
    },
    // no such part: the library finds no workbook
    expected: 'error' as Expected,
  })),
  // the workbook
  ...[0, 1, 255, 256, 2 ** 31 - 1, 2 ** 32 - 1].map((n) => ({
    name: `workbook: ${n.toLocaleString('en-US')} sheets`,
    make: () => {
      const each = '<sheet name="s" sheetId="2" r:id="rId1"/>';
      const count = fit(n, OTHER_PART, each);
      return xlsxOfParts({ sheet: demand, workbook: count === 0 ? workbookWith('') : repeated(`<workbook ${NS}><sheets>`, each, count, '</sheets></workbook>') });
    },
    expected: 'read' as Expected,
  })),
  ...around(31).map((n) => ({
    name: `workbook: a sheet name of ${n.toLocaleString('en-US')} characters`,
    make: () => xlsxOfParts({ sheet: demand, workbook: long(`<workbook ${NS}><sheets><sheet name="`, fit(n, OTHER_PART, '名'), '" sheetId="1" r:id="rId1"/></sheets></workbook>', '名') }),
    expected: (n > 31 ? nameBound : 'read') as Expected,
  })),
  ...[1, 2 ** 31 - 1].map((n) => ({
    name: `workbook: ${n.toLocaleString('en-US')} defined names`,
    make: () => {
      const each = '<definedName name="x">数据!$A$1:$XFD$1048576</definedName>';
      return xlsxOfParts({ sheet: demand, workbook: repeated(`<workbook ${NS}><sheets><sheet name="数据" sheetId="1" r:id="rId1"/></sheets><definedNames>`, each, fit(n, OTHER_PART, each), '</definedNames></workbook>') });
    },
    expected: 'read' as Expected,
  })),
  // the workbook's relationships
  ...[0, 1, 2 ** 31 - 1].map((n) => ({
    name: `relationships: ${n.toLocaleString('en-US')} more`,
    make: () => {
      const each = '<Relationship Id="rIdX" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet9.xml"/>';
      const rels = repeated(
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>',
        each,
        fit(n, OTHER_PART, each),
        '</Relationships>',
      );
      return hostile.zipOf(partsOf(demand).map((p) => (p.name === 'xl/_rels/workbook.xml.rels' ? { name: p.name, ...rels } : p)));
    },
    expected: 'read' as Expected,
  })),
  ...around(255).map((n) => ({
    name: `relationships: the sheet's target of ${n.toLocaleString('en-US')} characters`,
    make: () => {
      const rels = long('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="', fit(n, OTHER_PART, 1), '"/></Relationships>', 't');
      return hostile.zipOf(partsOf(demand).map((p) => (p.name === 'xl/_rels/workbook.xml.rels' ? { name: p.name, ...rels } : p)));
    },
    // no such part: the first sheet is not found (not read as an empty sheet)
    expected: /^Excel 文件已损坏：找不到工作表“数据”的内容/ as Expected,
  })),
  // the sheet: rows
  ...[0, 1, 199_999, 200_000].map((n) => ({
    name: `sheet: ${n.toLocaleString('en-US')} rows without numbers after the title row`,
    make: () => xlsxOfParts({ sheet: repeated(sheetOf('').replace('</sheetData></worksheet>', ''), '<row><c><v>1</v></c></row>', n, '</sheetData></worksheet>') }),
    expected: (n + 1 > 200_000 ? rowsBound : 'read') as Expected,
  })),
  ...around(200_000).map((n) => ({
    name: `sheet: a row numbered ${n.toLocaleString('en-US')}`,
    make: () => xlsxOfParts({ sheet: sheetOf(`<row r="${n}"><c t="inlineStr"><is><t>远</t></is></c></row>`) }),
    expected: (n <= 1 ? damaged : n > 200_000 ? rowsBound : 'read') as Expected,
  })),
  // the sheet: cells
  ...around(16_384).map((n) => ({
    name: `sheet: ${n.toLocaleString('en-US')} cells in a row`,
    make: () => {
      const count = fit(n, SHEET_ROOM, 16);
      const column = (c: number) => XLSX.utils.encode_col(c);
      let cells = '';
      for (let c = 0; c < Math.min(count, 16_385); c++) cells += `<c r="${column(c)}2"><v>${c}</v></c>`;
      // beyond the last column, cells without an address of their own
      return xlsxOfParts({ sheet: repeated(sheetOf('').replace('</sheetData></worksheet>', `<row r="2">${cells}`), '<c><v>1</v></c>', Math.max(0, count - 16_385), '</row></sheetData></worksheet>') });
    },
    expected: (n > 2_000_000 ? cellsBound : n > 16_384 ? /在工作表的最后一列（XFD）之后/ : 'read') as Expected,
  })),
  ...[2_000_000, 2_000_001].map((n) => ({
    name: `sheet: ${n.toLocaleString('en-US')} cells, the title row's among them`,
    make: () => {
      const row = (r: number) => `<row r="${r}">${Array.from({ length: 20 }, (_, c) => `<c r="${String.fromCharCode(65 + c)}${r}"><v>${c}</v></c>`).join('')}</row>`;
      const below = n - 9;
      const rows = Array.from({ length: Math.ceil(below / 20) }, (_, i) => row(i + 2));
      if (below % 20) rows[rows.length - 1] = `<row r="${rows.length + 1}">${'<c><v>1</v></c>'.repeat(below % 20)}</row>`;
      const text = sheetOf(rows.join(''));
      return xlsxOfParts({ sheet: { data: deflate(text), size: Buffer.byteLength(text) } });
    },
    expected: (n > 2_000_000 ? cellsBound : 'read') as Expected,
    on: ['线下发票'],
  })),
  ...['A2147483647', 'A4294967295', 'XFD2', 'XFE2', 'A0', 'ZZZZZZZ2', `A${'9'.repeat(400)}`, ''].map((ref) => ({
    name: `sheet: a cell addressed "${ref.slice(0, 20)}" in row 2`,
    make: () => xlsxOfParts({ sheet: sheetOf(`<row r="2"><c r="${ref}"><v>1</v></c></row>`) }),
    expected: (ref === 'XFD2' ? 'read' : damaged) as Expected,
  })),
  ...around(2).map((n) => ({
    name: `sheet: a cell of format number ${n.toLocaleString('en-US')} (the styles have 2)`,
    make: () => xlsxOfParts({ sheet: sheetOf(`<row r="2"><c r="A2" s="${n}"><v>45356</v></c></row>`), styles: stylesWith([{ id: 14, code: 'yyyy-mm-dd' }]) }),
    expected: 'read' as Expected,
  })),
  ...['n', 's', 'str', 'inlineStr', 'b', 'e', 'd', 'x'].map((t) => ({
    name: `sheet: a cell of type "${t}" holding "#N/A"`,
    make: () => xlsxOfParts({ sheet: sheetOf(`<row r="2"><c r="A2" t="${t}"><v>#N/A</v></c></row>`) }),
    // a shared string numbered "#N/A" is none (the library fails on the sheet); a type it does not know fails its rows; a
    // number or a date that is none is refused, its cell named
    expected: (t === 's'
      ? 'error'
      : t === 'x'
        ? (page: string) => (page === '线下开票（旧版）' ? 'error' : 'read')
        : t === 'n' || t === 'd'
          ? /^Excel 文件已损坏：单元格 A2 存的数值超出了 Excel 的数值范围或不是数字，已拒绝读取$/
          : 'read') as Expected | ((page: string) => Expected),
  })),
  // (a stored number is an XML Schema double written whole, a date a day of the calendar: any other refused, its cell named)
  ...[
    ...['12', ' 12 ', '+1.5E+3', '.5', '1e308'].map((v) => ['n', v, true] as const),
    ...['1,5', '12abc', '0x10', '1_000', '1.5.2', '3e'].map((v) => ['n', v, false] as const),
    ...['2024-02-29', '2024-01-15T13:30:00', '2024-01-15T00:00:00.000Z', '13:30:00'].map((v) => ['d', v, true] as const),
    ...['2024-13-45', '2024-02-30', '9999-99-99T99:99:99', ''].map((v) => ['d', v, false] as const),
  ].map(([t, v, number]) => ({
    name: `sheet: a cell of type "${t}" holding "${v}"`,
    make: () => xlsxOfParts({ sheet: sheetOf(`<row r="2"><c r="A2" t="${t}"><v>${v}</v></c></row>`) }),
    expected: (number ? 'read' : /^Excel 文件已损坏：单元格 A2 存的数值超出了 Excel 的数值范围或不是数字，已拒绝读取$/) as Expected,
  })),
  ...around(32_767).map((n) => ({
    name: `sheet: a cell's text of ${n.toLocaleString('en-US')} characters`,
    make: () => xlsxOfParts({ sheet: long(sheetOf('').replace('</sheetData></worksheet>', '<row r="2"><c r="A2" t="str"><v>'), fit(n, SHEET_ROOM, 3), '</v></c></row></sheetData></worksheet>', '药') }),
    expected: (n > 32_767 ? textBound : 'read') as Expected,
  })),
  ...[0, 1, 2 ** 31 - 1, 2 ** 32 - 1].map((n) => ({
    name: `sheet: a shared string numbered ${n.toLocaleString('en-US')} (the table has 1)`,
    make: () => xlsxOfParts({ sheet: sheetOf(`<row r="2"><c r="A2" t="s"><v>${n}</v></c></row>`), strings: `<sst ${NS} count="1" uniqueCount="1"><si><t>甲</t></si></sst>` }),
    // (the library reads the string after the last as empty)
    expected: (n <= 1 ? 'read' : 'error') as Expected,
  })),
  ...around(8192).map((n) => ({
    name: `sheet: a formula of ${n.toLocaleString('en-US')} characters, and one as an array`,
    make: () =>
      xlsxOfParts({
        sheet: long(
          sheetOf('').replace('</sheetData></worksheet>', `<row r="2"><c r="A2"><f t="array" ref="A2:XFD1048576">SUM(1)</f><v>1</v></c><c r="B2"><f>`),
          fit(n, SHEET_ROOM, 1),
          '</f><v>2</v></c></row></sheetData></worksheet>',
          '1',
        ),
      }),
    expected: 'read' as Expected,
  })),
  ...[1, 32_767, 32_768, 1_000_000].map((n) => ({
    name: `sheet: ${n.toLocaleString('en-US')} runs of rich text in a cell`,
    make: () => xlsxOfParts({ sheet: repeated(sheetOf('').replace('</sheetData></worksheet>', '<row r="2"><c r="A2" t="inlineStr"><is>'), '<r><rPr><b/></rPr><t>甲</t></r>', n, '</is></c></row></sheetData></worksheet>') }),
    expected: (n > 32_767 ? textBound : 'read') as Expected,
  })),
  ...[1, 2 ** 31 - 1].map((n) => ({
    name: `sheet: ${n.toLocaleString('en-US')} merged ranges, hyperlinks, column settings and conditional formats over the whole grid`,
    make: () => {
      const each = '<mergeCell ref="A1:XFD1048576"/><hyperlink ref="A1:XFD1048576" location="A1"/><col min="1" max="16384" width="9"/><conditionalFormatting sqref="A1:XFD1048576"><cfRule type="expression" priority="1"><formula>1</formula></cfRule></conditionalFormatting>';
      return xlsxOfParts({ sheet: repeated(sheetOf(demand).replace('</worksheet>', ''), each, fit(n, SHEET_ROOM, each), '</worksheet>') });
    },
    expected: 'read' as Expected,
  })),
  ...['A1:A4294967295', 'A1:XFD1048576', 'XFE1:A1', 'A0:B0'].map((ref) => ({
    name: `sheet: a used range stated as ${ref}`,
    make: () => xlsxOfParts({ sheet: sheetOf(demand).replace('<sheetData>', `<dimension ref="${ref}"/><sheetData>`) }),
    expected: 'read' as Expected,
  })),
  // the shared strings
  ...[0, 1, 2_000_000, 2_000_001].map((n) => ({
    name: `shared strings: ${n.toLocaleString('en-US')} texts`,
    make: () => xlsxOfParts({ sheet: sheetOf(demand), strings: repeated(`<sst ${NS}>`, '<si><t>甲</t></si>', n, '</sst>') }),
    expected: (n > 2_000_000 ? cellsBound : 'read') as Expected,
    on: ['线下发票'],
  })),
  ...around(32_767).map((n) => ({
    name: `shared strings: a text of ${n.toLocaleString('en-US')} characters used by a cell`,
    make: () => xlsxOfParts({ sheet: sheetOf('<row r="2"><c r="A2" t="s"><v>0</v></c></row>'), strings: long(`<sst ${NS}><si><t>`, fit(n, SHEET_ROOM, 3), '</t></si></sst>', '药') }),
    expected: (n > 32_767 ? textBound : 'read') as Expected,
  })),
  ...[2 ** 31 - 1, 2 ** 32 - 1].map((n) => ({
    name: `shared strings: a table claiming ${n.toLocaleString('en-US')} texts, with 1,000,000 runs in one and 1,000,000 phonetic runs`,
    make: () => xlsxOfParts({ sheet: sheetOf('<row r="2"><c r="A2" t="s"><v>0</v></c></row>'), strings: repeated(`<sst ${NS} count="${n}" uniqueCount="${n}"><si>`, '<r><t>甲</t></r><rPh sb="0" eb="1"><t>jia</t></rPh>', 1_000_000, '</si></sst>') }),
    // the text of the million runs is too long for a cell
    expected: textBound,
  })),
  // the styles
  ...around(255).map((n) => ({
    name: `styles: a number format of ${n.toLocaleString('en-US')} characters used by 200 cells`,
    make: () => hostile.longFormatXlsx(Math.max(0, fit(n, OTHER_PART, 1) - 3), 200),
    expected: 'read' as Expected,
  })),
  ...[0, 1, 163, 164, 392, 2 ** 31 - 1, 2 ** 32 - 1].map((id) => ({
    name: `styles: a number format numbered ${id.toLocaleString('en-US')}`,
    make: () => xlsxOfParts({ sheet: sheetOf('<row r="2"><c r="A2" s="1"><v>45356.5</v></c></row>'), styles: stylesWith([{ id, code: 'yyyy-mm-dd hh:mm' }]) }),
    expected: 'read' as Expected,
  })),
  ...[1, 250, 2 ** 31 - 1].map((n) => ({
    name: `styles: ${n.toLocaleString('en-US')} number formats, cell formats, fonts, fills and borders`,
    make: () => {
      const each = '<numFmt numFmtId="164" formatCode="0.00"/><xf numFmtId="164"/><font><b/></font><fill><patternFill patternType="solid"/></fill><border><left/></border>';
      return xlsxOfParts({ sheet: sheetOf('<row r="2"><c r="A2" s="3"><v>1</v></c></row>'), styles: repeated('<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts>', each, fit(n, OTHER_PART, each), '</numFmts></styleSheet>') });
    },
    expected: 'read' as Expected,
  })),
];

// ---- part names that the library's look-ups take for one another ----

const payloads = { hyperlink: 'a hyperlink over the whole grid', misplaced: 'a cell A199999 in row 3', farRow: 'a row numbered 250,000' } as const;
const partNameCases: Case[] = hostile.partNameVariants.flatMap((variant: { name: string; found: boolean | string }) =>
  (Object.keys(payloads) as Array<keyof typeof payloads>).map((payload) => ({
    name: `part names: ${variant.name}; ${payloads[payload]}`,
    make: () => hostile.xlsxNamedAs(variant, hostile.sheetPayloads[payload]),
    expected: (variant.found === 'twice'
      ? /出现了不止一次/
      : variant.found === 'styles'
        ? 'error'
        : variant.found === false
          ? /^Excel 文件已损坏：找不到工作表“数据”的内容/
          : payload === 'hyperlink'
            ? 'read'
            : payload === 'misplaced'
              ? /不在这一行/
              : rowsBound) as Expected,
    // (the part names are the same to every page)
    on: ['线下发票'],
  })),
);

const deflate = (text: string): Buffer => hostile.deflateText(text);

/** The parts of a plain .xlsx file of the title row and `rows`, as entries of an archive (its content types first). */
const partsOf = (rows: string) => hostile.xlsxEntries({ sheet: sheetOf(rows) }) as Array<{ name: string; text?: string; data?: Buffer; size?: number }>;

// ---- the records of an .xls file ----

const { biffRecord, beforeEnd, demandsSheet, xlsOf, afterLast, formatRecord, labelRecord, numberRecord } = hostile;
const plainXls = () => xlsOf(demandsSheet());
const u16 = (n: number) => {
  const b = Buffer.alloc(2);
  b.writeUInt16LE(n & 0xffff);
  return b;
};
const u32 = (n: number) => {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(n >>> 0);
  return b;
};
const records = (record: Buffer, n: number) => Buffer.concat(Array.from({ length: n }, () => record));
// (the compound file adds about one part in a hundred)
const XLS_ROOM = Math.floor(limits.maxXlsBytes / 1.02) - 256 * 1024;

// ---- every formula token that carries extra data, its counts at the extremes ----

const bytes = (...xs: number[]) => Buffer.from(xs);
const nothing = Buffer.alloc(0);
const hex = (n: number) => `0x${n.toString(16).padStart(2, '0')}`;
/** Tokens (the token's bytes and the extra data after the parsed formula): none of them may reach the library, whatever they claim. */
const formulaTokens: Array<[string, Buffer, Buffer?]> = (
  [
  ['PtgExp at row and column 65,535', bytes(0x01, 0xff, 0xff, 0xff, 0xff)],
  ['PtgTbl at row and column 65,535', bytes(0x02, 0xff, 0xff, 0xff, 0xff)],
  ...[0, 1, 255].flatMap((n): Array<[string, Buffer]> => [
    [`PtgStr of ${n} characters`, Buffer.concat([bytes(0x17, n, 0), Buffer.alloc(n, 0x61)])],
    [`PtgStr of ${n} characters of two bytes, none of them there`, bytes(0x17, n, 1)],
  ]),
  ['PtgAttrSemi', bytes(0x19, 0x01, 0, 0)],
  ['PtgAttrIf jumping 65,535 bytes', bytes(0x19, 0x02, 0xff, 0xff)],
  ...[0, 1, 0xffff].map((n): [string, Buffer] => [
    `PtgAttrChoose of ${(n + 1).toLocaleString('en-US')} cases, ${n < 0xffff ? 'their offsets there' : 'none of their offsets there'}`,
    Buffer.concat([bytes(0x19, 0x04), u16(n), n < 0xffff ? Buffer.alloc(2 * (n + 1)) : nothing]),
  ]),
  ['PtgAttrGoto jumping 65,535 bytes', bytes(0x19, 0x08, 0xff, 0xff)],
  ['PtgAttrSum', bytes(0x19, 0x10, 0, 0)],
  ['PtgAttrBaxcel', bytes(0x19, 0x20, 0, 0)],
  ['PtgAttrSpace of 255', bytes(0x19, 0x40, 0x06, 0xff)],
  ['PtgAttrSpaceSemi of 255', bytes(0x19, 0x41, 0x06, 0xff)],
  ['PtgAttrIfError jumping 65,535 bytes', bytes(0x19, 0x80, 0xff, 0xff)],
  // PtgArray of each class: its values in the extra data (columns − 1 in a byte, rows − 1 in two, then the values)
  ...[0x20, 0x40, 0x60].flatMap((token): Array<[string, Buffer, Buffer]> => {
    const array = Buffer.concat([bytes(token), Buffer.alloc(7)]);
    return [
      [`PtgArray (${hex(token)}) of 1 × 1, a number`, array, Buffer.concat([bytes(0), u16(0), bytes(1), hostile.formulaResult.number(1)])],
      [`PtgArray (${hex(token)}) of 256 × 65,536 values, none of them there`, array, Buffer.concat([bytes(255), u16(0xffff)])],
      [`PtgArray (${hex(token)}) of 1 × 1, a text of 255 characters not there`, array, Buffer.concat([bytes(0), u16(0), bytes(2, 255, 0)])],
      [`PtgArray (${hex(token)}) of 1 × 1, a value of no kind`, array, Buffer.concat([bytes(0), u16(0), bytes(0x99)])],
      [`PtgArray (${hex(token)}) without its extra data`, array, nothing],
    ];
  }),
  // PtgMemArea and PtgMemAreaN of each class: their areas in the extra data (a count in two bytes, eight bytes an area)
  ...[0x26, 0x46, 0x66, 0x2e, 0x4e, 0x6e].flatMap((token): Array<[string, Buffer, Buffer]> => {
    const memArea = Buffer.concat([bytes(token), Buffer.alloc(4), u16(0)]);
    return [
      ...[0, 1, 0xffff].map((n): [string, Buffer, Buffer] => [`PtgMemArea (${hex(token)}) of ${n.toLocaleString('en-US')} areas${n > 1 ? ', none of them there' : ''}`, memArea, Buffer.concat([u16(n), n === 1 ? Buffer.alloc(8) : nothing])]),
      [`PtgMemArea (${hex(token)}) followed by one byte (its count cut short)`, memArea, bytes(0)],
    ];
  }),
  ...[0x27, 0x47, 0x67, 0x28, 0x48, 0x68, 0x2f, 0x4f, 0x6f].map((token): [string, Buffer] => [`PtgMemErr/PtgMemNoMem (${hex(token)}) over 65,535 bytes`, Buffer.concat([bytes(token), Buffer.alloc(4), u16(0xffff)])]),
  ...[0x29, 0x49, 0x69].map((token): [string, Buffer] => [`PtgMemFunc (${hex(token)}) over 65,535 bytes`, Buffer.concat([bytes(token), u16(0xffff)])]),
  ...(
    [
      [0x01, 'PtgElfLel'], [0x02, 'PtgElfRw'], [0x03, 'PtgElfCol'], [0x06, 'PtgElfRwV'], [0x07, 'PtgElfColV'], [0x0a, 'PtgElfRadical'], [0x0b, 'PtgElfRadicalS'],
      [0x0d, 'PtgElfColS'], [0x0f, 'PtgElfColSV'], [0x10, 'PtgElfRadicalLel'], [0x19, 'PtgList'], [0x1d, 'PtgSxName'],
    ] as const
  ).map(([kind, name]): [string, Buffer] => [name, Buffer.concat([bytes(0x18, kind), Buffer.alloc(12)])]),
  ] as Array<[string, Buffer, Buffer?]>
).map(([what, rgce, extra]) => [what, rgce, extra ?? nothing]);
const cutShortMemArea = Buffer.concat([bytes(0x26), Buffer.alloc(4), u16(0)]);
const formulaCases: Case[] = [
  ...formulaTokens.map(([what, rgce, extra]) => ({
    name: `.xls: a formula holding ${what}`,
    make: () => xlsOf(demandsSheet(), beforeEnd(hostile.formulaRecord(1, 3, 15, hostile.formulaResult.number(7), rgce, extra))),
    expected: 'read' as Expected,
    on: ['线下发票'],
  })),
  ...(['number', 'text', 'bool', 'error', 'empty'] as const).map((kind) => ({
    name: `.xls: a formula whose result is a ${kind} holding a PtgMemArea token cut short`,
    make: () => {
      const result = kind === 'number' ? hostile.formulaResult.number(7) : kind === 'bool' ? hostile.formulaResult.bool(true) : kind === 'error' ? hostile.formulaResult.error(7) : hostile.formulaResult[kind]();
      const text = kind === 'text' ? hostile.stringRecord('甲') : nothing;
      return xlsOf(demandsSheet(), beforeEnd(Buffer.concat([hostile.formulaRecord(1, 3, 15, result, cutShortMemArea, bytes(0)), text])));
    },
    expected: 'read' as Expected,
    on: ['线下发票'],
  })),
  ...[0, 0xffff].map((cce) => ({
    name: `.xls: a formula stating ${cce.toLocaleString('en-US')} bytes of tokens where it holds a PtgMemArea token cut short`,
    make: () => xlsOf(demandsSheet(), beforeEnd(hostile.formulaRecord(1, 3, 15, hostile.formulaResult.number(7), cutShortMemArea, bytes(0), cce))),
    expected: 'read' as Expected,
    on: ['线下发票'],
  })),
];

const xlsCases: Case[] = [
  ...around(31).map((n) => ({
    name: `.xls: a sheet name of ${n.toLocaleString('en-US')} characters`,
    make: () => hostile.xlsNamed('名'.repeat(Math.min(n, 255))),
    expected: (n > 31 ? nameBound : 'read') as Expected,
  })),
  ...[0, 1, 2 ** 31 - 1, 2 ** 32 - 1].map((position) => ({
    name: `.xls: a sheet whose stream position is ${position.toLocaleString('en-US')}`,
    make: () =>
      xlsOf(demandsSheet(), (stream: Buffer) => {
        for (let p = 0; p + 4 <= stream.length; p += 4 + stream.readUInt16LE(p + 2)) if (stream.readUInt16LE(p) === 0x0085) stream.writeUInt32LE(position >>> 0, p + 4);
        return stream;
      }),
    expected: 'read' as Expected,
  })),
  ...around(65_535).map((n) => ({
    name: `.xls: a used range stated as ${n.toLocaleString('en-US')} rows × ${Math.min(n, 0xffff).toLocaleString('en-US')} columns`,
    make: () =>
      xlsOf(demandsSheet(), (stream: Buffer) => {
        const at = hostile.biffRecordsOf(stream, 0x0200).at(-1) as number;
        stream.writeUInt32LE(n >>> 0, at + 8);
        stream.writeUInt16LE(Math.min(n, 0xffff), at + 14);
        return stream;
      }),
    expected: 'read' as Expected,
  })),
  ...[0, 1, 2_000_000, 2_000_001, 2 ** 31 - 1, 2 ** 32 - 1].map((n) => ({
    name: `.xls: a shared string table claiming ${n.toLocaleString('en-US')} texts`,
    make: () => xlsOf(demandsSheet(), afterLast(0x00e0, biffRecord(0x00fc, Buffer.concat([u32(n), u32(n), u16(1), Buffer.from([0]), Buffer.from('a')])))),
    expected: (n > 2_000_000 ? cellsBound : 'read') as Expected,
  })),
  ...[0, 1, 2 ** 31 - 1, 2 ** 32 - 1].map((n) => ({
    name: `.xls: a shared text claiming ${n.toLocaleString('en-US')} rich runs and extra bytes`,
    make: () =>
      xlsOf(demandsSheet(), afterLast(0x00e0, biffRecord(0x00fc, Buffer.concat([u32(1), u32(1), u16(1), Buffer.from([0x0c]), u16(n), u32(n), Buffer.from('a')])))),
    expected: 'read' as Expected,
  })),
  ...around(32_767).map((n) => ({
    name: `.xls: a text cell (LABEL) of ${n.toLocaleString('en-US')} characters`,
    // (a record holds at most 65,535 bytes)
    make: () => xlsOf(demandsSheet(), beforeEnd(labelRecord(3, 0, 15, 'a'.repeat(Math.min(n, 0xffff - 9))))),
    expected: (n > 32_767 ? textBound : 'read') as Expected,
  })),
  ...around(255).map((n) => ({
    name: `.xls: a number format of ${n.toLocaleString('en-US')} characters used by 2,000 cells`,
    make: () => hostile.xlsWithFormat(n < 3 ? '0'.repeat(n) : `"${'x'.repeat(Math.min(n, 65_000) - 3)}"0`, 2000),
    expected: 'read' as Expected,
  })),
  ...[0, 1, 0xffff].map((id) => ({
    name: `.xls: a number format numbered ${id.toLocaleString('en-US')}`,
    make: () => xlsOf(demandsSheet(), afterLast(0x00e0, formatRecord(id, 'yyyy-mm-dd'))),
    expected: 'read' as Expected,
  })),
  ...[1, 100_000].map((n) => ({
    name: `.xls: ${n.toLocaleString('en-US')} cell formats`,
    make: () =>
      xlsOf(demandsSheet(), (stream: Buffer) => {
        const at = hostile.biffRecordsOf(stream, 0x00e0).at(-1) as number;
        return afterLast(0x00e0, records(stream.subarray(at, at + 24), n))(stream);
      }),
    expected: 'read' as Expected,
  })),
  ...[0, 1, 255, 256, 0xffff].map((column) => ({
    name: `.xls: a number in column ${column.toLocaleString('en-US')} of row 65,536`,
    make: () => xlsOf(demandsSheet(), beforeEnd(numberRecord(0xffff, column, 15, 1))),
    expected: 'read' as Expected,
  })),
  ...[1, 2 ** 31 - 1, 2 ** 32 - 1].map((n) => ({
    name: `.xls: a text cell of shared string ${n.toLocaleString('en-US')} (the table has 1)`,
    make: () => xlsOf(demandsSheet(), beforeEnd(biffRecord(0x00fd, Buffer.concat([u16(3), u16(0), u16(15), u32(n)])))),
    expected: 'error' as Expected,
  })),
  ...[0, 1, 0xffff].map((n) => ({
    name: `.xls: a formula claiming ${n.toLocaleString('en-US')} bytes of formula, and a text result of ${n.toLocaleString('en-US')} characters`,
    make: () => {
      const formula = biffRecord(0x0006, Buffer.concat([u16(3), u16(0), u16(15), Buffer.from([0, 0, 0, 0, 0, 0, 0xff, 0xff]), u16(0), u32(0), u16(n), Buffer.from([0x1e, 1, 0])]));
      const text = biffRecord(0x0207, Buffer.concat([u16(n), Buffer.from([0]), Buffer.alloc(Math.min(n, 8000), 0x61)]));
      return xlsOf(demandsSheet(), beforeEnd(Buffer.concat([formula, text])));
    },
    // (a text stated longer than its record holds is a damaged record)
    expected: (n > 8000 ? /个字符|与其类型不符/ : 'read') as Expected,
  })),
  ...[0, 1, 0xffff, 1200, 936].map((codepage) => ({
    name: `.xls: code page ${codepage}`,
    make: () => xlsOf(demandsSheet(), afterLast(0x00e0, biffRecord(0x0042, u16(codepage)))),
    expected: 'read' as Expected,
  })),
  ...[1, 1_000_000].map((n) => ({
    name: `.xls: ${n.toLocaleString('en-US')} continue records`,
    make: () => xlsOf(demandsSheet(), beforeEnd(records(biffRecord(0x003c, Buffer.alloc(8)), n))),
    expected: 'read' as Expected,
  })),
  ...[
    ['notes', 0x001c, Buffer.concat([u16(1), u16(0), u16(0), u16(7), u16(1), Buffer.from([0, 0x61])])],
    ['merge records', 0x00e5, u16(0xffff)],
    ['hyperlinks', 0x01b8, Buffer.concat([u16(0), u16(0xffff), u16(0), u16(0xff)])],
    ['drawing objects', 0x005d, Buffer.alloc(64, 0xff)],
    ['array formulas', 0x0221, Buffer.concat([u16(0), u16(0xffff), Buffer.from([0, 0xff]), Buffer.alloc(6), u16(0xffff)])],
    ['shared formulas', 0x04bc, Buffer.concat([u16(0), u16(0xffff), Buffer.from([0, 0xff]), Buffer.alloc(2), u16(0xffff)])],
    ['defined names', 0x0018, Buffer.concat([u16(0), Buffer.from([0, 1]), u16(0xffff), Buffer.alloc(4), Buffer.from([0x61])])],
    ['empty cells (BLANK)', 0x0201, Buffer.concat([u16(3), u16(0), u16(15)])],
    ['empty cells (MULBLANK)', 0x00be, Buffer.concat([u16(3), u16(0), Buffer.alloc(2 * 255, 15), u16(255)])],
  ].flatMap(([what, type, data]) =>
    [1, 2 ** 31 - 1].map((n) => ({
      name: `.xls: ${Math.min(n, Math.floor(XLS_ROOM / (4 + (data as Buffer).length))).toLocaleString('en-US')} ${what as string} (passed over)`,
      make: () => xlsOf(demandsSheet(), beforeEnd(records(biffRecord(type as number, data as Buffer), fit(n, XLS_ROOM, 4 + (data as Buffer).length)))),
      expected: 'read' as Expected,
    })),
  ),
  // the compound file around the workbook
  ...[0, 1, 2 ** 31 - 1, 2 ** 32 - 1].map((n) => ({
    name: `.xls: summary information claiming ${n.toLocaleString('en-US')} properties, and another stream of ${n.toLocaleString('en-US')} bytes stated`,
    make: () => hostile.xlsWithStreams([{ name: '\u0005SummaryInformation', content: hostile.propertySetClaiming(n) }, { name: 'Ctls', content: Buffer.alloc(5000, 0xff) }]),
    expected: 'read' as Expected,
  })),
  ...[
    ['the sector size 2^8', 0x1e, u16(8), 'error'],
    ['2^31 − 1 allocation sectors stated', 0x2c, u32(2 ** 31 - 1), 'error'],
    ['2^32 − 1 allocation sectors stated', 0x2c, u32(2 ** 32 - 1), 'error'],
    ['a directory starting at sector 2^32 − 1', 0x30, u32(2 ** 32 - 1), 'error'],
    ['small streams up to 2^32 − 1 bytes', 0x38, u32(2 ** 32 - 1), 'any'],
    ['a small-sector table starting at sector 2^31 − 1', 0x3c, u32(2 ** 31 - 1), 'any'],
    ['an extension of the allocation table at sector 2^32 − 1', 0x44, u32(2 ** 32 - 2), 'any'],
  ].map(([what, at, value, expected]) => ({
    name: `.xls: a compound file with ${what as string}`,
    make: () => {
      const bytes = Buffer.from(plainXls());
      (value as Buffer).copy(bytes, at as number);
      return bytes;
    },
    expected: (expected === 'any' ? /./ : expected) as Expected,
  })),
  {
    name: '.xls: a compound file of 260,000 directory entries (32 MiB), all but the root named Workbook',
    make: () => hostile.compoundEntriesXls(260_000),
    expected: 'read' as Expected,
    on: ['线下发票'],
  },
  ...[2 ** 31 - 1, 2 ** 32 - 1].map((size) => ({
    name: `.xls: a workbook stream stated as ${size.toLocaleString('en-US')} bytes`,
    make: () => {
      const bytes = Buffer.from(hostile.xlsOf(XLSX.utils.aoa_to_sheet(Array.from({ length: 400 }, (_, i) => [`第${i}村`, `K${i}`, i]))));
      // the directory entry of the workbook stream: its size
      const directory = (bytes.readUInt32LE(0x30) + 1) * 512;
      for (let e = directory; e < directory + 512; e += 128) {
        if (bytes.subarray(e, e + 16).toString('utf16le') === 'Workbook') bytes.writeUInt32LE(size >>> 0, e + 0x78);
      }
      return bytes;
    },
    expected: 'read' as Expected,
  })),
];

// ---- the hostile files found before (read as 线下发票 reads them: the texts the cells show made) ----

const knownCases: Case[] = ([
  { name: 'a sheet stated to unpack to 2 GiB', make: () => hostile.bombXlsx(), expected: partBound },
  { name: 'a sheet stated as 1 MiB that unpacks to 512 MiB', make: () => hostile.lyingBombXlsx(), expected: /解压后的大小与文件中记录的不符/ },
  { name: '1,000,000 rows', make: () => hostile.manyRowsXlsx(), expected: rowsBound },
  { name: 'one cell at row 1,048,576', make: () => hostile.farRowXlsx(), expected: rowsBound },
  { name: 'cells in column A and XFD of 1,000 rows', make: () => hostile.wideSparseXlsx(), expected: /超过 4,000,000 个单元格的上限/ },
  { name: 'a used range of the whole grid', make: () => hostile.hugeDimensionXlsx(), expected: 'read' },
  { name: 'a hyperlink over the whole grid', make: () => hostile.hyperlinkXlsx(), expected: 'read' },
  { name: 'a merged range over the whole grid', make: () => hostile.mergeXlsx(), expected: 'read' },
  { name: 'a column setting over 2,000,000,000 columns', make: () => hostile.columnsXlsx(), expected: 'read' },
  { name: 'a row numbered 200,001 after two rows', make: () => hostile.farRowTagXlsx(200_001), expected: rowsBound },
  { name: 'an OpenDocument spreadsheet of 1,048,576 × 16,384 repeated cells', make: () => hostile.repeatedOds(), expected: /OpenDocument/ },
  { name: 'the same as flat OpenDocument text', make: () => hostile.repeatedFods(), expected: /OpenDocument/ },
  { name: 'a SYLK text with a cell at column 16,384 and one at row 200,000', make: () => hostile.farSylk(), expected: /SYLK/ },
  { name: 'a CSV text of 200,000 lines reaching column 16,384', make: () => hostile.farCsv(), expected: 'read', on: ['流向'] },
  { name: '1,000 merge records claiming 65,535 ranges each', make: () => hostile.mergeClaimsXls(), expected: 'read' },
  { name: '16 hyperlinks over the whole grid (.xls)', make: () => hostile.hyperlinkXls(16), expected: 'read' },
  { name: 'a used range of 2,147,483,647 rows (.xls)', make: () => hostile.hugeDimensionXls(), expected: 'read' },
  { name: 'a cell in the grid\'s last row (.xls)', make: () => hostile.lastRowXls(), expected: 'read' },
  { name: '2,099,200 cells in 12 MiB (.xls)', make: () => hostile.manyCellsXls(), expected: cellsBound },
  { name: 'a number format with a literal of 4 MiB used by 200 cells', make: () => hostile.longFormatXlsx(), expected: 'read' },
  { name: 'the same used by 16 cells', make: () => hostile.longFormatXlsx(4 * MiB, 16), expected: 'read' },
  { name: 'a literal of 31 MiB used by one cell', make: () => hostile.longFormatXlsx(31 * MiB, 1), expected: 'read' },
  { name: 'a FORMAT record of 65,000 characters used by 2,000 cells (.xls)', make: () => hostile.longFormatXls(), expected: 'read' },
  { name: 'summary information claiming 4,294,967,295 properties (.xls)', make: () => hostile.summaryClaimXls(), expected: 'read' },
  { name: '500,000 comments on one cell', make: () => hostile.commentsXlsx(), expected: 'read' },
  { name: '1,000,000 array formulas', make: () => hostile.arrayFormulasXlsx(), expected: 'read' },
  { name: '1,990,000 cells whose addresses lie below their rows', make: () => hostile.misplacedCellsXlsx(), expected: damaged },
  { name: 'an .xls just under 32 MiB of empty-cell records', make: () => hostile.blankRecordsXls(), expected: 'read' },
  { name: 'a number format of 128 sections used by 2,000 cells', make: () => hostile.hostileFormats.sections(), expected: 'read' },
  { name: 'number formats of 255 brackets, 50 colours and 61 conditions used by 2,000 cells', make: () => hostile.hostileFormats.brackets(), expected: 'read' },
  { name: 'number formats of 220 and 250 exponent digits used by 2,000 cells', make: () => hostile.hostileFormats.exponent(), expected: 'read' },
  // (each cell's text under its own format: more than the texts' bound of 64,000,000 characters)
  { name: '5,000 distinct number formats over 960,000 cells, each cell under another than the one before', make: () => hostile.hostileFormats.distinct(), expected: /按格式显示的文字共超过 64,000,000 个字符的上限/ },
] as Case[]).map((c) => ({ on: ['线下发票'], ...c }));

// ---- reading under the budget ----

let bundle = '';
let work = '';

beforeAll(async () => {
  // The reader and the spreadsheet library built as the window's build makes them, into one module.
  work = mkdtempSync(join(tmpdir(), 'brivane-sheets-budget-'));
  bundle = await buildReaderWorker(work, xlsxStrings());
}, 120000);
afterAll(() => work && rmSync(work, { recursive: true, force: true }));

type Outcome = BudgetAnswer | { outcome: 'out of memory' | 'out of time'; message: string };

/** At most two workers reading at a time (CI has two processors). */
let running = 0;
const waiting: Array<() => void> = [];
async function inTurn<T>(work: () => Promise<T>): Promise<T> {
  if (running >= 2) await new Promise<void>((go) => waiting.push(go));
  running++;
  try {
    return await work();
  } finally {
    running--;
    waiting.shift()?.();
  }
}

/** The time each reading took in its worker (BRIVANE_SHEETS_TIMES=1 prints the slowest after the run). */
const times: Array<{ what: string; ms: number }> = [];
afterAll(() => {
  if (process.env.BRIVANE_SHEETS_TIMES !== '1') return;
  const sorted = [...times].sort((a, b) => b.ms - a.ms);
  const sum = times.reduce((n, t) => n + t.ms, 0);
  console.log(`${times.length} readings, ${(sum / 1000).toFixed(1)} s in workers (the fastest ${(sorted.at(-1)!.ms / 1000).toFixed(2)} s, the median ${(sorted[sorted.length >> 1].ms / 1000).toFixed(2)} s); the slowest:\n${sorted.slice(0, 15).map((t) => `  ${(t.ms / 1000).toFixed(2)} s ${t.what}`).join('\n')}`);
});

/**
 * How long a reading may go on before it counts as never ending: a guard, not a speed check. In a
 * whole test run these readings share the machine with every other test, where one of some 10 s
 * alone has taken longer than the reader's own limit (151 s); how fast the largest shapes are read
 * is measured by `bench/run.sh sheets`.
 */
const NEVER_ENDING_MS = 5 * limits.timeoutMs;

/**
 * Reads `bytes` in a worker of its own with the budget's heap as each of `pages` does, one reading
 * after the other; each reading is stopped if it never ends. A reading that passes the budget or
 * never ends ends the worker: the pages after it are read in a fresh one.
 */
function readUnderBudget(bytes: Uint8Array, pages: string[], what = ''): Promise<Outcome[]> {
  return inTurn(
    () =>
      new Promise<Outcome[]>((resolve) => {
        const outcomes: Outcome[] = [];
        let started = performance.now();
        let timer: ReturnType<typeof setTimeout> | undefined;
        let over = false;
        const record = (outcome: Outcome) => {
          times.push({ what: `${what} (${pages[outcomes.length]})`, ms: performance.now() - started });
          outcomes.push(outcome);
          started = performance.now();
        };
        // The worker's work ends here: with the last answer, or with a reading it did not finish (the
        // rest are then read in a fresh worker).
        const end = (outcome?: Outcome) => {
          if (over) return;
          over = true;
          clearTimeout(timer);
          if (outcome) record(outcome);
          void worker.terminate();
          resolve(outcomes);
        };
        const guard = () => {
          timer = setTimeout(() => end({ outcome: 'out of time', message: `still reading after ${NEVER_ENDING_MS / 1000} s` }), NEVER_ENDING_MS);
        };
        // A copy for each worker: a fresh one may have to read the same bytes.
        const copy = bytes.slice();
        const worker = new Worker(bundle, {
          workerData: { bytes: copy, requests: pages.map((page) => sheetRequests[page]) },
          transferList: [copy.buffer as ArrayBuffer],
          resourceLimits: { maxOldGenerationSizeMb: BUDGET_MB, maxYoungGenerationSizeMb: 32 },
        });
        guard();
        worker.on('message', ({ answer }: { answer: BudgetAnswer }) => {
          if (over) return;
          clearTimeout(timer);
          record(answer);
          if (outcomes.length < pages.length) guard();
          else end();
        });
        worker.on('error', (e: Error & { code?: string }) => end({ outcome: e.code === 'ERR_WORKER_OUT_OF_MEMORY' ? 'out of memory' : 'other', message: e.message }));
        worker.on('exit', (code) => end({ outcome: 'other', message: `the worker ended with ${code} before its answer` }));
      }),
  ).then(async (outcomes) => (outcomes.length < pages.length ? [...outcomes, ...(await readUnderBudget(bytes, pages.slice(outcomes.length), what))] : outcomes));
}

/**
 * Readings of the same bytes on the same pages are done once (a count beyond what fits makes the
 * same file): the outcome on each page.
 */
const readings = new Map<string, Promise<Map<string, Outcome>>>();
function readOnce(bytes: Uint8Array, pages: string[], what: string): Promise<Map<string, Outcome>> {
  const key = `${pages.join('|')}:${createHash('sha1').update(bytes).digest('hex')}`;
  if (!readings.has(key)) readings.set(key, readUnderBudget(bytes, pages, what).then((outcomes) => new Map(pages.map((page, i) => [page, outcomes[i]]))));
  return readings.get(key)!;
}

function check(outcome: Outcome, expected: Expected, page: string): void {
  const where = `${page}: ${JSON.stringify(outcome)}`;
  // A file not read is refused in the user's words, never with a message of the library or the engine.
  if (outcome.outcome === 'error' || outcome.outcome === 'refused') expect(outcome.message, where).toMatch(/[\u4e00-\u9fff]/);
  if (expected === 'read') expect(outcome.outcome, where).toBe('read');
  else if (expected === 'error') expect(outcome.outcome, where).toMatch(/^(error|refused)$/);
  else if (expected.source === '.') expect(outcome.outcome, where).toMatch(/^(read|error|refused)$/);
  else {
    expect(outcome.outcome, where).toBe('refused');
    expect((outcome as { message: string }).message, where).toMatch(expected);
  }
}

// The three ways a page reads an Excel file (流向 reads one as 线下发票 does).
const excelPages = ['线下发票', '线下开票（旧版）', '销售对账'];
const groups: Array<[string, Case[]]> = [
  ['the parts of an .xlsx file', xlsxCases],
  ['part names that the library\'s look-ups take for one another', partNameCases],
  ['the records and streams of an .xls file', xlsCases],
  ['every formula token that carries extra data', formulaCases],
  ['the hostile files found before', knownCases],
];

describe.each(groups)('%s, read under a heap of 1 GiB', (_group, cases) => {
  it.concurrent.each(cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    const bytes = new Uint8Array(c.make());
    // A file as large as the bounds allow is read as the page that makes the most of it reads it.
    const large = bytes.length > 8 * MiB || /2,147,483,647|4,294,967,295/.test(c.name);
    const on = c.on ?? (large ? ['线下发票'] : excelPages);
    const outcomes = await readOnce(bytes, on, c.name);
    for (const page of on) check(outcomes.get(page)!, typeof c.expected === 'function' ? c.expected(page) : c.expected, page);
  }, 30 * limits.timeoutMs);
});
