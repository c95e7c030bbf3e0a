// Column widths of the pages' tables. A table wider than its card scrolls inside the card: its
// `scroll.x` is the sum of its columns, and every column is at least as wide as its header text
// (with its sort and filter icons) and, for a text column, a few characters of content. Pages
// write their columns as before and pass them through `fitColumns`, and set
// `:scroll="{ x: tableScrollX(columns) }"`.

export type TableSize = 'large' | 'middle' | 'small';

/** What this module reads of a column (ant-design-vue's column shape). */
export interface SizedColumn {
  title?: unknown;
  width?: number | string;
  /** The least width the column needs for its content (px); the width is raised to it. */
  minWidth?: number;
  sorter?: unknown;
  filters?: unknown;
  filterDropdown?: unknown;
  children?: SizedColumn[];
}

export interface TableWidthOptions {
  /** The table's size: the kit pads cells 16 px on each side, 8 px when middle or small. */
  size?: TableSize;
  /** A row-selection column (checkboxes) comes first (48 px: the kit's width in a bordered table). */
  selection?: boolean;
  /** An expand column comes first. */
  expandable?: boolean;
  /** The width a column without its own width gets at least (px): a few characters. */
  textMin?: number;
}

const FONT_SIZE = 14;
const SORTER = 20;
const FILTER = 28;
const SELECTION = 48;
const EXPAND = 48;
/** Room for a few characters: four Chinese characters and the cell's padding. */
export const DEFAULT_TEXT_MIN = 4 * FONT_SIZE;

const cellPadding = (size: TableSize | undefined) => (size === 'middle' || size === 'small' ? 16 : 32);

/**
 * The width (px) a header text needs on one line in the kit's table font (14 px, bold): a wide
 * (Chinese, full-width) character an em, any other a little over half of it. Errs on the wide side.
 */
export function textWidth(text: string, fontSize = FONT_SIZE): number {
  let width = 0;
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0;
    if (code >= 0x2e80 || (code >= 0x1100 && code <= 0x115f)) width += fontSize;
    else if (/[A-Z0-9%@#&MW]/.test(ch)) width += fontSize * 0.68;
    else if (/[\s.,:;'|!il()[\]]/.test(ch)) width += fontSize * 0.36;
    else width += fontSize * 0.6;
  }
  return Math.ceil(width);
}

const titleText = (title: unknown): string => (typeof title === 'string' || typeof title === 'number' ? String(title) : '');

/** The least width of a column: its header text on one line, its icons and the cell's padding. */
export function headerWidth(column: SizedColumn, size?: TableSize): number {
  const icons = (column.sorter ? SORTER : 0) + (column.filters || column.filterDropdown ? FILTER : 0);
  return textWidth(titleText(column.title)) + icons + cellPadding(size) + 2;
}

const numericWidth = (width: SizedColumn['width']): number | undefined => {
  if (typeof width === 'number') return width;
  if (typeof width === 'string' && /^\d+(\.\d+)?(px)?$/.test(width.trim())) return parseFloat(width);
  return undefined;
};

/** The width a leaf column takes at least: its own width, raised to its header and `minWidth`. */
function leastWidth(column: SizedColumn, options: TableWidthOptions): number {
  const own = numericWidth(column.width);
  const base = own ?? Math.max(options.textMin ?? DEFAULT_TEXT_MIN, 0) + cellPadding(options.size);
  return Math.max(base, headerWidth(column, options.size), column.minWidth ?? 0);
}

/**
 * The columns with every width raised to what its header (and `minWidth`) needs. A column without
 * its own width keeps none (it takes the room left over), groups are fitted through their children.
 */
export function fitColumns<T extends SizedColumn>(columns: readonly T[], options: TableWidthOptions = {}): T[] {
  return columns.map((column) => {
    if (column.children?.length) return { ...column, children: fitColumns(column.children, options) };
    if (numericWidth(column.width) === undefined) return column;
    return { ...column, width: leastWidth(column, options) };
  });
}

/** The sum of the leaf columns' least widths (and a selection or expand column): the table's `scroll.x`. */
export function tableScrollX(columns: readonly SizedColumn[], options: TableWidthOptions = {}): number {
  const leaves = (list: readonly SizedColumn[]): number =>
    list.reduce((sum, c) => sum + (c.children?.length ? leaves(c.children) : leastWidth(c, options)), 0);
  return leaves(columns) + (options.selection ? SELECTION : 0) + (options.expandable ? EXPAND : 0);
}
