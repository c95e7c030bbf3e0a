// Spreadsheet files that the reader must refuse (or must still read), made at test time: ZIP
// archives written here part by part, so that the sizes they state, and the data behind them, are
// whatever a test needs. A sheet that unpacks to gigabytes takes a few megabytes and no time: its
// repeated middle is one deflate block (flushed, so it stands alone) written over and over.
import { constants, crc32, deflateRawSync } from 'node:zlib';
import * as XLSX from '@e965/xlsx';

const MiB = 1024 * 1024;

/** Raw deflate of `text` as a stand-alone, non-final piece (ends on a full flush). */
function piece(text) {
  return deflateRawSync(Buffer.from(text), { finishFlush: constants.Z_FULL_FLUSH, level: 9 });
}
/** The final empty block that ends a raw deflate stream. */
const END = Buffer.from([0x03, 0x00]);

/**
 * A raw deflate stream of `head`, then `middle` repeated `times` times, then `tail`; with the
 * unpacked size. Only one copy of each is compressed.
 */
export function repeatedStream(head, middle, times, tail) {
  const m = piece(middle);
  const parts = [piece(head)];
  for (let i = 0; i < times; i++) parts.push(m);
  parts.push(piece(tail), END);
  const size = Buffer.byteLength(head) + Buffer.byteLength(middle) * times + Buffer.byteLength(tail);
  return { data: Buffer.concat(parts), size };
}

/**
 * A ZIP archive of `entries`: { name, text } (stored deflated, sizes true), or { name, data, size }
 * for raw deflate data with the unpacked size to state; `localSize` states another size in the local
 * header, and `descriptor` leaves the local sizes 0 with the sizes in a data descriptor (as writers
 * that stream do). The checksums of the texts are written (other programs check them: LibreOffice,
 * the second witness of some files), those of raw data left 0 (the reader does not check them).
 */
export function zipOf(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const data = e.data ?? deflateRawSync(Buffer.from(e.text));
    const size = e.size ?? Buffer.byteLength(e.text);
    const name = Buffer.from(e.name);
    const flags = e.descriptor ? 0x08 : 0;
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(flags, 6);
    local.writeUInt16LE(8, 8);
    const crc = e.text === undefined ? 0 : crc32(Buffer.from(e.text));
    local.writeUInt32LE(e.descriptor ? 0 : crc, 14);
    local.writeUInt32LE(e.descriptor ? 0 : data.length, 18);
    local.writeUInt32LE(e.descriptor ? 0 : (e.localSize ?? size), 22);
    local.writeUInt16LE(name.length, 26);
    const descriptor = Buffer.alloc(e.descriptor ? 16 : 0);
    if (e.descriptor) {
      descriptor.writeUInt32LE(0x08074b50, 0);
      descriptor.writeUInt32LE(crc, 4);
      descriptor.writeUInt32LE(data.length, 8);
      descriptor.writeUInt32LE(size, 12);
    }
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(flags, 8);
    central.writeUInt16LE(8, 10);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(size, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, data, descriptor);
    centrals.push(central, name);
    offset += local.length + name.length + data.length + descriptor.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

const contentTypes =
  '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
  '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
  '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>' +
  '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>';
const rootRels =
  '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
  '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>';
const workbook =
  '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">' +
  '<sheets><sheet name="数据" sheetId="1" r:id="rId1"/></sheets></workbook>';
const workbookRels =
  '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
  '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>';

const sheetHead = (dimension = '') =>
  `<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">${dimension}<sheetData>`;
const sheetTail = '</sheetData></worksheet>';
const inline = (ref, text) => `<c r="${ref}" t="inlineStr"><is><t>${text}</t></is></c>`;
/** A header row naming the columns every reading page requires (so that a sheet that is read gets past its checks). */
export const headerRow = `<row r="1">${['名称', '客商编码', '基药', '接单时间', '订单ID', '药店名', '订单总额(不含运费)', '收支(元)', '交易费']
  .map((t, i) => inline(`${String.fromCharCode(65 + i)}1`, t))
  .join('')}</row>`;

/**
 * An .xlsx file whose one sheet is `sheet` ({ data, size } raw deflate, or a text), with further entry
 * options; `sheetPart` names the sheet's part (under xl/) in the workbook's relationships and the archive.
 * @param {string | { data: Buffer, size: number }} sheet
 * @param {{ sheetPart?: string, localSize?: number, descriptor?: boolean }} [options]
 */
export function xlsxWithSheet(sheet, { sheetPart = 'worksheets/sheet1.xml', ...options } = {}) {
  const name = `xl/${sheetPart}`;
  const sheetEntry = typeof sheet === 'string' ? { name, text: sheet } : { name, ...sheet };
  return zipOf([
    { name: '[Content_Types].xml', text: contentTypes },
    { name: '_rels/.rels', text: rootRels },
    { name: 'xl/workbook.xml', text: workbook },
    { name: 'xl/_rels/workbook.xml.rels', text: workbookRels.replace('worksheets/sheet1.xml', sheetPart) },
    { ...sheetEntry, ...options },
  ]);
}

/** Rows without a row number (the reader counts them on), each one cell. */
const plainRow = '<row><c t="n"><v>1</v></c></row>';

/** The zip bomb: a sheet that unpacks to about `unpacked` bytes (default 2 GiB), its size stated truly. */
export function bombXlsx(unpacked = 2048 * MiB) {
  const block = plainRow.repeat(Math.floor(MiB / plainRow.length));
  return xlsxWithSheet(repeatedStream(sheetHead() + headerRow, block, Math.ceil(unpacked / block.length), sheetTail));
}

/** A bomb whose stated size is small (`stated`) while its data unpacks to `unpacked` bytes. */
export function lyingBombXlsx(stated = MiB, unpacked = 512 * MiB, options = {}) {
  const block = plainRow.repeat(Math.floor(MiB / plainRow.length));
  const stream = repeatedStream(sheetHead() + headerRow, block, Math.ceil(unpacked / block.length), sheetTail);
  return xlsxWithSheet({ data: stream.data, size: stated }, options);
}

/** A sheet of `rows` rows below the header (default 1,000,000), each `plainRow`: refused for its rows. */
export function manyRowsXlsx(rows = 1_000_000) {
  const per = 1000;
  const stream = repeatedStream(sheetHead() + headerRow, plainRow.repeat(per), Math.floor(rows / per), plainRow.repeat(rows % per) + sheetTail);
  return xlsxWithSheet(stream);
}

/** A small sheet (header and one row) stating a used range of the whole grid. */
export function hugeDimensionXlsx() {
  return xlsxWithSheet(`${sheetHead('<dimension ref="A1:XFD1048576"/>')}${headerRow}<row r="2">${inline('A2', '甲')}${inline('B2', 'K1')}</row>${sheetTail}`);
}

/** Two cells: the header and one cell at row `row` (default 1,048,576): a used range beyond the row bound. */
export function farRowXlsx(row = 1_048_576) {
  return xlsxWithSheet(`${sheetHead()}${headerRow}<row r="${row}">${inline(`A${row}`, '远')}</row>${sheetTail}`);
}

/** `rows` rows, each with a cell in column A and one in the grid's last column XFD. */
export function wideSparseXlsx(rows = 1000) {
  let body = '';
  for (let r = 2; r <= rows + 1; r++) body += `<row r="${r}">${inline(`A${r}`, '甲')}${inline(`XFD${r}`, '乙')}</row>`;
  return xlsxWithSheet(`${sheetHead()}${headerRow}${body}${sheetTail}`);
}

// ---- files of a few bytes that the library would expand, and formats the pages do not read ----

/** A sheet with the header row and a row of demands, `rows` after them, `head` before its rows (columns) and `tail` after them (hyperlinks, merges). */
export const xlsxWithTags = ({ head = '', tail = '', rows = '' } = {}) =>
  xlsxWithSheet(`${sheetHead(head)}${headerRow}<row r="2">${inline('A2', '甲村卫生室')}${inline('B2', 'K1')}<c r="C2"><v>10</v></c></row>${rows}</sheetData>${tail}</worksheet>`);

/** One hyperlink over every cell of the grid (1.7 KB): the library made a cell for each of them. */
export const hyperlinkXlsx = (ref = 'A1:XFD1048576') => xlsxWithTags({ tail: `<hyperlinks><hyperlink ref="${ref}" location="'数据'!A1" display="链接"/></hyperlinks>` });

/** One merged range over the grid. */
export const mergeXlsx = (ref = 'A1:XFD1048576') => xlsxWithTags({ tail: `<mergeCells count="1"><mergeCell ref="${ref}"/></mergeCells>` });

/** A column setting over two thousand million columns (read with the sheet's styles). */
export const columnsXlsx = (max = 2_000_000_000) => xlsxWithTags({ head: `<cols><col min="1" max="${max}" width="9" customWidth="1"/></cols>` });

/** A row numbered `r` (its cell without a reference of its own), after the header and a row of demands. */
export const farRowTagXlsx = (r = 300_000) => xlsxWithTags({ rows: `<row r="${r}"><c t="inlineStr"><is><t>远</t></is></c></row>` });

// ---- part names that the library's look-ups take for one another ----

/** What a sheet may hold beyond the header and a row of demands: the hostile constructs found before, as tags of `xlsxWithTags`. */
export const sheetPayloads = {
  /** One hyperlink over every cell of the grid (the library made a cell for each). */
  hyperlink: { tail: `<hyperlinks><hyperlink ref="A1:XFD1048576" location="'数据'!A1" display="链接"/></hyperlinks>` },
  /** A cell addressed A199999 in row 3 (the library put it at its own address, outside the rows read). */
  misplaced: { rows: `<row r="3">${inline('A199999', '远')}</row>` },
  /** A row numbered 250,000 (past the row bound). */
  farRow: { rows: `<row r="250000"><c t="inlineStr"><is><t>远</t></is></c></row>` },
};

/**
 * The names under which an .xlsx file may hold its parts, and the targets under which its
 * workbook's relationships may name the sheet, as the library's look-ups take them: `found` where
 * the library finds the parts (it reads what the file holds under the plain names), false where it
 * does not find the sheet (its look-up does not resolve the name), 'twice' where two parts are named
 * alike. The parts are the sheet, its workbook and relationships, the shared strings and the styles
 * (as their ZIP names and as the content types name them).
 */
export const partNameVariants = [
  { name: 'a leading slash', sheetPart: '/xl/worksheets/sheet1.xml', found: true },
  { name: 'a "Root Entry/" prefix', sheetPart: 'Root Entry/xl/worksheets/sheet1.xml', found: true },
  { name: 'capitals', sheetPart: 'XL/Worksheets/Sheet1.XML', found: true },
  { name: 'backslashes', sheetPart: 'xl\\worksheets\\sheet1.xml', found: true },
  { name: 'a doubled slash', sheetPart: 'xl//worksheets/sheet1.xml', found: true },
  { name: 'a leading slash and a doubled slash', sheetPart: '/xl//worksheets/sheet1.xml', found: false },
  { name: 'slashes both ways', sheetPart: 'xl/worksheets\\sheet1.xml', found: false },
  { name: 'a dot segment in the name and the target', sheetPart: 'xl/./worksheets/sheet1.xml', target: './worksheets/sheet1.xml', found: true },
  { name: 'an absolute target', target: '/xl/worksheets/sheet1.xml', found: true },
  { name: 'a target in capitals', target: 'WORKSHEETS/SHEET1.XML', found: true },
  { name: 'a target with a backslash', target: 'worksheets\\sheet1.xml', found: true },
  { name: 'a target with a dot segment', target: './worksheets/sheet1.xml', found: false },
  { name: 'a target with a parent segment', target: '../xl/worksheets/sheet1.xml', found: false },
  { name: 'a target in another folder', sheetPart: 'sheets/first.xml', target: '../sheets/first.xml', found: false },
  { name: 'a target tried from the archive\'s root', sheetPart: 'sheets/first.xml', target: 'sheets/first.xml', found: true },
  { name: 'an absolute target outside xl/', sheetPart: 'sheets/first.xml', target: '/sheets/first.xml', found: false },
  { name: 'two parts named alike', extra: [{ name: 'XL/WORKSHEETS/SHEET1.XML', text: '<worksheet><sheetData/></worksheet>' }], found: 'twice' },
  { name: 'the workbook and its relationships under a leading slash', workbookPart: '/xl/workbook.xml', relsPart: '/xl/_rels/workbook.xml.rels', found: true },
  { name: 'the workbook named in capitals by the content types', workbookType: '/XL/WORKBOOK.XML', found: true },
  { name: 'the shared strings and styles under other names than the content types give', stringsPart: 'XL\\SHAREDSTRINGS.XML', stylesPart: 'Root Entry/xl/styles.xml', found: true },
  { name: 'the shared strings and styles named with a leading slash by the content types', stringsType: 'xl/sharedStrings.xml', stylesType: '/xl//styles.xml', found: 'styles' },
];

const sharedStringsPart = '<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="1" uniqueCount="1"><si><t>甲村卫生室</t></si></sst>';

/**
 * An .xlsx file (the header, a row of demands whose name is a shared string and whose amount has a
 * number format of two decimals, and `payload`: tags of `xlsxWithTags`) whose parts are named as
 * `variant` of `partNameVariants` names them.
 */
export function xlsxNamedAs(variant, payload = {}) {
  const { head = '', tail = '', rows = '' } = payload;
  const sheet = `${sheetHead(head)}${headerRow}<row r="2"><c r="A2" t="s"><v>0</v></c>${inline('B2', 'K1')}<c r="C2" s="1"><v>10</v></c></row>${rows}</sheetData>${tail}</worksheet>`;
  const types = contentTypes
    .replace('/xl/workbook.xml', variant.workbookType ?? '/xl/workbook.xml')
    .replace(
      '</Types>',
      stylesType.replace('/xl/styles.xml', variant.stylesType ?? '/xl/styles.xml') + stringsType.replace('/xl/sharedStrings.xml', variant.stringsType ?? '/xl/sharedStrings.xml') + '</Types>',
    );
  return zipOf([
    { name: '[Content_Types].xml', text: types },
    { name: '_rels/.rels', text: rootRels },
    { name: variant.workbookPart ?? 'xl/workbook.xml', text: workbook },
    { name: variant.relsPart ?? 'xl/_rels/workbook.xml.rels', text: workbookRels.replace('worksheets/sheet1.xml', variant.target ?? 'worksheets/sheet1.xml') },
    { name: variant.sheetPart ?? 'xl/worksheets/sheet1.xml', text: sheet },
    { name: variant.stringsPart ?? 'xl/sharedStrings.xml', text: sharedStringsPart },
    { name: variant.stylesPart ?? 'xl/styles.xml', text: stylesWith([{ id: 164, code: '0.00' }]) },
    ...(variant.extra ?? []),
  ]);
}

const odsNamespaces =
  'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"';
const odsTable = (rows, columns) =>
  `<office:body><office:spreadsheet><table:table table:name="数据"><table:table-row table:number-rows-repeated="${rows}">` +
  `<table:table-cell table:number-columns-repeated="${columns}" office:value-type="string"><text:p>甲</text:p></table:table-cell>` +
  '</table:table-row></table:table></office:spreadsheet></office:body>';

/** An OpenDocument spreadsheet of one row repeated `rows` times, holding one cell repeated `columns` times (about 1 KB). */
export function repeatedOds(rows = 1_048_576, columns = 16_384) {
  return zipOf([
    { name: 'mimetype', text: 'application/vnd.oasis.opendocument.spreadsheet' },
    {
      name: 'META-INF/manifest.xml',
      text: '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"><manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/><manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>',
    },
    { name: 'content.xml', text: `<?xml version="1.0" encoding="UTF-8"?><office:document-content ${odsNamespaces}>${odsTable(rows, columns)}</office:document-content>` },
  ]);
}

/** The same as a flat OpenDocument text (.fods, about 900 bytes). */
export const repeatedFods = (rows = 1_048_576, columns = 16_384) =>
  Buffer.from(`<?xml version="1.0" encoding="UTF-8"?><office:document ${odsNamespaces} office:mimetype="application/vnd.oasis.opendocument.spreadsheet">${odsTable(rows, columns)}</office:document>`);

/** A SYLK text of 58 bytes: a cell in the grid's last column and one at row 200,000 (the library kept every row between). */
export const farSylk = () => Buffer.from('ID;PWXL;N;E\r\nC;Y1;X16384;K"甲"\r\nC;Y200000;X1;K"乙"\r\nE\r\n');

/**
 * A CSV text of `rows` lines: a title row whose last cell is in column `columns`, empty lines, and a
 * name on the last line.
 */
export const farCsv = (rows = 200_000, columns = 16_384) => Buffer.from(`名称${','.repeat(columns - 2)},末列\n${'\n'.repeat(rows - 2)}仁心大药房\n`);

// ---- .xls (a compound file holding a BIFF8 stream, as the spreadsheet library writes it) ----

/** The offsets of the records of a BIFF stream with the type `type`. */
function recordsOf(stream, type) {
  const found = [];
  for (let p = 0; p + 4 <= stream.length; p += 4 + stream.readUInt16LE(p + 2)) if (stream.readUInt16LE(p) === type) found.push(p);
  return found;
}

/** A BIFF record. */
export const biffRecord = (type, data) => {
  const head = Buffer.alloc(4);
  head.writeUInt16LE(type, 0);
  head.writeUInt16LE(data.length, 2);
  return Buffer.concat([head, data]);
};

/**
 * An .xls file of `sheet` (a sheet object of the library, written by it) whose sheet stream is then
 * changed by `change(stream)` (a Buffer; the changed stream is returned); records added before the
 * sheet's end (its last record) stay within the sheet.
 */
export function xlsOf(sheet, change = (s) => s) {
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, sheet, '数据');
  const cfb = XLSX.CFB.read(XLSX.write(book, { type: 'buffer', bookType: 'xls' }), { type: 'buffer' });
  const entry = XLSX.CFB.find(cfb, '/Workbook');
  entry.content = change(Buffer.from(entry.content));
  entry.size = entry.content.length;
  return Buffer.from(XLSX.CFB.write(cfb, { type: 'buffer' }));
}

/** Adds `records` just before the stream's last record (the sheet's end). */
export const beforeEnd = (records) => (stream) => {
  const end = recordsOf(stream, 0x000a).at(-1);
  return Buffer.concat([stream.subarray(0, end), records, stream.subarray(end)]);
};

/** A sheet of demands (header and one row) as the library makes it. */
export const demandsSheet = () => XLSX.utils.aoa_to_sheet([['名称', '客商编码', '基药'], ['甲村卫生室', 'K1', 10]]);

/** `count` merge records each claiming 65,535 ranges while holding none (6 bytes each): the library made every range. */
export const mergeClaimsXls = (count = 1000) => xlsOf(demandsSheet(), beforeEnd(Buffer.concat(Array.from({ length: count }, () => biffRecord(0x00e5, Buffer.from([0xff, 0xff]))))));

/** `count` hyperlinks over the whole sheet (65,536 rows × 256 columns, each cell gone through). */
export function hyperlinkXls(count = 16) {
  const sheet = demandsSheet();
  sheet.A1.l = { Target: 'https://example.com/' };
  return xlsOf(sheet, (stream) => {
    const at = recordsOf(stream, 0x01b8)[0];
    stream.writeUInt16LE(0, at + 4);
    stream.writeUInt16LE(0xffff, at + 6);
    stream.writeUInt16LE(0, at + 8);
    stream.writeUInt16LE(0xff, at + 10);
    const link = stream.subarray(at, at + 4 + stream.readUInt16LE(at + 2));
    return beforeEnd(Buffer.concat(Array.from({ length: count - 1 }, () => link)))(stream);
  });
}

/** A sheet whose dimensions record states 2,147,483,647 rows and 256 columns. */
export const hugeDimensionXls = () =>
  xlsOf(demandsSheet(), (stream) => {
    const at = recordsOf(stream, 0x0200).at(-1);
    stream.writeUInt32LE(0x7fffffff, at + 8);
    stream.writeUInt16LE(256, at + 14);
    return stream;
  });

/** The header, a row of demands and a cell in the last row of the .xls grid (65,536). */
export function lastRowXls() {
  const sheet = demandsSheet();
  sheet.A65536 = { t: 's', v: '远' };
  sheet['!ref'] = 'A1:C65536';
  return xlsOf(sheet);
}

/** More than 2,000,000 cells in 16 MiB: rows of 256 numbers in one record each (6 bytes a number). */
export function manyCellsXls(rows = 8200) {
  const records = [];
  for (let r = 2; r < rows + 2; r++) {
    const data = Buffer.alloc(6 + 6 * 256);
    data.writeUInt16LE(r, 0);
    data.writeUInt16LE(0, 2);
    for (let c = 0; c < 256; c++) {
      data.writeUInt16LE(15, 4 + 6 * c);
      data.writeInt32LE((1 << 2) | 2, 6 + 6 * c);
    }
    data.writeUInt16LE(255, 4 + 6 * 256);
    records.push(biffRecord(0x00bd, data));
  }
  return xlsOf(demandsSheet(), beforeEnd(Buffer.concat(records)));
}

// ---- files that take the library past any page's need (each a construct it builds in full) ----

const escapeAttribute = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');

/** Styles holding `formats` ({ id, code }) and one cell format per format (cell format i + 1 uses formats[i]). */
export const stylesWith = (formats) =>
  '<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">' +
  `<numFmts count="${formats.length}">${formats.map((f) => `<numFmt numFmtId="${f.id}" formatCode="${escapeAttribute(f.code)}"/>`).join('')}</numFmts>` +
  `<cellXfs count="${formats.length + 1}"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>${formats.map((f) => `<xf numFmtId="${f.id}" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>`).join('')}</cellXfs></styleSheet>`;

const stylesType = '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>';
const stringsType = '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>';

/**
 * The parts of an .xlsx file (entries of `zipOf`) given (each a text, or { data, size } raw deflate):
 * `sheet` (its rows, or the whole part when it begins with "<?xml" or "<worksheet"), and optionally
 * `styles`, `strings` (the shared string part), `workbook` (the workbook part), `sheetRels` and
 * `extra` entries and content types.
 * @typedef {string | { data: Buffer, size: number }} PartText
 * @param {{ sheet: PartText, styles?: PartText, strings?: PartText, workbook?: PartText, sheetRels?: string,
 *   extra?: Array<{ name: string, text?: string, data?: Buffer, size?: number }>, types?: string }} parts
 */
export function xlsxEntries({ sheet, styles, strings, workbook: book = workbook, sheetRels, extra = [], types = '' }) {
  const whole = typeof sheet !== 'string' || /^<(\?xml|worksheet)/.test(sheet);
  const sheetEntry = whole ? sheet : `${sheetHead()}${sheet}${sheetTail}`;
  const entry = (name, part) => (typeof part === 'string' ? { name, text: part } : { name, ...part });
  return [
    {
      name: '[Content_Types].xml',
      text: contentTypes.replace('</Types>', `${styles === undefined ? '' : stylesType}${strings === undefined ? '' : stringsType}${types}</Types>`),
    },
    { name: '_rels/.rels', text: rootRels },
    entry('xl/workbook.xml', book),
    { name: 'xl/_rels/workbook.xml.rels', text: workbookRels },
    entry('xl/worksheets/sheet1.xml', sheetEntry),
    ...(styles === undefined ? [] : [entry('xl/styles.xml', styles)]),
    ...(strings === undefined ? [] : [entry('xl/sharedStrings.xml', strings)]),
    ...(sheetRels === undefined ? [] : [{ name: 'xl/worksheets/_rels/sheet1.xml.rels', text: sheetRels }]),
    ...extra,
  ];
}

/** An .xlsx file of the parts given (see `xlsxEntries`). */
export const xlsxOfParts = (parts) => zipOf(xlsxEntries(parts));

/** Raw deflate of a text. */
export const deflateText = (text) => deflateRawSync(Buffer.from(text));

/** A styles part as raw deflate: `head`, `middle` × `times`, `tail`. */
const repeatedPart = (head, middle, times, tail) => repeatedStream(head, middle, times, tail);

/**
 * A number format whose quoted literal is `literal` bytes long (4 MiB), used by `cells` number cells
 * (200) under the header row: the library built the literal a character at a time for every cell.
 */
export function longFormatXlsx(literal = 4 * MiB, cells = 200) {
  const block = 'x'.repeat(64 * 1024);
  const head = '<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="164" formatCode="&quot;';
  const tail =
    '&quot;0"/></numFmts><cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs></styleSheet>';
  let rows = '';
  for (let i = 0; i < cells; i++) rows += `<row r="${i + 2}">${inline(`A${i + 2}`, `甲${i}`)}${inline(`B${i + 2}`, `K${i}`)}<c r="C${i + 2}" s="1"><v>${i + 1}</v></c></row>`;
  return xlsxOfParts({ sheet: headerRow + rows, styles: repeatedPart(head, block, Math.floor(literal / block.length), tail) });
}

/** A sheet part of `count` comments on cell A2 (500,000 in about 92 KB): the library made every one. */
export function commentsXlsx(count = 500_000) {
  const comment = '<comment ref="A2" authorId="0"><text><t>批注</t></text></comment>';
  const comments = repeatedStream(
    '<?xml version="1.0" encoding="UTF-8"?><comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><authors><author>甲</author></authors><commentList>',
    comment.repeat(1000),
    Math.floor(count / 1000),
    '</commentList></comments>',
  );
  return xlsxOfParts({
    sheet: `${headerRow}<row r="2">${inline('A2', '甲村卫生室')}${inline('B2', 'K1')}<c r="C2"><v>10</v></c></row>`,
    sheetRels:
      '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments" Target="../comments1.xml"/></Relationships>',
    extra: [{ name: 'xl/comments1.xml', ...comments }],
    types: '<Override PartName="/xl/comments1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml"/>',
  });
}

/** `count` array formulas (1,000,000), six to a row: the library went through all the earlier ones for every cell. */
export function arrayFormulasXlsx(count = 1_000_000) {
  const rows = [];
  const perRow = 6;
  for (let r = 2; r < 2 + count / perRow; r++) {
    let cells = '';
    for (let c = 0; c < perRow; c++) {
      const ref = `${String.fromCharCode(67 + c)}${r}`;
      cells += `<c r="${ref}"><f t="array" ref="${ref}:${ref}">1</f></c>`;
    }
    rows.push(`<row r="${r}">${cells}</row>`);
  }
  const text = `${sheetHead()}${headerRow}${rows.join('')}${sheetTail}`;
  return xlsxOfParts({ sheet: { data: deflateText(text), size: Buffer.byteLength(text) } });
}

/**
 * `rows` rows (199,000) of `perRow` cells (10) whose own addresses lie `below` rows (200,000) below their
 * row's: the library put them there, outside the rows it read, and the page found nothing.
 */
export function misplacedCellsXlsx(rows = 199_000, perRow = 10, below = 200_000) {
  const parts = [];
  for (let r = 2; r < rows + 2; r++) {
    let cells = '';
    for (let c = 0; c < perRow; c++) cells += `<c r="${String.fromCharCode(65 + c)}${r + below}"><v>${c + 1}</v></c>`;
    parts.push(`<row r="${r}">${cells}</row>`);
  }
  const text = `${sheetHead()}${headerRow}${parts.join('')}${sheetTail}`;
  return xlsxOfParts({ sheet: { data: deflateRawSync(Buffer.from(text)), size: Buffer.byteLength(text) } });
}

/** The records of type `type` in a BIFF stream, as offsets. */
export const biffRecordsOf = recordsOf;

/**
 * Adds `records` just after the last record of type `type` (the globals' last XF, for example), the
 * sheets' positions in the BoundSheet8 records moved on by as much.
 */
export const afterLast = (type, records) => (stream) => {
  const at = recordsOf(stream, type).at(-1);
  const end = at + 4 + stream.readUInt16LE(at + 2);
  const out = Buffer.concat([stream.subarray(0, end), records, stream.subarray(end)]);
  for (const sheet of recordsOf(out, 0x0085)) {
    const position = out.readUInt32LE(sheet + 4);
    if (position >= end) out.writeUInt32LE(position + records.length, sheet + 4);
  }
  return out;
};

/** A BIFF8 string (its length in `lengthBytes`, then its flags): one byte a character where the text allows, else UTF-16. */
function biffString(text, lengthBytes = 2) {
  const wide = /[^\u0000-\u00ff]/.test(text);
  const head = Buffer.alloc(lengthBytes + 1);
  if (lengthBytes === 2) head.writeUInt16LE(text.length, 0);
  else head[0] = text.length;
  head[lengthBytes] = wide ? 1 : 0;
  return Buffer.concat([head, Buffer.from(text, wide ? 'utf16le' : 'latin1')]);
}

/** A FORMAT record (BIFF8): format `id` and its text. */
export const formatRecord = (id, text) => {
  const data = Buffer.alloc(2);
  data.writeUInt16LE(id, 0);
  return biffRecord(0x041e, Buffer.concat([data, biffString(text)]));
};

/** A LABEL record (BIFF8): row, column (from 0), cell format and text (one record, whatever its length). */
export const labelRecord = (row, column, xf, text) => {
  const data = Buffer.alloc(6);
  data.writeUInt16LE(row, 0);
  data.writeUInt16LE(column, 2);
  data.writeUInt16LE(xf, 4);
  return biffRecord(0x0204, Buffer.concat([data, biffString(text)]));
};

/** An .xls file of the demands whose sheet is named `name` (any length: the library writes no more than 31 characters). */
export function xlsNamed(name) {
  return xlsOf(demandsSheet(), (stream) => {
    const at = recordsOf(stream, 0x0085)[0];
    const length = stream.readUInt16LE(at + 2);
    const head = Buffer.from(stream.subarray(at + 4, at + 4 + 6));
    const record = biffRecord(0x0085, Buffer.concat([head, biffString(name, 1)]));
    const out = Buffer.concat([stream.subarray(0, at), record, stream.subarray(at + 4 + length)]);
    const moved = record.length - (4 + length);
    for (const sheet of recordsOf(out, 0x0085)) out.writeUInt32LE(out.readUInt32LE(sheet + 4) + moved, sheet + 4);
    return out;
  });
}

/** The stored results of a formula (8 bytes): a number, a text (in the STRING record after it), a boolean, an error, an empty text. */
export const formulaResult = {
  number: (v) => {
    const b = Buffer.alloc(8);
    b.writeDoubleLE(v);
    return b;
  },
  text: () => Buffer.from([0, 0, 0, 0, 0, 0, 0xff, 0xff]),
  bool: (v) => Buffer.from([1, 0, v ? 1 : 0, 0, 0, 0, 0xff, 0xff]),
  error: (code) => Buffer.from([2, 0, code, 0, 0, 0, 0xff, 0xff]),
  empty: () => Buffer.from([3, 0, 0, 0, 0, 0, 0xff, 0xff]),
};

/**
 * A FORMULA record (BIFF8): row, column (from 0), cell format, its stored result (`formulaResult`),
 * its parsed formula `rgce` (the length stated as `cce`, its own length unless given) and the extra
 * data of its tokens after it.
 * @param {number} row
 * @param {number} column
 * @param {number} xf
 * @param {Uint8Array} result
 * @param {Uint8Array} rgce
 * @param {Uint8Array} [extra]
 * @param {number} [cce]
 */
export function formulaRecord(row, column, xf, result, rgce, extra = Buffer.alloc(0), cce = rgce.length) {
  const head = Buffer.alloc(22);
  head.writeUInt16LE(row, 0);
  head.writeUInt16LE(column, 2);
  head.writeUInt16LE(xf, 4);
  result.copy(head, 6);
  head.writeUInt16LE(cce & 0xffff, 20);
  return biffRecord(0x0006, Buffer.concat([head, rgce, extra]));
}

/** A STRING record (BIFF8): the text of the formula before it. */
export const stringRecord = (text) => biffRecord(0x0207, biffString(text));

/**
 * An .xls file (3.5 KB) of the demands and one formula in D2 whose parsed formula holds a PtgMemArea
 * token followed by one byte: the library read the token's count of areas past the record's end and
 * went on for ever.
 */
export const memAreaFormulaXls = () => xlsOf(demandsSheet(), beforeEnd(formulaRecord(1, 3, 15, formulaResult.number(7), Buffer.from([0x26, 0, 0, 0, 0, 0, 0]), Buffer.from([0]))));

/** A cell record (BIFF8) of `type`: row, column (from 0), cell format, then `value` (its bytes). */
const cellRecord = (type, row, column, xf, value) => {
  const head = Buffer.alloc(6);
  head.writeUInt16LE(row, 0);
  head.writeUInt16LE(column, 2);
  head.writeUInt16LE(xf, 4);
  return biffRecord(type, Buffer.concat([head, value]));
};

/** A LABELSST record (BIFF8): row, column (from 0), cell format and the index of its text in the shared string table. */
export const labelSstRecord = (row, column, xf, index) => {
  const value = Buffer.alloc(4);
  value.writeUInt32LE(index, 0);
  return cellRecord(0x00fd, row, column, xf, value);
};

/**
 * A shared string table of `texts` (BIFF8): an SST record stating `stated` texts (all of them by
 * default), its data going on in Continue records of at most `limit` bytes as Excel writes a long
 * table (a text's head in one record, its characters going on in the next after a byte of their width).
 */
export function sharedStringRecords(texts, { limit = 8224, stated = texts.length } = {}) {
  const records = [];
  const counts = Buffer.alloc(8);
  counts.writeUInt32LE(texts.length, 0);
  counts.writeUInt32LE(stated, 4);
  let parts = [counts];
  let size = 8;
  let type = 0x00fc;
  const close = () => {
    records.push(biffRecord(type, Buffer.concat(parts)));
    parts = [];
    size = 0;
    type = 0x003c;
  };
  for (const text of texts) {
    const wide = /[^\u0000-\u00ff]/.test(text);
    if (size + 3 > limit) close();
    const head = Buffer.alloc(3);
    head.writeUInt16LE(text.length, 0);
    head[2] = wide ? 1 : 0;
    parts.push(head);
    size += 3;
    let rest = Buffer.from(text, wide ? 'utf16le' : 'latin1');
    for (;;) {
      const part = rest.subarray(0, Math.floor((limit - size) / (wide ? 2 : 1)) * (wide ? 2 : 1));
      parts.push(part);
      size += part.length;
      rest = rest.subarray(part.length);
      if (rest.length === 0) break;
      close();
      parts.push(Buffer.from([wide ? 1 : 0]));
      size = 1;
    }
  }
  close();
  return Buffer.concat(records);
}

/**
 * An .xls file of the demands whose shared string table (the library writes an empty one) is
 * `table` (its records, `sharedStringRecords`), with the text cells `cells` ([row, column, index]
 * from 0) below the demands.
 */
export const xlsWithSharedStrings = (table, cells) =>
  xlsOf(demandsSheet(), (stream) => {
    const at = recordsOf(stream, 0x00fc)[0];
    const end = at + 4 + stream.readUInt16LE(at + 2);
    const out = Buffer.concat([stream.subarray(0, at), table, stream.subarray(end)]);
    for (const sheet of recordsOf(out, 0x0085)) {
      const position = out.readUInt32LE(sheet + 4);
      if (position >= end) out.writeUInt32LE(position + table.length - (end - at), sheet + 4);
    }
    return beforeEnd(Buffer.concat(cells.map(([row, column, index]) => labelSstRecord(row, column, 15, index))))(out);
  });

/** A NUMBER record (BIFF8): row, column (from 0), cell format and value. */
export const numberRecord = (row, column, xf, value) => {
  const data = Buffer.alloc(8);
  data.writeDoubleLE(value, 0);
  return cellRecord(0x0203, row, column, xf, data);
};

/**
 * An .xls file with one more cell format (its index returned as the number of XF records before it)
 * using a FORMAT record of `text`, and `cells` number cells below the demands in it.
 */
export function xlsWithFormat(text, cells) {
  return xlsOf(demandsSheet(), (stream) => {
    const xfs = recordsOf(stream, 0x00e0);
    const last = xfs.at(-1);
    const xf = Buffer.from(stream.subarray(last, last + 4 + stream.readUInt16LE(last + 2)));
    xf.writeUInt16LE(200, 6);
    const withFormat = afterLast(0x00e0, Buffer.concat([formatRecord(200, text), xf]))(stream);
    const numbers = [];
    for (let i = 0; i < cells; i++) numbers.push(numberRecord(2 + Math.floor(i / 8), 3 + (i % 8), xfs.length, i + 1));
    return beforeEnd(Buffer.concat(numbers))(withFormat);
  });
}

/** A FORMAT record of 65,000 characters (a quoted literal) used by 2,000 cells (.xls, about 104 KB). */
export const longFormatXls = (length = 65_000, cells = 2000) => xlsWithFormat(`"${'x'.repeat(length - 3)}"0`, cells);

/** An .xls file holding `streams` ({ name, content }) besides its workbook stream. */
export function xlsWithStreams(streams, sheet = demandsSheet()) {
  const cfb = XLSX.CFB.read(xlsOf(sheet), { type: 'buffer' });
  for (const { name, content } of streams) XLSX.CFB.utils.cfb_add(cfb, name, content);
  return Buffer.from(XLSX.CFB.write(cfb, { type: 'buffer' }));
}

/**
 * A compound file of `entries` directory entries (all but the root named "Workbook", each its stream
 * the demands' workbook stream; the root's tree holds only the last), written here sector by sector:
 * as many entries as the 32 MiB bound of an .xls file allows take a directory of 32 MiB.
 */
export function compoundEntriesXls(entries) {
  const cfb = XLSX.CFB.read(xlsOf(demandsSheet()), { type: 'buffer' });
  const stream = Buffer.from(XLSX.CFB.find(cfb, '/Workbook').content);
  const FREE = 0xffffffff;
  const END = 0xfffffffe;
  const workbookSectors = Math.ceil(stream.length / 512);
  const directorySectors = Math.ceil(entries / 4);
  let fatSectors = 1;
  let difatSectors = 0;
  for (;;) {
    const total = workbookSectors + directorySectors + fatSectors + difatSectors;
    const fat = Math.ceil(total / 128);
    const difat = Math.ceil(Math.max(0, fat - 109) / 127);
    if (fat === fatSectors && difat === difatSectors) break;
    fatSectors = fat;
    difatSectors = difat;
  }
  const total = workbookSectors + directorySectors + fatSectors + difatSectors;
  const out = Buffer.alloc(512 * (total + 1));
  const sector = (k) => 512 * (k + 1);
  // the header
  Buffer.from('d0cf11e0a1b11ae1', 'hex').copy(out, 0);
  out.writeUInt16LE(0x3e, 0x18);
  out.writeUInt16LE(3, 0x1a);
  out.writeUInt16LE(0xfffe, 0x1c);
  out.writeUInt16LE(9, 0x1e);
  out.writeUInt16LE(6, 0x20);
  out.writeUInt32LE(fatSectors, 0x2c);
  out.writeUInt32LE(workbookSectors, 0x30);
  out.writeUInt32LE(0, 0x38);
  out.writeUInt32LE(END, 0x3c);
  const firstFat = workbookSectors + directorySectors;
  const firstDifat = firstFat + fatSectors;
  out.writeUInt32LE(difatSectors ? firstDifat : END, 0x44);
  out.writeUInt32LE(difatSectors, 0x48);
  for (let i = 0; i < 109; i++) out.writeUInt32LE(i < fatSectors ? firstFat + i : FREE, 0x4c + 4 * i);
  for (let d = 0; d < difatSectors; d++) {
    const at = sector(firstDifat + d);
    for (let i = 0; i < 127; i++) {
      const k = 109 + 127 * d + i;
      out.writeUInt32LE(k < fatSectors ? firstFat + k : FREE, at + 4 * i);
    }
    out.writeUInt32LE(d + 1 < difatSectors ? firstDifat + d + 1 : END, at + 508);
  }
  // the allocation table: the workbook stream's chain, the directory's, the table's own sectors
  const fat = new Uint32Array(128 * fatSectors).fill(FREE);
  for (let k = 0; k < workbookSectors; k++) fat[k] = k + 1 < workbookSectors ? k + 1 : END;
  for (let k = 0; k < directorySectors; k++) fat[workbookSectors + k] = k + 1 < directorySectors ? workbookSectors + k + 1 : END;
  for (let k = 0; k < fatSectors; k++) fat[firstFat + k] = 0xfffffffd;
  for (let k = 0; k < difatSectors; k++) fat[firstDifat + k] = 0xfffffffc;
  Buffer.from(fat.buffer).copy(out, sector(firstFat));
  stream.copy(out, sector(0));
  // the directory
  const name = (at, text) => {
    out.write(text, at, 'utf16le');
    out.writeUInt16LE(2 * (text.length + 1), at + 0x40);
  };
  for (let e = 0; e < entries; e++) {
    const at = sector(workbookSectors) + 128 * e;
    name(at, e === 0 ? 'Root Entry' : 'Workbook');
    out[at + 0x42] = e === 0 ? 5 : 2;
    out.writeUInt32LE(FREE, at + 0x44);
    out.writeUInt32LE(FREE, at + 0x48);
    out.writeUInt32LE(e === 0 ? entries - 1 : FREE, at + 0x4c);
    out.writeUInt32LE(e === 0 ? END : 0, at + 0x74);
    out.writeUInt32LE(e === 0 ? 0 : stream.length, at + 0x78);
  }
  return out;
}

/** A property set stream (summary information) whose one set claims `count` properties (4,294,967,295). */
export function propertySetClaiming(count = 0xffffffff) {
  const b = Buffer.alloc(48 + 16);
  b.writeUInt16LE(0xfffe, 0);
  b.writeUInt32LE(0x00020006, 4);
  b.writeUInt32LE(1, 24);
  Buffer.from('e0859ff2f94f6810ab9108002b27b3d9', 'hex').copy(b, 28);
  b.writeUInt32LE(48, 44);
  b.writeUInt32LE(16, 48);
  b.writeUInt32LE(count >>> 0, 52);
  return b;
}

/** An .xls file (about 10 KB) whose summary information claims 4,294,967,295 properties: the library went through them all. */
export const summaryClaimXls = (count = 0xffffffff) => xlsWithStreams([{ name: '\u0005SummaryInformation', content: propertySetClaiming(count) }]);

/** An .xls file just under `size` bytes (32 MiB) of empty-cell (BLANK) records in its workbook stream. */
export function blankRecordsXls(size = 32 * MiB - 64 * 1024) {
  const plain = xlsOf(demandsSheet());
  // the compound file adds about one part in a hundred (its sector tables)
  const count = Math.floor((size - 2 * plain.length) / 10 / 1.01);
  const records = Buffer.alloc(count * 10);
  for (let i = 0; i < count; i++) {
    const at = i * 10;
    records.writeUInt16LE(0x0201, at);
    records.writeUInt16LE(6, at + 2);
    records.writeUInt16LE(2 + Math.floor(i / 256), at + 4);
    records.writeUInt16LE(i % 256, at + 6);
    records.writeUInt16LE(15, at + 8);
  }
  return xlsOf(demandsSheet(), beforeEnd(records));
}

/**
 * Number formats the pages never meet in an export, as a careful attacker writes them: `formats`
 * codes, cell k (from 0, ten to a row under the title row) under the code k modulo their count, so
 * that every cell asks for another format than the one before it.
 */
export function formatsXlsx(codes, cells) {
  let rows = '';
  for (let k = 0; k < cells; k += 10) {
    const r = k / 10 + 2;
    let row = `<row r="${r}">`;
    for (let c = 0; c < 10 && k + c < cells; c++) row += `<c s="${((k + c) % codes.length) + 1}"><v>${((k + c) % 1000) + 0.5}</v></c>`;
    rows += `${row}</row>`;
  }
  return xlsxOfParts({ sheet: headerRow + rows, styles: stylesWith(codes.map((code, i) => ({ id: 164 + i, code }))) });
}

/** The hostile number formats: sections, brackets and exponent digits beyond any Excel writes, and 5,000 distinct formats over 960,000 cells. */
export const hostileFormats = {
  sections: () => formatsXlsx([Array.from({ length: 128 }, (_, i) => `"${i}"0`).join(';')], 2000),
  brackets: () => formatsXlsx(['['.repeat(255) + '0', `${'[Red]'.repeat(50)}0`, `[>1]${'[<2]'.repeat(60)}0`], 2000),
  exponent: () => formatsXlsx([`0.${'0'.repeat(30)}E+${'0'.repeat(220)}`, `#E-${'0'.repeat(250)}`], 2000),
  distinct: () => formatsXlsx(Array.from({ length: 5000 }, (_, i) => `#,##0.${'0'.repeat(i % 10)}"${'号'.repeat(i % 200)}第${i}式"`), 960_000),
};
