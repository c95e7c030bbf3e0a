// Column widths of the pages' tables. A table wider than its card scrolls inside the card: its
// `scroll.x` is the sum of its columns, and every column is at least as wide as its header text
// (with its sort and filter icons) and, for a text column, a few characters of content. Pages
// write their columns as before and pass them through `fitColumns`, and set
// `:scroll="{ x: tableScrollX(columns) }"`. A table with columns fixed at its right uses
// `useRoomColumns`, which also fits the columns to the room the table has, so that no column is
// cut by the fixed ones as the table opens.
import { computed, onBeforeUnmount, ref, watch } from 'vue';

export type TableSize = 'large' | 'middle' | 'small';

/** What this module reads of a column (ant-design-vue's column shape). */
export interface SizedColumn {
  title?: unknown;
  /** A column fixed at the left (true or 'left') or the right ('right') while the others scroll. */
  fixed?: boolean | string;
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

/** How wide the text of a cell is at most in `rows` under `key`, as `textWidth` measures it. */
function widestText(rows: readonly Record<string, unknown>[], key: string): number {
  let widest = 0;
  for (const row of rows) {
    const value = row[key];
    if (value !== null && value !== undefined) widest = Math.max(widest, textWidth(String(value)));
  }
  return widest;
}

/**
 * Columns without a width of their own get one from their content: their widest text in `rows`
 * (read under `dataIndex`, or under `contentKey` when the cell shows another field) and the cell's
 * padding, at most `max` (px; a longer text wraps or is cut as the column says), at least what the
 * header needs. A column with a width and `contentExtra` (px the cell adds around its text, e.g. a
 * tag's padding) is widened the same way when its content needs more.
 */
export function widthsFromRows<T extends SizedColumn & { dataIndex?: unknown; contentKey?: string; contentExtra?: number }>(
  columns: readonly T[],
  rows: readonly Record<string, unknown>[],
  options: TableWidthOptions & { max?: number } = {},
): T[] {
  const max = options.max ?? 320;
  return columns.map((column) => {
    const key = column.contentKey ?? (typeof column.dataIndex === 'string' ? column.dataIndex : undefined);
    const own = numericWidth(column.width);
    if (key === undefined || (own !== undefined && column.contentExtra === undefined)) return column;
    const content = Math.min(max, widestText(rows, key) + (column.contentExtra ?? 0) + cellPadding(options.size) + 2);
    return { ...column, width: Math.max(content, leastWidth(column, options)) };
  });
}

/**
 * The columns of a table `room` px wide (the room its rows have) that is wider than its room and
 * has columns fixed at its right: the scrolling columns seen whole beside the fixed ones as the
 * table opens (scrolled to its start) are widened, each in proportion to its width, so that the
 * next one starts right at the fixed columns' edge, hidden under them rather than cut by them.
 * Every column gets its width. A table that fits its room (the kit spreads it over the room), has
 * no column fixed at its right, or whose first scrolling column alone is wider than the room
 * beside the fixed ones is left as fitted.
 */
export function fitToRoom<T extends SizedColumn>(columns: readonly T[], room: number, options: TableWidthOptions = {}): T[] {
  if (room <= 0 || columns.some((c) => c.children?.length) || !columns.some((c) => c.fixed === 'right')) return [...columns];
  const widths = columns.map((c) => leastWidth(c, options));
  const leading = (options.selection ? SELECTION : 0) + (options.expandable ? EXPAND : 0);
  if (leading + widths.reduce((a, b) => a + b, 0) <= room) return [...columns];
  const scrolling = columns.map((c, i) => (c.fixed ? -1 : i)).filter((i) => i >= 0);
  const beside = room - leading - columns.reduce((sum, c, i) => sum + (c.fixed ? widths[i] : 0), 0);
  const whole: number[] = [];
  let shown = 0;
  for (const i of scrolling) {
    if (shown + widths[i] > beside) break;
    whole.push(i);
    shown += widths[i];
  }
  const slack = Math.floor(beside - shown);
  if (whole.length > 0 && slack > 0) {
    let given = 0;
    whole.forEach((i, n) => {
      const share = n === whole.length - 1 ? slack - given : Math.floor((slack * widths[i]) / shown);
      widths[i] += share;
      given += share;
    });
  }
  return columns.map((c, i) => ({ ...c, width: widths[i] }));
}

/**
 * Fitted columns for a table with columns fixed at its right, following the room the table has:
 * bind `table` as the table's ref, and use `columns` and `scroll` (its `x`; `y` when given).
 */
export function useRoomColumns<T extends SizedColumn>(source: () => readonly T[], options: TableWidthOptions & { y?: number | string } = {}) {
  const table = ref<unknown>(null);
  const room = ref(0);
  let observed: Element | null = null;
  const measure = () => {
    const scroller = observed?.querySelector('.ant-table-body, .ant-table-content') ?? observed;
    // A page kept alive but not shown has no room: it keeps the last.
    if (scroller && scroller.clientWidth > 0) room.value = scroller.clientWidth;
  };
  const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
  watch(
    table,
    (t) => {
      const el = (t as { $el?: unknown } | null)?.$el ?? t;
      if (observed) observer?.unobserve(observed);
      observed = el instanceof Element ? el : null;
      if (observed) {
        observer?.observe(observed);
        measure();
      }
    },
    { immediate: true, flush: 'post' },
  );
  onBeforeUnmount(() => observer?.disconnect());
  const columns = computed(() => fitToRoom(fitColumns(source(), options), room.value, options));
  const scroll = computed(() => ({ x: tableScrollX(columns.value, options), ...(options.y === undefined ? {} : { y: options.y }) }));
  return { table, columns, scroll };
}

/**
 * scroll.y of a table of class table-fill (pages.css): its rows scroll under its fixed header, and
 * its height is the room its page leaves it, not this value.
 */
export const FILL_Y = '100%';
