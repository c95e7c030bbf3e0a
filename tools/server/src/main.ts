// Entry point: `node dist/src/main.js [--port N] [--host H] [--services-origin URL]` (port 0 picks
// a free port). The services origin is where the API reaches the drug platforms and WeCom; by
// default the stand-in faces of this server.
// Prints "listening on http://HOST:PORT" once ready; stops on SIGINT/SIGTERM.
import { createServer } from 'node:http';
import { readdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { App, type Face } from './app.js';

const here = dirname(fileURLToPath(import.meta.url));

function arg(name: string): string | undefined {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : undefined;
}

export async function loadFaces(app: App): Promise<string[]> {
  const dir = join(here, 'faces');
  const files = (await readdir(dir)).filter((f) => f.endsWith('.js')).sort();
  const names: string[] = [];
  for (const f of files) {
    const mod = (await import(pathToFileURL(join(dir, f)).href)) as { face?: Face };
    if (!mod.face) continue;
    await mod.face.register(app);
    names.push(mod.face.name);
  }
  return names;
}

async function main(): Promise<void> {
  const port = Number(arg('port') ?? process.env.BRIVANE_SERVER_PORT ?? 8000);
  const host = arg('host') ?? process.env.BRIVANE_SERVER_HOST ?? '127.0.0.1';
  const fixturesDir = arg('fixtures') ?? process.env.BRIVANE_SERVER_FIXTURES ?? join(here, '..', '..', 'fixtures');
  const corsOrigins = (process.env.BRIVANE_SERVER_CORS_ORIGINS ?? '').split(',').map((s) => s.trim()).filter(Boolean);
  const servicesOrigin = arg('services-origin') ?? process.env.BRIVANE_SERVER_SERVICES_ORIGIN ?? '';
  const app = new App({ fixturesDir, corsOrigins, servicesOrigin });
  const faces = await loadFaces(app);
  const server = createServer((req, res) => void app.handle(req, res));
  server.listen(port, host, () => {
    const addr = server.address();
    const actual = typeof addr === 'object' && addr ? addr.port : port;
    const reachable = host === '0.0.0.0' ? '127.0.0.1' : host === '::' ? '::1' : host;
    app.listeningOrigin = `http://${reachable.includes(':') ? `[${reachable}]` : reachable}:${actual}`;
    console.log(`faces: ${faces.join(', ') || '(none)'}`);
    console.log(`listening on http://${host}:${actual}`);
  });
  const stop = () => {
    server.close();
    server.closeAllConnections();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
