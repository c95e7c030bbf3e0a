// A build step for the spreadsheet library (Vite plugin, also used by its test): where there is no
// Node Buffer (the window and the reading's worker), the library decodes the UTF-8 of every shared
// string, rich text and formula by adding one character at a time to a string. The web engine
// keeps such a string as a chain of one node per character, and the library keeps the raw text of
// every shared string: a sheet of 400,000 short texts held half a gigabyte of such chains, one of
// long texts took the window past 3.5 GB. The same decoding (same result for every input,
// malformed UTF-8 included) is written here to build flat strings from character codes in blocks.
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

/** The same decoding, the character codes gathered and made into strings 8,192 at a time. */
export const BLOCKWISE_UTF8READ = `function utf8reada(orig/*:string*/)/*:string*/ {
	var codes = [], parts = [], i = 0, c = 0, d = 0, e = 0, f = 0, w = 0;
	while (i < orig.length) {
		c = orig.charCodeAt(i++);
		if (c < 128) codes.push(c);
		else {
			d = orig.charCodeAt(i++);
			if (c>191 && c<224) { f = ((c & 31) << 6); f |= (d & 63); codes.push(f); }
			else {
				e = orig.charCodeAt(i++);
				if (c < 240) codes.push(((c & 15) << 12) | ((d & 63) << 6) | (e & 63));
				else {
					f = orig.charCodeAt(i++);
					w = (((c & 7) << 18) | ((d & 63) << 12) | ((e & 63) << 6) | (f & 63))-65536;
					codes.push(0xD800 + ((w>>>10)&1023), 0xDC00 + (w&1023));
				}
			}
		}
		if (codes.length >= 8192) { parts.push(String.fromCharCode.apply(null, codes)); codes = []; }
	}
	if (parts.length === 0) return String.fromCharCode.apply(null, codes);
	parts.push(String.fromCharCode.apply(null, codes));
	return parts.join("");
}`;

const LIBRARY = /[\\/]@e965[\\/]xlsx[\\/]xlsx\.mjs$/;

/** The library's source with its decoder replaced; throws when the decoder is not found as written. */
export function withBlockwiseUtf8(source: string): string {
  const at = source.indexOf(CHARACTERWISE_UTF8READ);
  if (at < 0 || source.indexOf(CHARACTERWISE_UTF8READ, at + 1) >= 0) {
    throw new Error('@e965/xlsx: utf8reada is not written as expected; check the decoding of this version of the library');
  }
  return source.slice(0, at) + BLOCKWISE_UTF8READ + source.slice(at + CHARACTERWISE_UTF8READ.length);
}

/** The Vite plugin: the library's module, in the window's build and in the worker's. */
export function xlsxStrings(): Plugin {
  return {
    name: 'brivane-xlsx-strings',
    enforce: 'pre',
    transform(code, id) {
      if (!LIBRARY.test(id.split('?')[0])) return null;
      return { code: withBlockwiseUtf8(code), map: null };
    },
  };
}
