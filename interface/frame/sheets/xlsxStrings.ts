// A build step for the spreadsheet library (Vite plugin, also used by its test): where there is no
// Node Buffer (the window and the reading's worker), the library makes its texts in ways that cost
// the web engine far more memory than the texts themselves:
// - it decodes the UTF-8 of every shared string, rich text and formula by adding one character at
//   a time to a string, which the engine keeps as a chain of one node per character (and the
//   library keeps the raw text of every shared string: a sheet of 400,000 short texts held half a
//   gigabyte of such chains);
// - it turns each unpacked part into a string of one character per byte through a windows-1252
//   decoder and maps that decoder's 27 special characters back, which makes a part holding any
//   non-ASCII text a string of two bytes per character, copied once more by the mapping.
// Both are written here to give the same text for every input (malformed UTF-8 included) as flat
// strings of one byte per character where the text allows: character codes made into strings in
// blocks. A sheet of long texts near the unpacked bound took the window past 3.5 GB without this.
// And the number format it keeps for a cell is the one it would make the cell's text with (the
// reader makes the texts itself, for the cells read). The number formatter's cache of the formats it
// has read, its table of tokens (made for every code it read), its copy of its options for every
// value, and its layout where it is not Excel's (each percent sign, fractions, engineering notation
// at zero) are rewritten too (`FORMATTER_REWRITES`).
import type { Plugin } from 'vite';

/** The library's decoder as it is written (the build fails when a new version of the library changes it). */
export const CHARACTERWISE_UTF8READ = `function utf8reada(orig/*:string*/)/*:string*/ {
	var out = "", i = 0, c = 0, d = 0, e = 0, f = 0, w = 0;
	while (i < orig.length) {
		c = orig.charCodeAt(i++);
		if (c < 128) { out += String.fromCharCode(c); continue; }
		d = orig.charCodeAt(i++);
		if (c>191 && c<224) { f = ((c & 31) << 6); f |= (d & 63); out += String.fromCharCode(f); continue; }
		e = orig.charCodeAt(i++);
		if (c < 240) { out += String.fromCharCode(((c & 15) << 12) | ((d & 63) << 6) | (e & 63)); continue; }
		f = orig.charCodeAt(i++);
		w = (((c & 7) << 18) | ((d & 63) << 12) | ((e & 63) << 6) | (f & 63))-65536;
		out += String.fromCharCode(0xD800 + ((w>>>10)&1023));
		out += String.fromCharCode(0xDC00 + (w&1023));
	}
	return out;
}`;

/**
 * The same decoding, the character codes gathered in one buffer (made once, so that decoding
 * hundreds of thousands of texts leaves no garbage behind but the texts) and made into strings
 * 8,190 at a time.
 */
export const BLOCKWISE_UTF8READ = `var utf8reada_codes = new Uint16Array(8192);
function utf8reada(orig/*:string*/)/*:string*/ {
	var codes = utf8reada_codes, n = 0, parts = [], i = 0, c = 0, d = 0, e = 0, f = 0, w = 0;
	while (i < orig.length) {
		if (n > 8190) { parts.push(String.fromCharCode.apply(null, codes.subarray(0, n))); n = 0; }
		c = orig.charCodeAt(i++);
		if (c < 128) codes[n++] = c;
		else {
			d = orig.charCodeAt(i++);
			if (c>191 && c<224) { f = ((c & 31) << 6); f |= (d & 63); codes[n++] = f; }
			else {
				e = orig.charCodeAt(i++);
				if (c < 240) codes[n++] = ((c & 15) << 12) | ((d & 63) << 6) | (e & 63);
				else {
					f = orig.charCodeAt(i++);
					w = (((c & 7) << 18) | ((d & 63) << 12) | ((e & 63) << 6) | (f & 63))-65536;
					codes[n++] = 0xD800 + ((w>>>10)&1023);
					codes[n++] = 0xDC00 + (w&1023);
				}
			}
		}
	}
	var last = String.fromCharCode.apply(null, codes.subarray(0, n));
	if (parts.length === 0) return last;
	parts.push(last);
	return parts.join("");
}`;

/**
 * The library's bytes-to-string step (cc2str) through the windows-1252 decoder. Without it the
 * step goes on to its own way, String.fromCharCode over blocks of bytes: the same text.
 */
export const DECODED_BINARY_STRING =
  '\t\treturn new TextDecoder("latin1").decode(arr).replace(/[€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ]/g, function(c) { return rev[c] || c; });\n';

/**
 * The number format the library keeps for a cell (`cellNF`), in its .xlsx reader and in its .xls
 * reader: the format of the cell's format number in its table, where the file defines it; where it
 * does not (Excel's built-in formats of other languages, a number no format has), none. As it makes
 * a cell's text while it parses (`cellText`), it takes another format for such a number, each reader
 * its own: the reader makes the cells' texts itself afterwards (for the cells read only), so the
 * format kept is the one those texts were made with. A built-in format the file names by number
 * without stating its code is the one the reader gives (its `builtInFormats`: the Chinese edition's)
 * where it gives one: the library notes the format numbers whose codes the file states (a table it
 * starts afresh for each workbook, both readers).
 */
export const FORMAT_LOADED = 'function SSF__load(fmt, idx) {\n\treturn SSF_load(bad_formats[fmt] || fmt, idx);\n}\n';
export const FORMAT_LOADED_NOTED =
  'var SSF_file_fmt = {};\nfunction SSF__load(fmt, idx) {\n\tvar loaded = SSF_load(bad_formats[fmt] || fmt, idx);\n\tSSF_file_fmt[loaded] = true;\n\treturn loaded;\n}\n';
export const FORMATS_STARTED = 'function make_ssf() {\n\ttable_fmt = SSF_init_table();\n}\n';
export const FORMATS_STARTED_NOTED = 'function make_ssf() {\n\ttable_fmt = SSF_init_table();\n\tSSF_file_fmt = {};\n}\n';
export const XLS_WORKBOOK_STARTED = 'function parse_workbook(blob, options/*:ParseOpts*/)/*:Workbook*/ {\n\tvar wb = ({opts:{}}/*:any*/);\n';
export const XLS_WORKBOOK_STARTED_NOTED = XLS_WORKBOOK_STARTED + '\tSSF_file_fmt = {};\n';
const BUILT_IN = '!SSF_file_fmt[fmtid] && opts.builtInFormats && opts.builtInFormats[fmtid] != null ? opts.builtInFormats[fmtid] : ';
export const XLSX_FORMAT_KEPT = '\t\tif(opts.cellNF) p.z = table_fmt[fmtid];\n';
export const XLSX_FORMAT_USED = `\t\tif(opts.cellNF) p.z = ${BUILT_IN}table_fmt[fmtid] != null ? table_fmt[fmtid] : SSFImplicit[fmtid] || "General";\n`;
export const XLS_FORMAT_KEPT = '\t\tif(opts.cellNF && p.z == null) p.z = table_fmt[fmtid];\n';
export const XLS_FORMAT_USED = `\t\tif(opts.cellNF && p.z == null) p.z = ${BUILT_IN}table_fmt[fmtid] != null ? table_fmt[fmtid] : table_fmt[SSF_default_map[fmtid]] != null ? table_fmt[SSF_default_map[fmtid]] : SSF_default_str[fmtid] || "General";\n`;

/**
 * The library's reading of an .xlsx file's styles moves a format whose number is above 392 into a
 * free number between 61 and 392 (and the cell formats naming it after it), and when none is free,
 * onto 60 where its cells no longer find it (a file of other writers than Excel may state hundreds
 * of formats, numbered as they like): every format is kept under its own number, as the .xls reader
 * keeps it.
 */
export const FORMAT_NUMBER_MOVED =
  '\t\t\t\tstyles.NumberFmt[j] = f;\n\t\t\t\tif(j>0) {\n\t\t\t\t\tif(j > 0x188) {\n\t\t\t\t\t\tfor(j = 0x188; j > 0x3c; --j) if(styles.NumberFmt[j] == null) break;\n\t\t\t\t\t\tstyles.NumberFmt[j] = f;\n\t\t\t\t\t}\n\t\t\t\t\tSSF__load(f,j);\n\t\t\t\t}\n';
export const FORMAT_NUMBER_KEPT = '\t\t\t\tstyles.NumberFmt[j] = f;\n\t\t\t\tif(j>0) SSF__load(f,j);\n';
export const CELL_FORMAT_NUMBER_MOVED =
  '\t\t\t\tif(styles.NumberFmt && xf.numFmtId > 0x188) {\n\t\t\t\t\tfor(i = 0x188; i > 0x3c; --i) if(styles.NumberFmt[xf.numFmtId] == styles.NumberFmt[i]) { xf.numFmtId = i; break; }\n\t\t\t\t}\n';

/**
 * The library's formatter takes a quoted literal of a number format (a cell's text made by a format
 * such as "合计："0.00"元") a character at a time, which the engine keeps as a chain of one node per
 * character, for every cell: the same literal taken whole.
 */
export const CHARACTERWISE_LITERAL = '\t\t\t\tfor(o="";(cc=fmt.charCodeAt(++i)) !== 34 && i < fmt.length;) o += String.fromCharCode(cc);\n';
export const WHOLE_LITERAL = '\t\t\t\tcc = fmt.indexOf(\'"\', i + 1); if(cc < 0) cc = fmt.length; o = fmt.slice(i + 1, cc); i = cc;\n';

/**
 * The library keeps, beside every shared string's text, the string's XML as the file has it
 * (for writing the workbook again, which the reader never does; and a cell's HTML, which the
 * reader never asks for): kept only where the HTML is asked for.
 */
export const SHARED_STRING_XML = '\t\tz.r = utf8read(x);\n\t\tif(html) z.h = escapehtml(z.t);\n';
export const SHARED_STRING_XML_FOR_HTML = '\t\tif(html) { z.r = utf8read(x); z.h = escapehtml(z.t); }\n';
export const RICH_STRING_XML = '\t\tz.r = utf8read(x);\n\t\tz.t = unescapexml(utf8read((str_remove_xml_ns_g(x, "rPh").match(sitregex)||[]).join("").replace(tagregex,"")), true);\n\t\tif(html) z.h = rs_to_html(parse_rs(z.r));\n';
export const RICH_STRING_XML_FOR_HTML = '\t\tz.t = unescapexml(utf8read((str_remove_xml_ns_g(x, "rPh").match(sitregex)||[]).join("").replace(tagregex,"")), true);\n\t\tif(html) { z.r = utf8read(x); z.h = rs_to_html(parse_rs(z.r)); }\n';

/**
 * Where the library keeps a cell it has made in its sheet (in its .xlsx reader, its .xls reader and
 * its CSV reader): given the reader's `cellSink` option, it hands the cell there instead and keeps
 * none (the reader writes each cell's text as it comes, ./table: a sheet of two million cells is
 * never held whole beside the texts made of it), with the sheet it belongs to and its date system.
 */
export const XLSX_CELL_KEPT = '\t\t\tif(dense) {\n\t\t\t\t_r = decode_cell(tag.r);\n';
export const XLSX_CELL_HANDED = '\t\t\tif(opts.cellSink) { _r = decode_cell(tag.r); opts.cellSink(p, _r.r, _r.c, s, date1904); }\n\t\t\telse if(dense) {\n\t\t\t\t_r = decode_cell(tag.r);\n';
export const XLS_CELL_KEPT = '\t\t\tif(options.dense) {\n\t\t\t\tif(!out["!data"][cell.r]) out["!data"][cell.r] = [];\n';
export const XLS_CELL_HANDED =
  '\t\t\tif(options.cellSink) options.cellSink(line, cell.r, cell.c, out, !!Workbook.WBProps.date1904);\n\t\t\telse if(options.dense) {\n\t\t\t\tif(!out["!data"][cell.r]) out["!data"][cell.r] = [];\n';
export const CSV_CELL_KEPT = '\t\t\telse if(o.dense) { if(!ws["!data"][R]) ws["!data"][R] = []; ws["!data"][R][C] = cell; }\n';
export const CSV_CELL_HANDED = '\t\t\telse if(o.cellSink) o.cellSink(cell, R, C, ws, false);\n' + CSV_CELL_KEPT;

/**
 * The shared strings the library keeps while it reads, for its reading that hands its cells over
 * (`cellSink`): each string's text itself rather than an object holding it (two million of them
 * are the bound), the table's pieces taken one at a time between its closing tags, as its split
 * gives them, rather than two million of them held at once.
 */
export const SHARED_STRING_OBJECTS =
  '\t\tss = sst[1].replace(sstr1,"").split(sstr2);\n\t\tfor(var i = 0; i != ss.length; ++i) {\n\t\t\tvar o = parse_si(ss[i].trim(), opts);\n\t\t\tif(o != null) s[s.length] = o;\n\t\t}\n';
export const SHARED_STRING_TEXTS =
  '\t\tif(opts && opts.cellSink) {\n' +
  '\t\t\tss = sst[1].replace(sstr1,"");\n' +
  '\t\t\tfor(var ends = new RegExp(sstr2.source, "g"), at = 0, end; ; at = ends.lastIndex) {\n' +
  '\t\t\t\tend = ends.exec(ss);\n' +
  '\t\t\t\tvar t = parse_si(ss.slice(at, end ? end.index : ss.length).trim(), opts);\n' +
  '\t\t\t\tif(t != null) s[s.length] = typeof t.t == "string" ? t.t : t;\n' +
  '\t\t\t\tif(!end) break;\n' +
  '\t\t\t}\n' +
  '\t\t} else {\n' +
  '\t\tss = sst[1].replace(sstr1,"").split(sstr2);\n\t\tfor(var i = 0; i != ss.length; ++i) {\n\t\t\tvar o = parse_si(ss[i].trim(), opts);\n\t\t\tif(o != null) s[s.length] = o;\n\t\t}\n' +
  '\t\t}\n';
export const SHARED_STRING_USED = '\t\t\t\t\t\tp.v = sstr.t;\n\t\t\t\t\t\tp.r = sstr.r;\n';
export const SHARED_STRING_TEXT_USED = '\t\t\t\t\t\tif(typeof sstr == "string") p.v = sstr;\n\t\t\t\t\t\telse { p.v = sstr.t;\n\t\t\t\t\t\tp.r = sstr.r; }\n';

/**
 * An error value of an .xlsx cell: the library keeps its text only where it makes the cells' texts
 * while it parses, and its number by the texts it knows (none for the error values of current
 * Excel, #SPILL!, #CALC!, ...): the text is kept where it knows none, so that the cell shows it.
 */
export const XLSX_ERROR_TEXT_KEPT = '\t\t\t\t\tif(!opts || opts.cellText !== false) p.w = p.v;\n\t\t\t\t\tp.v = RBErr[p.v]; break;\n';
export const XLSX_ERROR_TEXT_KEPT_UNKNOWN = '\t\t\t\t\tif(!opts || opts.cellText !== false || RBErr[p.v] == null) p.w = p.v;\n\t\t\t\t\tp.v = RBErr[p.v]; break;\n';

/**
 * The value of an .xlsx cell of a number, and of a date (`t="d"`): given the reader's `storedNumber`
 * and `storedDate` options (./storedValues), a stored text that is no number is NaN, not its leading
 * digits (which the library took: `1,5` read as 1), and a date that is no day of the calendar NaN,
 * not the day it rolls over into (`2024-02-30` read as 2024-03-01) nor a failure of the whole sheet
 * (an empty one): the reading refuses the cell, naming it (./table).
 */
export const XLSX_NUMBER_READ = '\t\t\t\t\t} else p.v = parseFloat(p.v);\n';
export const XLSX_NUMBER_HELD = '\t\t\t\t\t} else p.v = opts.storedNumber ? opts.storedNumber(p.v) : parseFloat(p.v);\n';
export const XLSX_DATE_READ = "\t\t\t\t\telse { p.v = datenum(parseDate(p.v, date1904), date1904); p.t = 'n'; }\n";
export const XLSX_DATE_HELD = "\t\t\t\t\telse { p.v = opts.storedDate && !opts.storedDate(p.v) ? NaN : datenum(parseDate(p.v, date1904), date1904); p.t = 'n'; }\n";

export const XLSX_REWRITES: readonly { what: string; from: string; to: string }[] = [
  { what: 'utf8reada', from: CHARACTERWISE_UTF8READ, to: BLOCKWISE_UTF8READ },
  { what: 'cc2str', from: DECODED_BINARY_STRING, to: '' },
  { what: 'the format codes a file states', from: FORMAT_LOADED, to: FORMAT_LOADED_NOTED },
  { what: 'the format table of a workbook', from: FORMATS_STARTED, to: FORMATS_STARTED_NOTED },
  { what: 'the start of an .xls workbook', from: XLS_WORKBOOK_STARTED, to: XLS_WORKBOOK_STARTED_NOTED },
  { what: 'the number format of an .xlsx cell', from: XLSX_FORMAT_KEPT, to: XLSX_FORMAT_USED },
  { what: 'the number format of an .xls cell', from: XLS_FORMAT_KEPT, to: XLS_FORMAT_USED },
  { what: 'the number of a format an .xlsx file states', from: FORMAT_NUMBER_MOVED, to: FORMAT_NUMBER_KEPT },
  { what: 'the format number of an .xlsx cell format', from: CELL_FORMAT_NUMBER_MOVED, to: '' },
  { what: 'the quoted literal of a number format', from: CHARACTERWISE_LITERAL, to: WHOLE_LITERAL },
  { what: 'the XML kept of a shared string', from: SHARED_STRING_XML, to: SHARED_STRING_XML_FOR_HTML },
  { what: 'the XML kept of a rich shared string', from: RICH_STRING_XML, to: RICH_STRING_XML_FOR_HTML },
  { what: 'the shared strings kept', from: SHARED_STRING_OBJECTS, to: SHARED_STRING_TEXTS },
  { what: 'a shared string given to a cell', from: SHARED_STRING_USED, to: SHARED_STRING_TEXT_USED },
  { what: 'the cell kept by the .xlsx reader', from: XLSX_CELL_KEPT, to: XLSX_CELL_HANDED },
  { what: 'the cell kept by the .xls reader', from: XLS_CELL_KEPT, to: XLS_CELL_HANDED },
  { what: 'the cell kept by the CSV reader', from: CSV_CELL_KEPT, to: CSV_CELL_HANDED },
  { what: 'the text of an error value of an .xlsx cell', from: XLSX_ERROR_TEXT_KEPT, to: XLSX_ERROR_TEXT_KEPT_UNKNOWN },
  { what: 'the number of an .xlsx cell', from: XLSX_NUMBER_READ, to: XLSX_NUMBER_HELD },
  { what: 'the date of an .xlsx cell', from: XLSX_DATE_READ, to: XLSX_DATE_HELD },
];

/**
 * The number formatter (numfmt, ./numberFormats) keeps the formats it has read in a cache of the
 * least recently used, which moves a format to its end each time it is asked for it (a deletion and
 * an insertion in a Map for every cell: the costliest step of a cell's text). A format asked for
 * again while it is the last one asked for stays where it is.
 */
export const FORMAT_CACHE_MOVED =
  '\tget(key) {\n\t\tconst value = this.entries.get(key);\n\t\tif (value !== void 0) {\n\t\t\tthis.entries.delete(key);\n\t\t\tthis.entries.set(key, value);\n\t\t}\n\t\treturn value;\n\t}\n\tset(key, value) {\n';
export const FORMAT_CACHE_KEPT =
  '\tget(key) {\n\t\tconst value = this.entries.get(key);\n\t\tif (value !== void 0 && this.newest !== key) {\n\t\t\tthis.entries.delete(key);\n\t\t\tthis.entries.set(key, value);\n\t\t\tthis.newest = key;\n\t\t}\n\t\treturn value;\n\t}\n\tset(key, value) {\n\t\tthis.newest = key;\n';

/**
 * It keeps the formats it has read in that cache up to 1,000 of them, the least recently used given
 * up for each one more: cells that take 1,001 formats or more in turn (a file may state thousands)
 * find none of them there, and each cell's format is read anew (a reading under 5,000 formats took
 * five times as long). A reading holds the cache (`held`, ./numberFormats): while one does, every
 * code read is kept, those read while `passing` is a list listed there as well (the reading lets
 * them go as it goes on), and the last reading to end empties it; held by none, it keeps the first
 * 4,096 codes it reads and reads the others each time. The reader reaches it as `formatCodesRead`.
 */
export const FORMATS_READ_CACHE = 'const _parseDataCache = new LRUCache(MAX_CACHED_PATTERNS);\n';
export const FORMATS_READ_KEPT =
  'const _parseDataCache = {\n\tentries: new Map(),\n\theld: 0,\n\tpassing: null,\n\tget(key) {\n\t\treturn this.entries.get(key);\n\t},\n\tset(key, value) {\n\t\tif (this.held === 0 && this.entries.size >= 4096) return;\n\t\tthis.entries.set(key, value);\n\t\tif (this.passing) this.passing.push(key);\n\t}\n};\nexport { _parseDataCache as formatCodesRead };\n';

/**
 * Its `format` copies its fifteen default options into a new object for every value, options or
 * none (a third of a cell's text under `#,##0.00`, and garbage): called with none, it reads the
 * defaults themselves (which nothing writes); options it is given frozen (which can never change,
 * as the reader's: a date's text is made with the options of Excel's days) are completed with the
 * defaults once.
 */
export const OPTIONS_COPIED = 'function format(pattern, value, options = {}) {\n\tconst opts = Object.assign({}, defaultOptions, options);\n';
export const OPTIONS_READ_FROZEN =
  'const completedOptions = new WeakMap();\nfunction format(pattern, value, options) {\n\tconst opts = options === void 0 ? defaultOptions : Object.isFrozen(options) ? completedOptions.get(options) ?? completedOptions.set(options, Object.assign({}, defaultOptions, options)).get(options) : Object.assign({}, defaultOptions, options);\n';

/**
 * Where the formatter lays a section out otherwise than Excel, written as Excel lays it out (each
 * checked by the reader's tests against Excel's texts):
 * - each percent sign multiplies by 100 (`0%%`: 0.5 shows 5000%%; the formatter multiplied once);
 */
export const PERCENT_ONCE = '\t\t\tpart.scale = 100 / 1e3 ** commaScales;\n\t\t\tpart.percent = true;\n';
export const PERCENT_EACH = '\t\t\tpart.percents = (part.percents || 0) + 1;\n\t\t\tpart.scale = 100 ** part.percents / 1e3 ** commaScales;\n\t\t\tpart.percent = true;\n';
export const PERCENT_SCALED_ONCE = '\t\t\tpart.scale = part.percent ? 100 / 1e3 ** commaScales : .001 ** commaScales;\n';
export const PERCENT_SCALED_EACH = '\t\t\tpart.scale = part.percent ? 100 ** part.percents / 1e3 ** commaScales : .001 ** commaScales;\n';
/**
 * - a literal before a fraction's numerator where the section has no whole part shows as written
 *   (`"¥"??/??`: ¥ 1/2, `(??/??)`: (311/99); the formatter took it for the space after a whole part
 *   and wrote blanks);
 */
export const LITERAL_BEFORE_NUMERATOR = '\t\tif (nextType === "NUM") tok.rule = "num+int";\n';
export const LITERAL_BEFORE_NUMERATOR_KEPT = '\t\tif (nextType === "NUM") {\n\t\t\tif (part.integer) tok.rule = "num+int";\n\t\t}\n';
/**
 * - a fixed denominator is written whenever the fraction is (`0/4`: 0 and 0.1 show 0/4, where the
 *   formatter wrote 0/1 and "0/ "), also beside a whole part (`0 0/8`: 2 shows 2 0/8, the formatter
 *   "2 0/ "), and its digits never force the fraction (the zeros of `#/100` are no `0` placeholders:
 *   0 under `# #/100` shows 0 and blanks, not "/   "); `0` placeholders force it wherever they
 *   stand, its denominator 1 where none is fixed (`# ??/00`: 2 shows 2  0/01, the formatter
 *   "2    01"; `0 0/#` 2 0/1, the formatter "2 0/");
 */
export const FRACTION_FORCED = '\tconst fixed_slash = !part.error && (part.num_p.includes("0") || part.den_p.includes("0"));\n';
export const FRACTION_FORCED_BY_PLACEHOLDERS = '\tconst fixed_slash = !part.error && (part.num_p.includes("0") || !part.denominator && part.den_pattern.join("").includes("0"));\n';
export const FIXED_DENOMINATOR_DROPPED =
  '\t\t\t\tnumerator += roundBinary(_dec * (1 + Number.EPSILON) * part.denominator);\n\t\t\t\tif (numerator === "0") {\n\t\t\t\t\tnumerator = "";\n\t\t\t\t\tdenominator = "";\n';
export const FIXED_DENOMINATOR_KEPT =
  '\t\t\t\tnumerator += wholeDigits(roundBinary(_dec * (1 + Number.EPSILON) * part.denominator));\n\t\t\t\tif (part.integer && numerator === "0") {\n\t\t\t\t\tnumerator = "";\n\t\t\t\t\tif (!fixed_slash) denominator = "";\n';
export const WHOLE_PART_ZERO = '\t\tif (part.integer && !have_fraction && !integer) integer = "0";\n';
export const FORCED_FRACTION_ZERO =
  '\t\tif (fixed_slash && !numerator) {\n\t\t\tnumerator = "0";\n\t\t\tif (!denominator) denominator = part.denominator && isFinite(part.denominator) ? String(part.denominator) : "1";\n\t\t}\n' + WHOLE_PART_ZERO;
/**
 * - a literal between the whole part and the numerator stays where the whole part is written as 0,
 *   by a `0` placeholder (`0 #/##`: 0.5 shows 0 1/2, `0"又"?/?` 0又1/2; the formatter dropped it,
 *   01/2, or wrote a blank); where the whole part shows nothing, it is blanks where a `?`
 *   placeholder of the whole part or the numerator holds their places, else nothing (`?"又"?/8`:
 *   0.25 shows "  2/8", `# 0/4` 1/4; the formatter wrote the one or the other by the numerator's
 *   placeholders and the denominator's);
 */
export const LITERAL_BETWEEN_PARTS = '\t\t\t\tif (rule === "num" && have_fraction || rule === "num+int" && have_fraction && integer || ';
export const LITERAL_BETWEEN_PARTS_KEPT =
  '\t\t\t\tif (rule === "num+int" && have_fraction && !integer && !part.int_p.includes("0")) {\n' +
  '\t\t\t\t\tif (part.int_p.includes("?") || part.num_pattern.join("").includes("?")) ret.push(padQ.repeat(tok.value.length));\n' +
  '\t\t\t\t} else if (rule === "num" && have_fraction || rule === "num+int" && have_fraction && (integer || part.int_p.includes("0")) || ';
export const SPACE_BETWEEN_PARTS = '\t\t\t\tif ((have_fraction || part.num_min || part.den_min) && (integer || part.num_min)) ret.push(padQ);\n';
export const SPACE_BETWEEN_PARTS_KEPT =
  '\t\t\t\tif (have_fraction && !integer && !part.int_p.includes("0")) {\n' +
  '\t\t\t\t\tif (part.int_p.includes("?") || part.num_pattern.join("").includes("?")) ret.push(padQ);\n' +
  '\t\t\t\t} else if ((have_fraction || part.num_min || part.den_min) && (integer || part.num_min || part.int_p.includes("0"))) ret.push(padQ);\n';
/**
 * - a denominator shorter than its placeholders has the zeros of its `0` placeholders before it and
 *   the blanks of its `?` after it (`00/00`: 0.25 shows 01/04, `#/?0` 1/4 and a blank; the formatter
 *   wrote the zeros after it, 01/40, which reads as another number);
 */
export const DENOMINATOR_LAID_OUT = '\t\telse if (tokenType === "DEN") {\n\t\t\tconst o = counter.den;\n';
export const DENOMINATOR_PADDED =
  '\t\telse if (tokenType === "DEN" && !counter.den && denominator && !part.denominator && denominator.length < len) {\n' +
  '\t\t\tconst free = tok.num.slice(0, len - denominator.length);\n' +
  '\t\t\tret.push(free.replace(/[^0]/g, "") + denominator + pad("?", opts.nbsp).repeat(free.replace(/[^?]/g, "").length));\n' +
  '\t\t\tcounter.den += len;\n' +
  '\t\t} ' +
  DENOMINATOR_LAID_OUT.slice(2);
export const ZERO_OVER_ONE = '\t\t\tnumerator = "0";\n\t\t\tdenominator = "1";\n';
export const ZERO_OVER_FIXED = '\t\t\tnumerator = "0";\n\t\t\tdenominator = part.denominator && isFinite(part.denominator) ? String(part.denominator) : "1";\n';
/**
 * - a fraction of as many digits as its denominator is written with is the nearest one (Excel's:
 *   3.14159 under `??/??` is 311/99; the formatter stopped at the last convergent of its continued
 *   fraction, 22/7, and so 1.3 under `?/?` showed 4/3 where 9/7 is nearer);
 * - a fraction's whole part and numerator past 1e15 are written in digits, 15 significant then
 *   zeros, as every other number (the formatter wrote 1e+21 past 1e21, and below it the digits of
 *   the binary product: 12345678901234568 under `?/10`, 123456789012346020/10);
 */
export const CONVERGENT_FRACTION = '\t\t\t\tconst frt = dec2frac(_dec, 1e400, part.den_max);\n\t\t\t\tnumerator += frt[0];\n';
export const NEAREST_FRACTION = '\t\t\t\tconst frt = nearestFraction(_dec, part.den_max);\n\t\t\t\tnumerator += wholeDigits(frt[0]);\n';
export const WHOLE_PART_WRITTEN = '\t\t\tinteger += i < 1 ? "" : i;\n';
export const WHOLE_PART_IN_DIGITS = '\t\t\tinteger += i < 1 ? "" : wholeDigits(i);\n';
export const WHOLE_PART_CARRIED = '\t\t\tinteger = String(Number(integer) + 1);\n';
export const WHOLE_PART_CARRIED_IN_DIGITS = '\t\t\tinteger = wholeDigits(Number(integer) + 1);\n';
export const SECTION_LAID_OUT = 'function runPart(value, part, opts, l10n_) {\n';
export const FRACTION_HELPERS_BEFORE_SECTION =
  'function wholeDigits(n) {\n' +
  '\tif (n < 1e15) return String(n);\n' +
  '\tconst [q, k] = toDec15(n);\n' +
  '\treturn decToText(q, k - 14)[0];\n' +
  '}\n' +
  'function nearestFraction(x, digits) {\n' +
  '\tconst most = 10 ** digits - 1;\n' +
  '\tlet h0 = 0, k0 = 1, h1 = 1, k1 = 0, y = x;\n' +
  '\tfor (;;) {\n' +
  '\t\tconst a = Math.floor(y);\n' +
  '\t\tconst h2 = a * h1 + h0, k2 = a * k1 + k0;\n' +
  '\t\tif (k2 > most) {\n' +
  '\t\t\tconst j = Math.floor((most - k0) / k1);\n' +
  '\t\t\tconst h = h0 + j * h1, k = k0 + j * k1;\n' +
  '\t\t\treturn Math.abs(x - h / k) < Math.abs(x - h1 / k1) ? [h, k] : [h1, k1];\n' +
  '\t\t}\n' +
  '\t\th0 = h1; k0 = k1; h1 = h2; k1 = k2;\n' +
  '\t\tif (y === a || h1 / k1 === x) return [h1, k1];\n' +
  '\t\ty = 1 / (y - a);\n' +
  '\t}\n' +
  '}\n' +
  SECTION_LAID_OUT;
/**
 * - engineering notation writes one digit of zero, as Excel does (`##0.0E+0`: 0.0E+0; the
 *   formatter filled every place of the whole part, 000.0E+0);
 */
export const ZERO_MANTISSA_FILLED = '\t\t\t\tconst l = special_case_zero ? Math.max(part.int_min, part.int_max, integer.length) : Math.max(part.int_min, integer.length);\n';
export const ZERO_MANTISSA_ONE_DIGIT = '\t\t\t\tconst l = special_case_zero ? Math.max(part.int_min, 1) : Math.max(part.int_min, integer.length);\n';

/**
 * - a subnormal number (below 2.2250738585072014E-308, Excel's least) is laid out as every other
 *   number, the digits of its own value (5e-324 under `0.00E+00`: 4.94E-324, under General
 *   4.9407E-324; the formatter took it for zero, 0.00E+00 and 0, or wrote the exponent of 0.4,
 *   0.00E-01, and took its digits from the shortest text of the number, 5E-324; under General
 *   a number below 1E-300 has the exponent of its own digits, 1E-310 its 9.99999999999997E-311
 *   shown as 1E-310, where the formatter's logarithm gave 1E-309), and a number scaled by a
 *   percent sign keeps its digits however small (`0.00E+00%`: 1E-300 shows 1.00E-298%; the
 *   formatter made it 0).
 */
export const SUBNORMAL_AS_ZERO =
  '\tif (typeof value === "number" && value > 0 && value < 2 ** -1026) value = 0;\n\tlet part = sections.find((p) => p && meetsCondition(p, value));\n\tif (part?.general && typeof value === "number" && value < 0 && value > -22250738585072014e-324) {\n\t\tvalue = 0;\n\t\tpart = sections.find((p) => p && meetsCondition(p, 0));\n\t}\n';
export const SUBNORMAL_AS_ITSELF = '\tlet part = sections.find((p) => p && meetsCondition(p, value));\n';
export const SUBNORMAL_SIGNIFICAND_ZERO =
  '\t\t\tconst subnormal = a > 0 && a < 22250738585072014e-324;\n\t\t\t[q, k, exp] = roundSignificand(subnormal ? .4 : a, part.frac_max, part.int_max, !!part.integer);\n\t\t\tmantissa += Math.abs(exp);\n\t\t\tif (subnormal) q = 0;\n\t\t\telse value = (value < 0 ? -q : q) * pow10(k);\n';
export const SUBNORMAL_SIGNIFICAND_KEPT =
  '\t\t\t[q, k, exp] = roundSignificand(a, part.frac_max, part.int_max, !!part.integer);\n\t\t\tmantissa += Math.abs(exp);\n\t\t\tvalue = (value < 0 ? -q : q) * pow10(k);\n';
export const SUBNORMAL_SHORTEST_DIGITS = '\tif (a < 22250738585072014e-324) return fromExponential(a.toExponential());\n';
export const SUBNORMAL_OWN_DIGITS = '\tif (a < 22250738585072014e-324) return fromExponential(a.toExponential(14));\n';
export const SUBNORMAL_GENERAL_ZERO = '\t\tif (value === int || Math.abs(value) < 22250738585072014e-324) ret.push(Math.abs(int));\n';
export const SUBNORMAL_GENERAL_KEPT = '\t\tif (value === int) ret.push(Math.abs(int));\n';
export const SMALLEST_GENERAL_SHORTEST = '\t\t\tlet exp = getExponent(v);\n\t\t\tlet n = getSignificand(v, exp);\n';
export const SMALLEST_GENERAL_OWN =
  '\t\t\tconst own = v < 1e-300 ? v.toExponential(14).split("e") : null;\n\t\t\tlet exp = own ? Number(own[1]) : getExponent(v);\n\t\t\tlet n = own ? Number(own[0]) : getSignificand(v, exp);\n';
export const SCALED_SMALLEST_ZERO = '\treturn isFinite(mag) ? Math.round(num * mag) / mag : 0;\n';
export const SCALED_SMALLEST_KEPT = '\treturn isFinite(mag) ? Math.round(num * mag) / mag : num;\n';

/**
 * Its reading of a code into tokens made its table of tokens (some forty patterns built from the
 * default language's names) anew for every code, and every code a reading meets is read so: made
 * once (the default language is never changed; the patterns hold no state).
 */
export const TOKENS_TABLE_MADE = 'function tokenize(pattern) {\n\treturn lexer(pattern, getTokenHandlers(defaultLocale));\n}\n';
export const TOKENS_TABLE_KEPT = 'let defaultTokenHandlers;\nfunction tokenize(pattern) {\n\treturn lexer(pattern, defaultTokenHandlers ??= getTokenHandlers(defaultLocale));\n}\n';

export const FORMATTER_REWRITES: readonly { what: string; from: string; to: string }[] = [
  { what: 'the table of tokens', from: TOKENS_TABLE_MADE, to: TOKENS_TABLE_KEPT },
  { what: 'the cache of the formats read', from: FORMAT_CACHE_MOVED, to: FORMAT_CACHE_KEPT },
  { what: 'the formats read kept', from: FORMATS_READ_CACHE, to: FORMATS_READ_KEPT },
  { what: 'the options of a value formatted', from: OPTIONS_COPIED, to: OPTIONS_READ_FROZEN },
  { what: 'a percent sign', from: PERCENT_ONCE, to: PERCENT_EACH },
  { what: 'scaling commas after a percent sign', from: PERCENT_SCALED_ONCE, to: PERCENT_SCALED_EACH },
  { what: 'a literal before a fraction\'s numerator', from: LITERAL_BEFORE_NUMERATOR, to: LITERAL_BEFORE_NUMERATOR_KEPT },
  { what: 'a fraction forced by its placeholders', from: FRACTION_FORCED, to: FRACTION_FORCED_BY_PLACEHOLDERS },
  { what: 'a fixed denominator', from: FIXED_DENOMINATOR_DROPPED, to: FIXED_DENOMINATOR_KEPT },
  { what: 'a zero fraction', from: ZERO_OVER_ONE, to: ZERO_OVER_FIXED },
  { what: 'a forced fraction of zero', from: WHOLE_PART_ZERO, to: FORCED_FRACTION_ZERO },
  { what: 'a literal between a fraction\'s whole part and numerator', from: LITERAL_BETWEEN_PARTS, to: LITERAL_BETWEEN_PARTS_KEPT },
  { what: 'a space between a fraction\'s whole part and numerator', from: SPACE_BETWEEN_PARTS, to: SPACE_BETWEEN_PARTS_KEPT },
  { what: 'a fraction\'s denominator', from: DENOMINATOR_LAID_OUT, to: DENOMINATOR_PADDED },
  { what: 'the fraction chosen', from: CONVERGENT_FRACTION, to: NEAREST_FRACTION },
  { what: 'a fraction\'s whole part', from: WHOLE_PART_WRITTEN, to: WHOLE_PART_IN_DIGITS },
  { what: 'a fraction carried into its whole part', from: WHOLE_PART_CARRIED, to: WHOLE_PART_CARRIED_IN_DIGITS },
  { what: 'the layout of a section', from: SECTION_LAID_OUT, to: FRACTION_HELPERS_BEFORE_SECTION },
  { what: 'the whole part of a zero in engineering notation', from: ZERO_MANTISSA_FILLED, to: ZERO_MANTISSA_ONE_DIGIT },
  { what: 'the section of a subnormal number', from: SUBNORMAL_AS_ZERO, to: SUBNORMAL_AS_ITSELF },
  { what: 'the significand of a subnormal number', from: SUBNORMAL_SIGNIFICAND_ZERO, to: SUBNORMAL_SIGNIFICAND_KEPT },
  { what: 'the digits of a subnormal number', from: SUBNORMAL_SHORTEST_DIGITS, to: SUBNORMAL_OWN_DIGITS },
  { what: 'a subnormal number under General', from: SUBNORMAL_GENERAL_ZERO, to: SUBNORMAL_GENERAL_KEPT },
  { what: 'the smallest numbers under General', from: SMALLEST_GENERAL_SHORTEST, to: SMALLEST_GENERAL_OWN },
  { what: 'the smallest numbers scaled', from: SCALED_SMALLEST_ZERO, to: SCALED_SMALLEST_KEPT },
];

/** The modules rewritten: each package, the file of it that is rewritten, and its rewrites. */
const MODULES = [
  { name: '@e965/xlsx', file: 'xlsx.mjs', rewrites: XLSX_REWRITES },
  { name: 'numfmt', file: 'dist/index.js', rewrites: FORMATTER_REWRITES },
];

/** Where a module lies in the package `name` (its path there, with forward slashes), or undefined outside it. */
function pathInPackage(id: string, name: string): string | undefined {
  const path = id.split('?')[0].replace(/\\/g, '/');
  const folder = `/node_modules/${name}/`;
  const at = path.lastIndexOf(folder);
  return at < 0 ? undefined : path.slice(at + folder.length);
}

/** The refusal of a build whose package `name` keeps its code elsewhere than in the file rewritten. */
const movedError = (name: string, file: string, found: string) =>
  new Error(`${name}: its code is in ${found}, not in ${file}, the file rewritten; check where this version of the library keeps the code it rewrites`);

/** A module's source rewritten; throws when a part to rewrite is not found exactly once as written. */
function rewritten(source: string, rewrites: readonly { what: string; from: string; to: string }[], name: string): string {
  let out = source;
  for (const { what, from, to } of rewrites) {
    const at = out.indexOf(from);
    if (at < 0 || out.indexOf(from, at + 1) >= 0) {
      throw new Error(`${name}: ${what} is not written as expected; check how this version of the library makes its texts`);
    }
    out = out.slice(0, at) + to + out.slice(at + from.length);
  }
  return out;
}

/** The spreadsheet library's source rewritten. */
export const rewriteXlsx = (source: string) => rewritten(source, XLSX_REWRITES, '@e965/xlsx');
/** The number formatter's source rewritten. */
export const rewriteFormatter = (source: string) => rewritten(source, FORMATTER_REWRITES, 'numfmt');

/**
 * The Vite plugin: the spreadsheet library's module and the number formatter's, in the window's build
 * and in the worker's. A build fails where a package is not found where its file rewritten is: the
 * package resolved to another file of its own, or another script of it loaded (a version that moved
 * or renamed the file would otherwise be built unchanged, with the library's own texts).
 */
export function xlsxStrings(): Plugin {
  return {
    name: 'brivane-xlsx-strings',
    enforce: 'pre',
    async buildStart() {
      for (const { name, file } of MODULES) {
        const resolved = await this.resolve(name, undefined, { skipSelf: true });
        const found = resolved ? pathInPackage(resolved.id, name) ?? resolved.id : 'no file the build finds';
        if (found !== file) throw movedError(name, file, found);
      }
    },
    transform(code, id) {
      for (const { name, file, rewrites } of MODULES) {
        const path = pathInPackage(id, name);
        if (path === undefined) continue;
        if (path === file) return { code: rewritten(code, rewrites, name), map: null };
        if (/\.[cm]?[jt]s$/.test(path)) throw movedError(name, file, path);
      }
      return null;
    },
  };
}
