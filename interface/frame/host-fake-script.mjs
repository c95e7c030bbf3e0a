// The host fake (host-fake.js) as a classic script for Chromium's init scripts: the page grant
// (config/permissions.json) inlined in place of its import, the export dropped. Node only.
import { readFileSync } from 'node:fs';

const fakeUrl = new URL('./host-fake.js', import.meta.url);
const grantUrl = new URL('../../config/permissions.json', import.meta.url);

/**
 * Source that defines createFakeHostBridge; with `options` (JSON-serialisable: home, version,
 * files, dirs) it also installs a bridge as window.__BRIVANE_HOST__.
 */
export function hostFakeScript(options) {
  const grant = JSON.stringify(JSON.parse(readFileSync(grantUrl, 'utf8')));
  const source = readFileSync(fakeUrl, 'utf8')
    .replace(/^import permissionGrant from .*$/m, `const permissionGrant = ${grant};`)
    .replace(/^export .*$/m, '');
  if (options === undefined) return source;
  return `${source}\nwindow.__BRIVANE_HOST__ = createFakeHostBridge(${JSON.stringify(options)});\n`;
}
