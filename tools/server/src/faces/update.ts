// The release host's application update: GET /download/brivane/update.json (the update manifest)
// and GET /download/brivane/update/:name (the program file it names). The file is signed with
// minisign when the server starts. Settings (environment):
//   BRIVANE_UPDATE_VERSION  version offered (default: the application's own, i.e. no update)
//   BRIVANE_UPDATE_FILE     program file offered (default: build/bin/brivane of this checkout, else
//                           a small placeholder)
//   BRIVANE_UPDATE_KEY      minisign secret key without password (default: config/keys/test.key)
//   BRIVANE_UPDATE_NOTES    release notes
//   BRIVANE_UPDATE_FAULT    test faults: "tamper" (one byte changed after signing), "nosig" (no
//                           signature in the manifest), "truncate" (the connection ends half-way),
//                           "stall" (half the file, then nothing); a request's "fault" query
//                           parameter chooses one for that manifest and the file it names
import { existsSync } from 'node:fs';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { sendJson, type Face } from '../app.js';
import { builtProgram, minisign, temporaryFolder, testKeyPath } from '../checkout.js';
const APP_VERSION = '0.0.32';

/** The platform key of this machine in the manifest ("linux-x86_64", "linux-aarch64"). */
export function platformKey(): string {
  const arch = process.arch === 'x64' ? 'x86_64' : process.arch === 'arm64' ? 'aarch64' : process.arch;
  return `${process.platform}-${arch}`;
}

const FAULTS = new Set(['', 'tamper', 'nosig', 'truncate', 'stall']);

interface Offer {
  version: string;
  notes: string;
  pubDate: string;
  fileName: string;
  bytes: Buffer;
  signature: string;
  fault: string;
}

/** Signs `bytes` with minisign; answers the base64 of the signature file. */
async function sign(bytes: Buffer, keyPath: string, comment: string): Promise<string> {
  const { dir, remove } = temporaryFolder('brivane-update-');
  try {
    const file = join(dir, 'update.bin');
    await writeFile(file, bytes);
    await minisign(file, keyPath, comment);
    return (await readFile(`${file}.minisig`)).toString('base64');
  } finally {
    remove();
  }
}

/** The release on offer, read and signed on the first request (server start stays quick). */
async function loadOffer(env: NodeJS.ProcessEnv): Promise<Offer> {
  const version = env.BRIVANE_UPDATE_VERSION || APP_VERSION;
  const built = builtProgram('brivane');
  const filePath = env.BRIVANE_UPDATE_FILE || (existsSync(built) ? built : '');
  const bytes = filePath ? await readFile(filePath) : Buffer.from(`brivane ${version} placeholder\n`);
  const keyPath = env.BRIVANE_UPDATE_KEY || testKeyPath;
  const fileName = `brivane-${version}`;
  const fault = env.BRIVANE_UPDATE_FAULT ?? '';
  return {
    version,
    notes: env.BRIVANE_UPDATE_NOTES ?? `本地测试版本 ${version}`,
    pubDate: new Date().toISOString(),
    fileName,
    bytes,
    signature: await sign(bytes, keyPath, `file:${fileName}`),
    fault,
  };
}

/** The fault of one request: its "fault" query parameter, else the configured one. */
function faultOf(url: URL, offer: Offer): string {
  const f = url.searchParams.get('fault') ?? offer.fault;
  return FAULTS.has(f) ? f : '';
}

export const face: Face = {
  name: 'update',
  register(app) {
    let loading: Promise<Offer> | null = null;
    const current = () => (loading ??= loadOffer(process.env));
    app.route('GET', '/download/brivane/update.json', async ({ req, res, url }) => {
      const offer = await current();
      const origin = `http://${req.headers.host ?? '127.0.0.1'}`;
      const fault = faultOf(url, offer);
      const query = url.searchParams.has('fault') ? `?fault=${fault}` : '';
      const platform: Record<string, string> = { url: `${origin}/download/brivane/update/${offer.fileName}${query}` };
      if (fault !== 'nosig') platform.signature = offer.signature;
      sendJson(res, 200, {
        version: offer.version,
        notes: offer.notes,
        pub_date: offer.pubDate,
        platforms: { [platformKey()]: platform },
      });
    });
    app.route('GET', '/download/brivane/update/:name', async ({ res, params, url }) => {
      const offer = await current();
      if (params.name !== offer.fileName) {
        res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
        res.end('not found');
        return;
      }
      const fault = faultOf(url, offer);
      let bytes = offer.bytes;
      if (fault === 'tamper' && bytes.length > 0) {
        bytes = Buffer.from(bytes);
        bytes[bytes.length >> 1] ^= 0x01;
      }
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
      if (fault === 'truncate' || fault === 'stall') {
        res.write(bytes.subarray(0, bytes.length >> 1));
        if (fault === 'truncate') setTimeout(() => res.destroy(), 50);
        // "stall": the rest never comes; the client must give up on its own.
        return;
      }
      res.end(bytes);
    });
  },
};
