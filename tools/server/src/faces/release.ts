// The release host face: the sidecar's release manifest at /download/brivane/sidecar.json and the
// released files under /download/brivane/, with HEAD, Content-Length, Accept-Ranges, a strong
// ETag, and single byte ranges (answered 206 with Content-Range) guarded by If-Match.
//
// The release lives in a directory (BRIVANE_RELEASE_DIR, else <fixtures>/release) holding
// release.json {version, protocolVersion, file, notes?, minAppVersion?, schemaVersion?}, the file
// it names and the file's minisign signature "<file>.minisig". Size, SHA-256 and signature are
// read from the files; the url is the origin the request came to (or BRIVANE_RELEASE_ORIGIN)
// followed by /download/brivane/<file>.
import { createHash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { readFile, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { pipeline } from 'node:stream/promises';
import { HttpError, sendJson, type App, type Face, type RequestContext } from '../app.js';

export const RELEASE_PREFIX = '/download/brivane/';
const MANIFEST_NAME = 'sidecar.json';

interface ReleaseInfo {
  schemaVersion?: number;
  version: string;
  protocolVersion: number;
  file: string;
  notes?: string;
  minAppVersion?: string | null;
}

/** A file name inside the release directory: no separators, no leading dot. */
function safeName(name: string): boolean {
  return /^[A-Za-z0-9_][A-Za-z0-9._-]*$/.test(name);
}

const digests = new Map<string, { key: string; sha256: string }>();

async function sha256Of(path: string, key: string): Promise<string> {
  const cached = digests.get(path);
  if (cached && cached.key === key) return cached.sha256;
  const hash = createHash('sha256');
  for await (const chunk of createReadStream(path)) hash.update(chunk as Buffer);
  const sha256 = hash.digest('hex');
  digests.set(path, { key, sha256 });
  return sha256;
}

/** A strong validator that changes whenever the file's length or modification time does. */
export function etagOf(size: number, mtimeMs: number): string {
  return `"${size.toString(16)}-${Math.floor(mtimeMs * 1000).toString(16)}"`;
}

/** Parses "bytes=a-b", "bytes=a-" or "bytes=-n" against a size; null when unsatisfiable. */
export function parseRange(header: string, size: number): { start: number; end: number } | 'ignore' | null {
  const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!m || (m[1] === '' && m[2] === '')) return 'ignore';  // not a single byte range: whole file
  if (m[1] === '') {
    const n = Number(m[2]);
    if (n === 0) return null;
    return { start: Math.max(0, size - n), end: size - 1 };
  }
  const start = Number(m[1]);
  const end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  if (start >= size || start > end) return null;
  return { start, end };
}

function releaseDir(app: App): string {
  return process.env.BRIVANE_RELEASE_DIR ?? join(app.options.fixturesDir, 'release');
}

async function readRelease(dir: string): Promise<ReleaseInfo> {
  let text: string;
  try {
    text = await readFile(join(dir, 'release.json'), 'utf8');
  } catch {
    throw new HttpError(404, 'no release published');
  }
  const info = JSON.parse(text) as ReleaseInfo;
  if (!safeName(info.file)) throw new HttpError(500, 'release.json names an unsafe file');
  return info;
}

async function manifest(ctx: RequestContext, dir: string): Promise<void> {
  const info = await readRelease(dir);
  const path = join(dir, info.file);
  const st = await stat(path);
  const signature = await readFile(`${path}.minisig`);
  const origin = process.env.BRIVANE_RELEASE_ORIGIN ?? `http://${ctx.req.headers.host ?? '127.0.0.1:8000'}`;
  sendJson(ctx.res, 200, {
    schemaVersion: info.schemaVersion ?? 1,
    version: info.version,
    protocolVersion: info.protocolVersion,
    url: `${origin}${RELEASE_PREFIX}${info.file}`,
    size: st.size,
    sha256: await sha256Of(path, `${st.size}-${st.mtimeMs}`),
    signature: signature.toString('base64'),
    notes: info.notes ?? '',
    minAppVersion: info.minAppVersion ?? null,
  });
}

async function file(ctx: RequestContext, dir: string, name: string): Promise<void> {
  const { req, res } = ctx;
  const path = join(dir, name);
  const st = await stat(path).catch(() => null);
  if (!st || !st.isFile()) throw new HttpError(404, 'not found');
  const size = st.size;
  const etag = etagOf(size, st.mtimeMs);
  const headers: Record<string, string | number> = {
    'Content-Type': 'application/octet-stream',
    'Accept-Ranges': 'bytes',
    ETag: etag,
  };
  const ifMatch = req.headers['if-match'];
  if (ifMatch !== undefined) {
    const tags = ifMatch.split(',').map((t) => t.trim());
    if (!tags.includes('*') && !tags.includes(etag)) {
      res.writeHead(412, { ETag: etag, 'Content-Length': 0 });
      res.end();
      return;
    }
  }
  let range: { start: number; end: number } | null = null;
  if (req.headers.range !== undefined) {
    const parsed = parseRange(req.headers.range, size);
    if (parsed === null) {
      res.writeHead(416, { 'Content-Range': `bytes */${size}`, 'Content-Length': 0 });
      res.end();
      return;
    }
    if (parsed !== 'ignore') range = parsed;
  }
  const start = range ? range.start : 0;
  const end = range ? range.end : size - 1;
  headers['Content-Length'] = size === 0 ? 0 : end - start + 1;
  if (range) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
  res.writeHead(range ? 206 : 200, headers);
  if (req.method === 'HEAD' || size === 0) {
    res.end();
    return;
  }
  // Answered only once the body is out (the request must not reach the router meanwhile).
  await pipeline(createReadStream(path, { start, end }), res).catch(() => res.destroy());
}

/** The published file's name when the path asks for it (other paths under the prefix belong to other faces). */
async function requestedReleaseFile(ctx: RequestContext, dir: string): Promise<string | null> {
  if (ctx.req.method !== 'GET' && ctx.req.method !== 'HEAD') return null;
  const path = ctx.url.pathname;
  if (!path.startsWith(RELEASE_PREFIX)) return null;
  let name: string;
  try {
    name = decodeURIComponent(path.slice(RELEASE_PREFIX.length));
  } catch {
    return null;
  }
  const info = await readRelease(dir).catch(() => null);
  return info && name === info.file ? name : null;
}

export const face: Face = {
  name: 'release',
  register(app) {
    const dir = () => releaseDir(app);
    app.route('GET', `${RELEASE_PREFIX}${MANIFEST_NAME}`, (ctx) => manifest(ctx, dir()));
    app.before(async (ctx) => {
      const name = await requestedReleaseFile(ctx, dir());
      if (name) await file(ctx, dir(), name);
    });
  },
};
