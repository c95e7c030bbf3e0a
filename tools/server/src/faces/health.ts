import type { Face } from '../app.js';

/** GET /health answers "ok", naming this server in X-Brivane-Server: lets scripts and tests wait
 *  for the server, and tell it from another that answers "ok" (scripts/run). */
export const face: Face = {
  name: 'health',
  register(app) {
    app.route('GET', '/health', ({ res }) => {
      res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8', 'X-Brivane-Server': 'stand-in' });
      res.end('ok');
    });
  },
};
