// The server API's base address: the API origin of the build setting, then "/api/brivane/". A
// host built for local runs may name another origin on its bridge (`apiOrigin`, set only when the
// stand-in server runs on a port of its own: docs/host-bridge.md); the host's policy admits it.
function hostApiOrigin(): string {
  const origin: unknown = typeof window !== 'undefined' ? window.__BRIVANE_HOST__?.apiOrigin : undefined;
  return typeof origin === 'string' ? origin : '';
}

const origin = (hostApiOrigin() || import.meta.env.VITE_BRIVANE_API_ORIGIN || 'http://127.0.0.1:8000').replace(/\/+$/, '');

/** The API host's origin (scheme, host, port), for the services it carries besides the API. */
export const apiOrigin = origin;

export const apiBaseUrl = `${origin}/api/brivane/`;
