// /systemLog/: the server's own log files, for the super administrator. The files are made in a
// temporary directory when first asked for (3 types, 15 days each, one file of 200,000 lines), so
// that a server that never serves them starts at once; they are removed at exit.
// A file is only ever found by its key in the list; the key never becomes part of a path.
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ApiFailure, ok } from './envelope.js';
import { paging, requireSuperAdmin, type ApiRoute } from './context.js';
import { temporaryFolder } from '../checkout.js';

export const LOG_TYPES = [
  { value: 'global', label: '全局日志', color: 'blue' },
  { value: 'error', label: '错误日志', color: 'red' },
  { value: 'access', label: '访问日志', color: 'green' },
];

export const TAIL_DEFAULT = 500;
export const TAIL_MAX = 5000;
const DAYS = 15;
const FIRST_DAY = Date.UTC(2026, 10, 20);
export const BIG_FILE_KEY = 'global-2026-12-04.log';
const BIG_FILE_LINES = 200000;

interface LogFile {
  logType: string;
  fileKey: string;
  date: string;
  path: string;
  modifiedAt: string;
}

function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(2)} MB`;
}

/** A small deterministic generator, so every start writes the same files. */
function prng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const PATHS = ['/user/me', '/user/getUserList', '/httperp/departmentExec', '/ysbBack/getOrders', '/enterpriseOrganizations', '/systemLog/files'];
const USERS = ['super@brivane.test', 'erp@brivane.test', 'hz.buyer@brivane.test', '13800000001'];

function line(type: string, date: string, i: number, n: number, rnd: () => number): string {
  const secs = Math.floor((i / n) * 86399);
  const time = `${date} ${String(Math.floor(secs / 3600)).padStart(2, '0')}:${String(Math.floor(secs / 60) % 60).padStart(2, '0')}:${String(secs % 60).padStart(2, '0')}.${String(i % 1000).padStart(3, '0')}`;
  const path = PATHS[Math.floor(rnd() * PATHS.length)];
  const user = USERS[Math.floor(rnd() * USERS.length)];
  if (type === 'access') return `${time} 127.0.0.1 ${user} "GET /api/brivane${path}" 200 ${Math.floor(rnd() * 300)}ms`;
  if (type === 'error') {
    if (i % 7 === 3) return `${time} ERROR [exec-${i % 8}] 请求参数异常 <script>alert("log")</script> account=${user}`;
    return `${time} ERROR [exec-${i % 8}] c.b.api.ErpGateway - ERP 网关超时 path=${path} line=${i + 1}`;
  }
  return `${time} INFO  [exec-${i % 8}] c.b.api.RequestLog - ${path} user=${user} line=${i + 1}`;
}

function makeFiles(dir: string): LogFile[] {
  const files: LogFile[] = [];
  for (let d = 0; d < DAYS; d++) {
    const date = new Date(FIRST_DAY + d * 86400000).toISOString().slice(0, 10);
    for (const { value: type } of LOG_TYPES) {
      const fileKey = `${type}-${date}.log`;
      const n = fileKey === BIG_FILE_KEY ? BIG_FILE_LINES : 40 + ((d * 37 + type.length * 11) % 160);
      const rnd = prng(d * 131 + type.length);
      const lines: string[] = new Array(n);
      for (let i = 0; i < n; i++) lines[i] = line(type, date, i, n, rnd);
      const path = join(dir, `${files.length}.log`);
      writeFileSync(path, lines.join('\n') + '\n');
      files.push({ logType: type, fileKey, date, path, modifiedAt: `${date} 23:59:${String(d + 10).padStart(2, '0')}` });
    }
  }
  return files.sort((a, b) => b.date.localeCompare(a.date) || LOG_TYPES.findIndex((t) => t.value === a.logType) - LOG_TYPES.findIndex((t) => t.value === b.logType));
}

/** The lines of a file, read once (the files do not change while the server runs). */
const lineCache = new Map<string, string[]>();
function readLines(f: LogFile): string[] {
  let lines = lineCache.get(f.path);
  if (!lines) {
    lines = readFileSync(f.path, 'utf8').split('\n');
    if (lines[lines.length - 1] === '') lines.pop();
    lineCache.set(f.path, lines);
  }
  return lines;
}

/** The line count asked for: 1 to 5000, the default when absent or not a number. */
export function tailLinesOf(v: string | null): number {
  const n = Number(v);
  if (v === null || v === '' || !Number.isFinite(n)) return TAIL_DEFAULT;
  return Math.min(TAIL_MAX, Math.max(1, Math.trunc(n)));
}

export function systemLogRoutes(): ApiRoute[] {
  let made: LogFile[] | null = null;
  const logFiles = (): LogFile[] => {
    if (!made) {
      const { dir } = temporaryFolder('brivane-server-logs-');
      made = makeFiles(dir);
    }
    return made;
  };
  const find = (key: string) => logFiles().find((f) => f.fileKey === key);

  return [
    {
      method: 'GET',
      path: '/systemLog/types',
      handler: (r) => {
        requireSuperAdmin(r);
        logFiles();
        return ok(LOG_TYPES);
      },
    },
    {
      method: 'GET',
      path: '/systemLog/files',
      handler: (r) => {
        requireSuperAdmin(r);
        const q = r.query;
        const { page, pageSize } = paging(q);
        const type = q.get('logType') ?? '';
        const start = q.get('startDate') ?? '';
        const end = q.get('endDate') ?? '';
        const keyword = (q.get('keyword') ?? '').trim().toLowerCase();
        const matched = logFiles()
          .filter((f) => !type || f.logType === type)
          .filter((f) => (!start || f.date >= start) && (!end || f.date <= end))
          .filter((f) => !keyword || readLines(f).some((l) => l.toLowerCase().includes(keyword)));
        const items = matched.slice((page - 1) * pageSize, page * pageSize).map((f) => ({
          logType: f.logType,
          fileKey: f.fileKey,
          date: f.date,
          sizeText: sizeText(statSync(f.path).size),
          modifiedAt: f.modifiedAt,
        }));
        return ok({ items, total: matched.length, page, pageSize });
      },
    },
    {
      method: 'GET',
      path: '/systemLog/content',
      handler: (r) => {
        requireSuperAdmin(r);
        const q = r.query;
        const f = find(q.get('fileKey') ?? '');
        const type = q.get('logType') ?? '';
        if (!f || (type && f.logType !== type)) throw new ApiFailure('日志文件不存在');
        const tail = tailLinesOf(q.get('tailLines'));
        const keyword = (q.get('keyword') ?? '').trim().toLowerCase();
        const matching = keyword ? readLines(f).filter((l) => l.toLowerCase().includes(keyword)) : readLines(f);
        const shown = matching.slice(-tail);
        return ok({
          fileKey: f.fileKey,
          content: shown.join('\n'),
          sizeText: sizeText(statSync(f.path).size),
          lineCount: shown.length,
          truncated: matching.length > shown.length,
        });
      },
    },
  ];
}
