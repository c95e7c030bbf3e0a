// The release host face: the sidecar's release manifest at /download/brivane/sidecar.json and the
// released files under /download/brivane/, with HEAD, Content-Length, Accept-Ranges, a strong
// ETag, and single byte ranges (answered 206 with Content-Range) guarded by If-Match.
//
// The release lives in a directory (BRIVANE_RELEASE_DIR, else <fixtures>/release) holding
// release.json {version, protocolVersion, file, notes?, minAppVersion?, schemaVersion?}, the file
// it names and the file's minisign signature "<file>.minisig". Size, SHA-256 and signature are
// read from the files; the url is the origin the request came to (or BRIVANE_RELEASE_ORIGIN)
// followed by /download/brivane/<file>.
//
// Without either directory the release is the stand-in sidecar of this checkout's build
// (build/bin/brivane-sidecar, or BRIVANE_RELEASE_SIDECAR), published on the first request into a
// temporary directory and signed with the test key, so that a local run installs and starts the
// automation component out of the box. Its version is the one the program reports in its
// self-check; BRIVANE_RELEASE_VERSION publishes it as another version (a version line appended to
// the file, which the stand-in then reports).
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createReadStream, existsSync } from 'node:fs';
import { appendFile, chmod, copyFile, readFile, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pipeline } from 'node:stream/promises';
import { promisify } from 'node:util';
import { HttpError, sendJson, type App, type Face, type RequestContext } from '../app.js';
import { builtProgram, minisign, temporaryFolder, testKeyPath } from '../checkout.js';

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

const STAND_IN_FILE = 'brivane-auto-playwright-sidecar.exe';

/** Publishes the stand-in sidecar into a new temporary directory (removed when the server ends). */
async function publishStandIn(env: NodeJS.ProcessEnv): Promise<string> {
  const program = env.BRIVANE_RELEASE_SIDECAR || builtProgram('brivane-sidecar');
  const { dir } = temporaryFolder('brivane-release-');
  if (!existsSync(program)) {
    console.log(`release: no stand-in sidecar at ${program} (scripts/build makes it); no release published`);
    return dir;
  }
  const file = join(dir, STAND_IN_FILE);
  await copyFile(program, file);
  const wanted = env.BRIVANE_RELEASE_VERSION;
  if (wanted) {
    if (!/^[0-9A-Za-z.+-]+$/.test(wanted)) throw new Error(`BRIVANE_RELEASE_VERSION is no version: ${wanted}`);
    await appendFile(file, `\nBRIVANE-SIDECAR-VERSION=${wanted}\n`);
  }
  await chmod(file, 0o755);
  // The version and protocol the program reports (its self-check writes nothing anywhere).
  const { stdout } = await promisify(execFile)(file, ['self-check'], { timeout: 30000, env: { ...env, HOME: dir } });
  const check = JSON.parse(stdout.trim().split('\n')[0]) as { sidecarVersion: string; protocolVersion: number };
  await minisign(file, testKeyPath, `file:${STAND_IN_FILE} version:${check.sidecarVersion}`);
  const info: ReleaseInfo = {
    version: check.sidecarVersion,
    protocolVersion: check.protocolVersion,
    file: STAND_IN_FILE,
    notes: `本地测试版本 ${check.sidecarVersion}`,
  };
  await writeFile(join(dir, 'release.json'), JSON.stringify(info));
  console.log(`release: the stand-in sidecar ${check.sidecarVersion} (${program}), signed with the test key`);
  return dir;
}

/** The release directory: BRIVANE_RELEASE_DIR, else <fixtures>/release when it exists, else the
 *  published stand-in (once). */
function releaseDirectory(app: App): { dir: () => Promise<string>; standIn: boolean } {
  const given = process.env.BRIVANE_RELEASE_DIR ?? join(app.options.fixturesDir, 'release');
  if (process.env.BRIVANE_RELEASE_DIR !== undefined || existsSync(given)) return { dir: async () => given, standIn: false };
  let published: Promise<string> | null = null;
  return { dir: () => (published ??= publishStandIn(process.env)), standIn: true };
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
    const { dir, standIn } = releaseDirectory(app);
    app.route('GET', `${RELEASE_PREFIX}${MANIFEST_NAME}`, async (ctx) => manifest(ctx, await dir()));
    app.before(async (ctx) => {
      if (!ctx.url.pathname.startsWith(RELEASE_PREFIX)) return;
      // Other paths under the prefix (the application update) never publish the stand-in.
      if (standIn && ctx.url.pathname !== `${RELEASE_PREFIX}${STAND_IN_FILE}`) return;
      const where = await dir();
      const name = await requestedReleaseFile(ctx, where);
      if (name) await file(ctx, where, name);
    });
  },
};
