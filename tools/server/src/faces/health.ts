import type { Face } from '../app.js';

/** GET /health answers "ok": lets scripts and tests wait for the server. */
export const face: Face = {
  name: 'health',
  register(app) {
    app.route('GET', '/health', ({ res }) => {
      res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('ok');
    });
  },
};
