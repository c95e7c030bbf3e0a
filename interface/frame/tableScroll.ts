// The sideways room of a table: a table keeps every column at its width and, where its card is
// narrower than its columns, scrolls inside the card (the content area never scrolls sideways).

/** A table column as far as its width goes. */
export interface SizedColumn {
  width?: number | string;
  minWidth?: number;
  children?: readonly SizedColumn[];
}

/** The room of a column that has no width of its own (it takes whatever the card has left beyond). */
export const flexibleColumnWidth = 160;
/** The row-selection checkbox column. */
export const selectionColumnWidth = 48;

function columnWidth(column: SizedColumn): number {
  if (column.children?.length) return column.children.reduce((sum, c) => sum + columnWidth(c), 0);
  if (typeof column.width === 'number') return column.width;
  if (typeof column.width === 'string' && /^\d+(px)?$/.test(column.width)) return parseInt(column.width, 10);
  return column.minWidth ?? flexibleColumnWidth;
}

/**
 * The `scroll.x` of a table: its columns side by side (a column without a width counts its
 * `minWidth`, else `flexibleColumnWidth`), plus the checkbox column of a row selection.
 */
export function tableScrollX(columns: readonly SizedColumn[], { selection = false }: { selection?: boolean } = {}): number {
  return columns.reduce((sum, c) => sum + columnWidth(c), selection ? selectionColumnWidth : 0);
}
