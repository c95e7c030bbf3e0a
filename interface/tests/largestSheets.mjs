// The largest sheets the spreadsheet reader accepts, as a user's export or a careful attacker makes
// them: every one within every bound (rows, cells, range cells, unpacked bytes, shown characters),
// each at the bound that costs the window most. Streamed through deflate a slice of rows at a time,
// so that the largest is made in a few seconds and little memory (the benchmark and the client's
// memory test make them at run time).
import { once } from 'node:events';
import { createDeflateRaw } from 'node:zlib';
import * as XLSX from '@e965/xlsx';
import { afterLast, beforeEnd, biffRecord, biffRecordsOf, formatRecord, stylesWith, xlsOf, xlsxOfParts } from './hostileSheets.mjs';

/** Number formats of each kind a user's export carries. */
export const exportFormats = {
  general: 'General',
  fixed: '0.00',
  dateTime: 'yyyy-mm-dd hh:mm:ss',
  chineseDateTime: 'yyyy"年"m"月"d"日" hh"时"mm"分"',
  accounting: '_ "￥"* #,##0.00_ ;_ "￥"* -#,##0.00_ ;_ "￥"* "-"??_ ;_ @_ ',
  literal: '"合计："#,##0.00"元"',
};

/** A format of the kind is a date or time format. */
export const isDateFormat = (code) => /[yd]|h|ss/.test(code.replace(/"[^"]*"/g, '')) && code !== 'General';

/** The column letters of column `c` (from 0). */
export const columnName = (c) => {
  let s = '';
  for (c += 1; c > 0; c = Math.floor((c - 1) / 26)) s = String.fromCharCode(65 + ((c - 1) % 26)) + s;
  return s;
};

const escapeText = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;');

/** Raw deflate of the texts `parts` yields (each a slice of the part), level 1; with the unpacked size. */
export async function deflateParts(parts) {
  const z = createDeflateRaw({ level: 1 });
  const out = [];
  z.on('data', (c) => out.push(c));
  let size = 0;
  for (const text of parts) {
    const b = Buffer.from(text);
    size += b.length;
    if (!z.write(b)) await once(z, 'drain');
  }
  z.end();
  await once(z, 'end');
  return { data: Buffer.concat(out), size };
}

const sheetHead = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">';
const sheetTail = '</sheetData></worksheet>';

/** A shared string part of `count` texts, `text(i)` the i-th. */
function* sharedStrings(count, text) {
  yield `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="${count}" uniqueCount="${count}">`;
  for (let i = 0; i < count; i += 5000) {
    let slice = '';
    for (let k = i; k < Math.min(count, i + 5000); k++) slice += `<si><t>${escapeText(text(k))}</t></si>`;
    yield slice;
  }
  yield '</sst>';
}

/**
 * The value of data row `i` (from 1), column `c`, for a format: a day in 2023–2024 and a time of it
 * (in steps of a thousandth of a day, so that 2,000,000 of them fit within the unpacked bound) for
 * a date format, else an amount with two decimals, some negative.
 */
export function exportValue(format, i, c) {
  if (isDateFormat(format)) return 44927 + ((i * 7 + c * 31) % 731) + ((i * 37 + c * 11) % 1000) / 1000;
  const cents = ((i * 7919 + c * 104729) % 2000000) - 200000;
  return (cents === 0 ? 1 : cents) / 100;
}

/**
 * An export of `rows` data rows (199,999: with the title row, the row bound) × the columns of
 * `title` (10: with the title, 2,000,000 cells, the cell bound), every data cell a number, column c
 * under `formats[c]` (one format: all columns), its value `value(i, c)` (a text where it gives one;
 * `{ shared: k }`, the text `shared[k]` of the shared string table). The cells carry no address of
 * their own (their rows do), as exports that save bytes write them: so that 2,000,000 cells fit
 * within the unpacked bound.
 */
export async function numbersXlsx({ rows = 199_999, title, formats, value, shared = [] }) {
  const columns = title.length;
  const perColumn = Array.isArray(formats) ? formats : Array(columns).fill(formats);
  const distinct = [...new Set(perColumn)].filter((f) => f !== 'General');
  const style = perColumn.map((f) => (f === 'General' ? 0 : distinct.indexOf(f) + 1));
  const valueOf = value ?? ((i, c) => exportValue(perColumn[c], i, c));
  function* sheet() {
    yield `${sheetHead}<dimension ref="A1:${columnName(columns - 1)}${rows + 1}"/><sheetData>`;
    yield `<row r="1">${title.map((_, c) => `<c t="s"><v>${c}</v></c>`).join('')}</row>`;
    const cellHead = style.map((s) => (s ? `<c s="${s}"><v>` : '<c><v>'));
    for (let i = 1; i <= rows; i += 2000) {
      let slice = '';
      for (let k = i; k < Math.min(rows + 1, i + 2000); k++) {
        slice += `<row r="${k + 1}">`;
        for (let c = 0; c < columns; c++) {
          const value = valueOf(k, c);
          // (a text where the value gives one: an inline string, or one of the shared strings)
          if (typeof value === 'string') slice += `<c t="inlineStr"><is><t>${escapeText(value)}</t></is></c>`;
          else if (typeof value === 'object') slice += `<c t="s"><v>${title.length + value.shared}</v></c>`;
          else slice += `${cellHead[c]}${value}</v></c>`;
        }
        slice += '</row>';
      }
      yield slice;
    }
    yield sheetTail;
  }
  const sheetPart = await deflateParts(sheet());
  const strings = await deflateParts(sharedStrings(title.length + shared.length, (i) => (i < title.length ? title[i] : shared[i - title.length])));
  const styles = stylesWith(distinct.map((code, i) => ({ id: 164 + i, code })));
  return { bytes: xlsxOfParts({ sheet: sheetPart, styles, strings }), unpacked: sheetPart.size + strings.size + styles.length, cells: (rows + 1) * columns };
}

/** A title of names and codes, then columns no page reads amounts under. */
export const plainTitle = ['名称', '客商编码', '列3', '列4', '列5', '列6', '列7', '列8', '列9', '列10'];
/** The title of 线下发票's demands, then figures. */
export const demandsTitle = ['名称', '客商编码', '基药', '集采', '耗材', '急救药品', '数量6', '数量7', '数量8', '数量9'];
/** The title 销售对账 requires, then figures. */
export const reconciliationTitle = ['接单时间', '订单ID', '药店名', '订单总额(不含运费)', '收支(元)', '交易费', '数量6', '数量7', '数量8', '数量9'];

/**
 * A platform's settlement export of 199,999 orders in November 2025, every cell a number: 接单时间
 * under a date format (`format` when it is one, else yyyy-mm-dd hh:mm:ss), 订单ID and 药店名 plain
 * numbers, the amounts and the other figures under `format` (0.00 where `format` is a date
 * format). Its first orders may be `documents` of the ERP ({ orderId, documentDate, originalAmount }),
 * their order ids as texts, their days and amounts as the ERP has them (so that they match).
 */
export function reconciliationNumbersXlsx(format, { rows = 199_999, documents = [] } = {}) {
  const date = isDateFormat(format) ? format : exportFormats.dateTime;
  const amount = isDateFormat(format) ? exportFormats.fixed : format;
  const formats = [date, 'General', 'General', amount, amount, amount, format, format, format, format];
  const day = (text) => 25569 + Date.UTC(...text.split('-').map((n, k) => Number(n) - (k === 1 ? 1 : 0))) / 86_400_000;
  const november = day('2025-11-01');
  /** The ERP's amount of the document of row `i`, where it is a number. */
  const erpAmount = (i) => {
    const text = String(documents[i - 1]?.originalAmount ?? '').replace(/[,，\s]/g, '');
    return text !== '' && Number.isFinite(Number(text)) ? Number(text) : exportValue(amount, i, 3);
  };
  const value = (i, c) => {
    const document = documents[i - 1];
    switch (c) {
      case 0:
        return (document ? day(document.documentDate) : november + ((i * 7) % 30)) + ((i * 37) % 1000) / 1000;
      case 1:
        return document ? String(document.orderId) : 880000000 + i;
      case 2:
        return 1000 + (i % 5000);
      case 3:
        return erpAmount(i);
      case 4:
        return erpAmount(i) - 1.5;
      default:
        return exportValue(formats[c], i, c);
    }
  };
  return numbersXlsx({ rows, title: reconciliationTitle, formats, value });
}

/**
 * The 64,000,000 characters the cells may show, made by number formats of 255 characters (Excel's
 * bound): a literal of 252 characters `literal` and one digit, 252,900 cells of 253 characters
 * (63,983,700 together), 10 to a row, under the title row.
 */
export async function longShownTextsXlsx(literal = '号') {
  const format = `"${literal.repeat(252)}"0`;
  const rows = 25_290;
  return numbersXlsx({ rows, title: plainTitle, formats: format, value: (i, c) => 1 + ((i + c) % 9) });
}

/**
 * 2,000,000 texts in the shared string table (its bound), short and distinct, of which the sheet
 * uses as many as the unpacked bound leaves room for, 10 to a row under the title row, spread over
 * the table to its last.
 */
export async function sharedStringsXlsx(count = 2_000_000) {
  const text = (k) => (k < plainTitle.length ? plainTitle[k] : `${(k * 7).toString(36)}`);
  const strings = await deflateParts(sharedStrings(count, text));
  const rows = 60_000;
  function* sheet() {
    yield `${sheetHead}<dimension ref="A1:J${rows + 1}"/><sheetData>`;
    yield `<row r="1">${plainTitle.map((_, c) => `<c t="s"><v>${c}</v></c>`).join('')}</row>`;
    for (let i = 1; i <= rows; i += 2000) {
      let slice = '';
      for (let k = i; k < Math.min(rows + 1, i + 2000); k++) {
        slice += `<row r="${k + 1}">`;
        // (spread over the whole table, the last cell using its last text: none of it left unread)
        for (let c = 0; c < 10; c++) slice += `<c t="s"><v>${k === rows && c === 9 ? count - 1 : ((k * 10 + c) * 3331) % count}</v></c>`;
        slice += '</row>';
      }
      yield slice;
    }
    yield sheetTail;
  }
  const sheetPart = await deflateParts(sheet());
  return { bytes: xlsxOfParts({ sheet: sheetPart, strings }), unpacked: sheetPart.size + strings.size, cells: (rows + 1) * 10 };
}

/**
 * The most distinct number formats the bounds accept, the cells taking them in turn (each cell under
 * another format than the one before): `count` formats of the file's own (`code(i)`), stated as
 * briefly as a writer may, near the bound of one part, over `cells` cells, 10 to a row under the
 * title row, the two parts together near the unpacked bound.
 */
export async function manyFormatsXlsx({ count = 350_000, cells = 1_200_000, code = (i) => `#,##0.0#"${i}"` } = {}) {
  function* styles() {
    yield `<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="${count}">`;
    for (let i = 0; i < count; i += 5000) {
      let slice = '';
      for (let k = i; k < Math.min(count, i + 5000); k++) slice += `<numFmt numFmtId="${164 + k}" formatCode="${code(k).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;')}"/>`;
      yield slice;
    }
    yield `</numFmts><cellXfs count="${count + 1}"><xf numFmtId="0"/>`;
    for (let i = 0; i < count; i += 5000) {
      let slice = '';
      for (let k = i; k < Math.min(count, i + 5000); k++) slice += `<xf numFmtId="${164 + k}"/>`;
      yield slice;
    }
    yield '</cellXfs></styleSheet>';
  }
  const rows = Math.ceil(cells / 10);
  function* sheet() {
    yield `${sheetHead}<sheetData>`;
    yield `<row r="1">${plainTitle.map((_, c) => `<c t="s"><v>${c}</v></c>`).join('')}</row>`;
    for (let i = 0; i < rows; i += 2000) {
      let slice = '';
      for (let r = i; r < Math.min(rows, i + 2000); r++) {
        slice += `<row r="${r + 2}">`;
        for (let k = r * 10; k < Math.min(cells, r * 10 + 10); k++) slice += `<c s="${(k % count) + 1}"><v>${k % 10}</v></c>`;
        slice += '</row>';
      }
      yield slice;
    }
    yield sheetTail;
  }
  const [sheetPart, stylesPart, strings] = await Promise.all([deflateParts(sheet()), deflateParts(styles()), deflateParts(sharedStrings(plainTitle.length, (i) => plainTitle[i]))]);
  return { bytes: xlsxOfParts({ sheet: sheetPart, styles: stylesPart, strings }), unpacked: sheetPart.size + stylesPart.size + strings.size, cells: cells + plainTitle.length };
}

/**
 * Rows that reach the last column (XFD) with a cell at each end: as many as the range bound allows
 * (244 rows × 16,384 columns), every page then goes through 4,000,000 cells of the range.
 */
export async function sparseWideXlsx(rows = 244) {
  function* sheet() {
    yield `${sheetHead}<dimension ref="A1:XFD${rows}"/><sheetData>`;
    for (let r = 1; r <= rows; r++) {
      const first = r === 1 ? '名称' : `第${r}村卫生室`;
      yield `<row r="${r}"><c r="A${r}" t="inlineStr"><is><t>${first}</t></is></c><c r="B${r}" t="inlineStr"><is><t>${r === 1 ? '客商编码' : `K${r}`}</t></is></c><c r="XFD${r}"><v>${r}</v></c></row>`;
    }
    yield sheetTail;
  }
  const sheetPart = await deflateParts(sheet());
  return { bytes: xlsxOfParts({ sheet: sheetPart }), unpacked: sheetPart.size, cells: rows * 3 };
}

/**
 * The .xls file of the most numbers it holds (its sheet's rows end at 65,536): 64,515 rows × 31
 * columns under a title row (2,000,000 cells), every number under `format`, in one MULRK record a
 * row (six bytes a number, as Excel writes them): a date and time of it to the hundredth of a day
 * for a date format, else an amount with two decimals.
 */
export function numbersXls(format, { rows = 64_515, columns = 31 } = {}) {
  const title = Array.from({ length: columns }, (_, c) => plainTitle[c] ?? `列${c + 1}`);
  const date = isDateFormat(format);
  return xlsOf(XLSX.utils.aoa_to_sheet([title]), (stream) => {
    const xfs = biffRecordsOf(stream, 0x00e0);
    const last = xfs.at(-1);
    const xf = Buffer.from(stream.subarray(last, last + 4 + stream.readUInt16LE(last + 2)));
    xf.writeUInt16LE(200, 6);
    const withFormat = afterLast(0x00e0, Buffer.concat([formatRecord(200, format), xf]))(stream);
    const records = [];
    for (let r = 1; r <= rows; r++) {
      const data = Buffer.alloc(6 + 6 * columns);
      data.writeUInt16LE(r, 0);
      data.writeUInt16LE(0, 2);
      for (let c = 0; c < columns; c++) {
        // A number of two decimals as an RK value: a hundred times it, an integer.
        const hundredths = date ? (44927 + ((r * 7 + c * 31) % 731)) * 100 + ((r * 37 + c * 11) % 100) : ((r * 7919 + c * 104729) % 2000000) - 200000 || 1;
        data.writeUInt16LE(xfs.length, 4 + 6 * c);
        data.writeInt32LE(hundredths * 4 + 3, 6 + 6 * c);
      }
      data.writeUInt16LE(columns - 1, 4 + 6 * columns);
      records.push(biffRecord(0x00bd, data));
    }
    return beforeEnd(Buffer.concat(records))(withFormat);
  });
}

/**
 * A CSV text of 199,999 customers × 10 numbers under a title row (2,000,000 cells, the cell bound),
 * as an export to CSV writes them: each customer's name first, then amounts with two decimals.
 */
export function numbersCsv(rows = 199_999) {
  const lines = [plainTitle.join(',')];
  for (let i = 1; i <= rows; i++) {
    const cells = [`第${i}村卫生室`];
    for (let c = 1; c < plainTitle.length; c++) cells.push(exportValue('0.00', i, c).toFixed(2));
    lines.push(cells.join(','));
  }
  return Buffer.from(`${lines.join('\r\n')}\r\n`);
}

// ---- the longest texts the bounds accept, in the columns a page keeps ----

/** A literal of `n` characters, of two bytes each in the page (Chinese, as a customer's or a pharmacy's name). */
const PLACE = '云南省昆明市五华区人民中路药品配送中心第一分库';
export const longLiteral = (n) => PLACE.repeat(Math.ceil(n / PLACE.length)).slice(0, n);
/** The longest text of a cell (Excel's bound, 32,767 characters), two of them: `k` alternates between them. */
export const longestTexts = [`甲${longLiteral(32_766)}`, `乙${longLiteral(32_766)}`];
/** A number format showing a number after a literal of `n` characters (255 characters at most, Excel's bound: n ≤ 252). */
export const literalFormat = (n) => `"${longLiteral(n)}"0`;

/**
 * 线下发票's worst: 199,999 rows of demands (799,996 with their four amounts) whose 名称 are the
 * longest texts a cell holds (32,767 characters, two of them, row by row in turn, in the shared
 * string table) and whose 客商编码 are all distinct, each a number shown after a literal of
 * `codeLiteral` characters (252: the longest a format holds; the shown texts stay within their
 * bound of 64,000,000 characters), the other columns numbers.
 */
export function longDemandsXlsx({ codeLiteral = 252, longNames = true } = {}) {
  const code = literalFormat(codeLiteral);
  const formats = demandsTitle.map((_, c) => (c === 1 ? code : 'General'));
  return numbersXlsx({
    title: demandsTitle,
    formats,
    shared: longNames ? longestTexts : [],
    value: (i, c) => (c === 0 ? (longNames ? { shared: i % 2 } : `第${i}村卫生室`) : c === 1 ? i : c < 6 ? 1 + ((i * 7919 + c * 104729) % 100000) / 100 : (i * 13 + c) % 1000),
  });
}

/**
 * 线下发票's demands whose 名称 and 客商编码 are both shown in upper-case Chinese numerals after a
 * literal of `literal` characters (`[DBNum2]0"…"`), each number distinct: every one of the 399,998
 * texts made anew, the other columns numbers.
 */
export function numeralDemandsXlsx({ literal = 120 } = {}) {
  const code = `[DBNum2]0"${longLiteral(literal)}"`;
  const formats = demandsTitle.map((_, c) => (c < 2 ? code : 'General'));
  return numbersXlsx({
    title: demandsTitle,
    formats,
    value: (i, c) => (c < 2 ? i * 2 + c : c < 6 ? 1 + ((i * 7919 + c * 104729) % 100000) / 100 : (i * 13 + c) % 1000),
  });
}

/**
 * 销售对账's worst: 199,999 orders whose 药店名 are the longest texts a cell holds (two of them in
 * turn), whose 订单ID are all distinct, each a number after a literal of `idLiteral` characters, and
 * whose 接单时间 are dates in November 2025 followed by a literal of `timeLiteral` characters (both
 * kept by the page for each order: the shown texts together within their bound), the amounts numbers.
 */
export function longOrdersXlsx({ idLiteral = 130, timeLiteral = 112 } = {}) {
  const formats = ['yyyy-mm-dd hh:mm:ss"' + ` ${longLiteral(timeLiteral - 1)}` + '"', literalFormat(idLiteral), 'General', 'General', 'General', 'General', 'General', 'General', 'General', 'General'];
  const november = 45962;
  return numbersXlsx({
    title: reconciliationTitle,
    formats,
    shared: longestTexts,
    value: (i, c) => {
      switch (c) {
        case 0:
          return november + ((i * 7) % 30) + ((i * 37) % 1000) / 1000;
        case 1:
          return i;
        case 2:
          return { shared: i % 2 };
        case 3:
          return 100 + (i % 1000) / 100;
        case 4:
          return 98.5 + (i % 1000) / 100;
        default:
          return (i * 13 + c) % 1000;
      }
    },
  });
}

/**
 * 流向's worst: 199,999 customers, each name distinct, a number after a literal of `nameLiteral`
 * characters (252: the longest a format holds), then numbers.
 */
export function longCustomersXlsx({ nameLiteral = 252 } = {}) {
  const formats = plainTitle.map((_, c) => (c === 0 ? literalFormat(nameLiteral) : 'General'));
  return numbersXlsx({ title: plainTitle, formats, value: (i, c) => (c === 0 ? i : (i * 13 + c) % 1000) });
}
