// Columns of the ERP pages' tables.
export interface TableColumn {
  title: string;
  dataIndex: string;
  key?: string;
  width?: number;
  align?: 'left' | 'center' | 'right';
  ellipsis?: boolean;
  resizable?: boolean;
  minWidth?: number;
  maxWidth?: number;
  fixed?: 'left' | 'right';
}

/** Centred columns of the given titles and fields. */
export function centredColumns(spec: Array<[string, string, number?]>): TableColumn[] {
  return spec.map(([title, dataIndex, width]) => ({ title, dataIndex, align: 'center', ...(width ? { width } : {}) }));
}
