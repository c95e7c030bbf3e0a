// The server's system logs: log types, the file list (paged by the server) and a file's last lines.
// Every call carries the signed-in user's id as `userUniqueId`; a reply without `data` counts as
// empty.
import { apiClient, definedParams } from '../frame/api/client';
import { raiseOperationOr } from '../frame/api/operations';
import { useUserInfoStore } from '../frame/stores/user';

export interface LogTypeOption {
  value: string;
  label: string;
  color?: string;
}

export interface LogFileRecord {
  logType: string;
  fileKey: string;
  date?: string;
  sizeText?: string;
  modifiedAt?: string;
}

export interface LogContent {
  content?: string;
  sizeText?: string;
  lineCount?: number;
  truncated?: boolean;
}

export interface LogQuery {
  logType: string;
  page: number;
  pageSize: number;
  startDate?: string;
  endDate?: string;
  keyword?: string;
}

export const TAIL_LINES_DEFAULT = 500;
export const TAIL_LINES_MAX = 5000;

export const initialLogQuery = (): LogQuery => ({ logType: 'global', page: 1, pageSize: 20, startDate: undefined, endDate: undefined, keyword: undefined });

const withUser = (params: Record<string, unknown>) => definedParams({ userUniqueId: useUserInfoStore().userInfo.uniqueId, ...params });

export function fetchSystemLogTypes(): Promise<LogTypeOption[]> {
  return raiseOperationOr('查询日志类型', () => apiClient.get<LogTypeOption[]>('/systemLog/types', { params: withUser({}) }), () => []);
}

export function fetchSystemLogFiles(query: LogQuery): Promise<{ items: LogFileRecord[]; total: number }> {
  return raiseOperationOr('查询日志文件', () => apiClient.get<{ items: LogFileRecord[]; total: number }>('/systemLog/files', { params: withUser({ ...query }) }), () => ({
    items: [],
    total: 0,
  }));
}

export function fetchSystemLogContent(file: LogFileRecord, keyword: string | undefined, tailLines: number): Promise<LogContent> {
  return raiseOperationOr('读取日志内容', () => apiClient.get<LogContent>('/systemLog/content', { params: withUser({ logType: file.logType, fileKey: file.fileKey, keyword, tailLines }) }), () => ({}));
}

/** The type selected at mount: the current one when offered, else the first offered, else "global". */
export function initialLogType(current: string, options: LogTypeOption[]): string {
  if (options.some((o) => o.value === current)) return current;
  return options[0]?.value ?? 'global';
}

/** A line count within 1 to 5000 (the default for anything that is not a number). */
export function clampTailLines(n: unknown): number {
  const v = Math.trunc(Number(n));
  if (!Number.isFinite(v)) return TAIL_LINES_DEFAULT;
  return Math.min(TAIL_LINES_MAX, Math.max(1, v));
}
