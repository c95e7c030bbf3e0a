// A fake of the desktop host's bridge (window.__BRIVANE_HOST__) for tests: an in-memory file
// system under a home directory, the app, path, dialog and window operations, channels and
// events. Plain JavaScript without imports so that the end-to-end tests can inject the same file
// into Chromium as an init script (they drop the export line at the end).
//
// createFakeHostBridge(options) -> bridge with extra test helpers. Options: home, version, files,
// dirs, handlers, apiOrigin (the stand-in server's origin, as a local host build names it).
//   bridge.files            Map path -> text (the file system; directories in bridge.dirs)
//   bridge.calls            list of { name, args } in call order
//   bridge.handlers[name]   override or add an operation: (args) => value | Promise
//   bridge.emit(event, payload), bridge.deliver(channelId, message)
function createFakeHostBridge(options) {
  const opts = options || {};
  const home = opts.home || '/home/tester';
  const files = new Map(Object.entries(opts.files || {}));
  const dirs = new Set([home].concat(opts.dirs || []));
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;

  function parentOf(path) {
    const i = path.lastIndexOf('/');
    return i <= 0 ? '/' : path.slice(0, i);
  }
  function need(cond, message) {
    if (!cond) throw new Error(message);
  }
  function checkPath(path) {
    need(typeof path === 'string' && path.startsWith('/'), 'not allowed: ' + String(path));
  }

  const handlers = {
    'plugin:app|version': () => opts.version || '0.0.32',
    'plugin:app|set_theme': () => null,
    'plugin:path|home_dir': () => home,
    'plugin:path|join': (a) => a.paths.join('/').replace(/\/+/g, '/'),
    'plugin:fs|exists': (a) => (checkPath(a.path), files.has(a.path) || dirs.has(a.path)),
    'plugin:fs|mkdir': (a) => {
      checkPath(a.path);
      need(!files.has(a.path) && !dirs.has(a.path), 'File exists (os error 17)');
      need(a.recursive || dirs.has(parentOf(a.path)), 'No such file or directory (os error 2)');
      dirs.add(a.path);
      return null;
    },
    'plugin:fs|read_text_file': (a) => {
      checkPath(a.path);
      need(files.has(a.path), 'No such file or directory (os error 2)');
      return files.get(a.path);
    },
    'plugin:fs|write_text_file': (a) => {
      checkPath(a.path);
      need(dirs.has(parentOf(a.path)), 'No such file or directory (os error 2)');
      files.set(a.path, a.contents);
      return null;
    },
    'plugin:fs|read_dir': (a) => {
      checkPath(a.path);
      need(dirs.has(a.path), 'No such file or directory (os error 2)');
      const out = [];
      for (const f of files.keys()) if (parentOf(f) === a.path) out.push({ name: f.slice(a.path.length + 1), isFile: true, isDirectory: false });
      for (const d of dirs) if (d !== a.path && parentOf(d) === a.path) out.push({ name: d.slice(a.path.length + 1), isFile: false, isDirectory: true });
      return out;
    },
    'plugin:fs|stat': (a) => {
      checkPath(a.path);
      if (dirs.has(a.path)) return { size: 0, mtime: null, isFile: false, isDirectory: true };
      need(files.has(a.path), 'No such file or directory (os error 2)');
      return { size: new TextEncoder().encode(files.get(a.path)).length, mtime: Date.now(), isFile: true, isDirectory: false };
    },
    'plugin:fs|remove': (a) => {
      checkPath(a.path);
      need(files.delete(a.path) || dirs.delete(a.path), 'No such file or directory (os error 2)');
      return null;
    },
    'plugin:fs|rename': (a) => {
      checkPath(a.from);
      checkPath(a.to);
      need(files.has(a.from), 'No such file or directory (os error 2)');
      need(dirs.has(parentOf(a.to)), 'No such file or directory (os error 2)');
      files.set(a.to, files.get(a.from));
      files.delete(a.from);
      return null;
    },
    'plugin:dialog|open': () => null,
    'plugin:dialog|message': () => null,
    'plugin:dialog|ask': () => false,
    'plugin:opener|open_url': () => null,
    'plugin:window|destroy': () => null,
    'plugin:window|toggle_devtools': () => null,
    'plugin:updater|check': () => null,
  };
  Object.assign(handlers, opts.handlers || {});

  const bridge = {
    version: 1,
    apiOrigin: opts.apiOrigin,
    files,
    dirs,
    calls: [],
    handlers,
    invoke(name, args) {
      bridge.calls.push({ name, args });
      const h = handlers[name];
      if (!h) return Promise.reject(new Error('command ' + name + ' not found'));
      try {
        return Promise.resolve(h(args || {})).then((v) => (v === undefined ? null : v));
      } catch (e) {
        return Promise.reject(e instanceof Error ? e : new Error(String(e)));
      }
    },
    channel(onMessage) {
      const id = nextChannel++;
      channels.set(id, onMessage);
      return { id, toJSON: () => ({ __channel__: id }) };
    },
    close(id) {
      channels.delete(id);
    },
    deliver(id, message) {
      const cb = channels.get(id);
      if (!cb) return false;
      cb(message);
      return true;
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    emit(event, payload) {
      for (const h of listeners.get(event) || []) h(payload);
    },
  };
  return bridge;
}
export { createFakeHostBridge };
