// A release host for tests that can misbehave on purpose. Usage: node release_host_double.mjs DIR
// Listens on a free loopback port and prints "PORT n". Before every request it reads
// DIR/scenario.json ({"routes": {"/path": route}}), and it appends one JSON line per request to
// DIR/requests.jsonl. Every answer closes its connection.
//
// A route either serves a text ("body", or raw bytes as "bodyBase64"; "status") or a file ("file")
// with HEAD and ranged GET:
//   etag, acceptRanges       header values; null leaves the header out (defaults: "\"v1\"", "bytes")
//   contentLength            HEAD's Content-Length text; null leaves it out (default: the size)
//   headStatus               status of HEAD (default 200)
//   redirect                 answer 302 to this location instead
//   rate                     body bytes per second per connection (default unlimited)
//   faultStart               when set, the faults below hit only the ranged GET starting there
//   getStatus                status (and empty body) for GET
//   ignoreRange              answer 200 with the whole file
//   contentRange             Content-Range text for 206; "" leaves it out
//   dropAfter                close the connection after this many body bytes
//   shortBy, extraBytes      send fewer / more bytes than asked, with a matching Content-Length
//   stallAfter               stop sending (connection kept open) after this many body bytes
//   endless                  GET answers without Content-Length and never ends its body: the
//                            asked bytes, then filler until the client hangs up (a text route:
//                            its body, then filler); endlessFill is the filler text (default
//                            64 KiB of "0")
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const dir = process.argv[2];
const scenarioPath = path.join(dir, 'scenario.json');
const logPath = path.join(dir, 'requests.jsonl');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function scenario() {
  try {
    return JSON.parse(fs.readFileSync(scenarioPath, 'utf8'));
  } catch {
    return { routes: {} };
  }
}

function head(socket, status, headers) {
  const lines = [`HTTP/1.1 ${status} X`];
  for (const [k, v] of headers) lines.push(`${k}: ${v}`);
  lines.push('Connection: close', '', '');
  socket.write(lines.join('\r\n'));
}

async function write(socket, chunk) {
  if (socket.destroyed) return false;
  if (!socket.write(chunk)) {
    await new Promise((resolve) => {
      const done = () => {
        socket.off('drain', done).off('close', done);
        resolve();
      };
      socket.on('drain', done).on('close', done);
    });
  }
  return !socket.destroyed;
}

// Writes `filler` until the client goes away.
async function sendForever(socket, filler) {
  const chunk = Buffer.from(filler, 'utf8');
  while (await write(socket, chunk)) {
    // nothing: write() waits for the socket to drain
  }
}

function fillerOf(route) {
  return route.endlessFill ?? '0'.repeat(65536);
}

async function sendBody(socket, file, start, count, route, faulty) {
  const fd = await fs.promises.open(file, 'r');
  const rate = route.rate ?? 0;
  const t0 = Date.now();
  let sent = 0;
  try {
    const buf = Buffer.alloc(65536);
    while (sent < count) {
      let want = Math.min(buf.length, count - sent);
      if (rate) want = Math.min(want, Math.max(1024, Math.floor(rate / 20)));
      if (faulty && route.dropAfter !== undefined) want = Math.min(want, route.dropAfter - sent);
      if (faulty && route.stallAfter !== undefined) want = Math.min(want, route.stallAfter - sent);
      if (want <= 0) break;
      const { bytesRead } = await fd.read(buf, 0, want, start + sent);
      let piece = buf.subarray(0, bytesRead);
      if (bytesRead < want) piece = Buffer.concat([piece, Buffer.alloc(want - bytesRead)]);  // past the end: zeros
      if (!(await write(socket, Buffer.from(piece)))) return;
      sent += want;
      if (rate) {
        const due = t0 + (sent / rate) * 1000;
        if (due > Date.now()) await sleep(due - Date.now());
      }
    }
  } finally {
    await fd.close();
  }
  if (faulty && route.stallAfter !== undefined) return;  // keep the connection open, send nothing
  if (faulty && route.endless) return sendForever(socket, fillerOf(route));
  if (faulty && route.dropAfter !== undefined) socket.destroy();
  else socket.end();
}

async function answer(socket, req) {
  const routes = scenario().routes ?? {};
  const route = routes[req.path];
  if (!route) {
    head(socket, 404, [['Content-Length', '0']]);
    return socket.end();
  }
  if (route.redirect) {
    head(socket, 302, [['Location', route.redirect], ['Content-Length', '0']]);
    return socket.end();
  }
  if (route.delayMs) await sleep(route.delayMs);
  if (route.body !== undefined || route.bodyBase64 !== undefined) {
    const body = route.bodyBase64 !== undefined ? Buffer.from(route.bodyBase64, 'base64') : Buffer.from(route.body, 'utf8');
    if (route.endless && req.method !== 'HEAD') {
      head(socket, route.status ?? 200, [['Content-Type', 'application/json']]);
      if (await write(socket, body)) await sendForever(socket, fillerOf(route));
      return;
    }
    head(socket, route.status ?? 200, [['Content-Type', 'application/json'], ['Content-Length', String(body.length)]]);
    if (req.method !== 'HEAD') socket.write(body);
    return socket.end();
  }
  const size = fs.statSync(route.file).size;
  const etag = route.etag === undefined ? '"v1"' : route.etag;
  const ranges = route.acceptRanges === undefined ? 'bytes' : route.acceptRanges;
  const common = [];
  if (etag !== null) common.push(['ETag', etag]);
  if (ranges !== null) common.push(['Accept-Ranges', ranges]);
  if (req.method === 'HEAD') {
    const length = route.contentLength === undefined ? String(size) : route.contentLength;
    const headers = [...common];
    if (length !== null) headers.push(['Content-Length', length]);
    head(socket, route.headStatus ?? 200, headers);
    return socket.end();
  }
  const m = /^bytes=(\d+)-(\d*)$/.exec(req.headers['range'] ?? '');
  const start = m ? Number(m[1]) : 0;
  const faulty = route.faultStart === undefined || (m && start === route.faultStart);
  if (faulty && route.getStatus) {
    head(socket, route.getStatus, [['Content-Length', '0']]);
    return socket.end();
  }
  const ifMatch = req.headers['if-match'];
  if (ifMatch !== undefined && ifMatch !== etag) {
    head(socket, 412, [['Content-Length', '0']]);
    return socket.end();
  }
  let status = 200;
  let from = 0;
  let count = size;
  const headers = [...common];
  if (m && !(faulty && route.ignoreRange)) {
    const end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
    if (start > end) {
      head(socket, 416, [['Content-Range', `bytes */${size}`], ['Content-Length', '0']]);
      return socket.end();
    }
    status = 206;
    from = start;
    count = end - start + 1;
    const cr = faulty && route.contentRange !== undefined ? route.contentRange : `bytes ${start}-${end}/${size}`;
    if (cr !== '') headers.push(['Content-Range', cr]);
  }
  if (faulty && route.shortBy) count = Math.max(0, count - route.shortBy);
  if (faulty && route.extraBytes) count += route.extraBytes;
  if (!(faulty && route.endless)) headers.push(['Content-Length', String(count)]);
  head(socket, status, headers);
  await sendBody(socket, route.file, from, count, route, faulty);
}

const server = net.createServer((socket) => {
  let data = Buffer.alloc(0);
  socket.on('error', () => {});
  socket.on('data', (chunk) => {
    if (data === null) return;
    data = Buffer.concat([data, chunk]);
    const endOfHead = data.indexOf('\r\n\r\n');
    if (endOfHead < 0) return;
    const lines = data.subarray(0, endOfHead).toString('latin1').split('\r\n');
    data = null;
    const [method, target] = lines[0].split(' ');
    const headers = {};
    for (const line of lines.slice(1)) {
      const i = line.indexOf(':');
      if (i > 0) headers[line.slice(0, i).toLowerCase()] = line.slice(i + 1).trim();
    }
    const req = { method, path: target, headers };
    fs.appendFileSync(logPath, JSON.stringify({
      method, path: target, range: headers['range'] ?? null, ifMatch: headers['if-match'] ?? null,
      acceptEncoding: headers['accept-encoding'] ?? null, userAgent: headers['user-agent'] ?? null,
    }) + '\n');
    answer(socket, req).catch(() => socket.destroy());
  });
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`PORT ${server.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
