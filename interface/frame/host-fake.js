// A fake of the desktop host's bridge (window.__BRIVANE_HOST__) for tests: an in-memory file
// system under a home directory, the app, path, dialog and window operations, channels and
// events. Plain JavaScript so that the end-to-end tests can inject the same file into Chromium
// (hostFakeScript() in host-fake-script.mjs inlines the grant and drops the import and export).
//
// Every "plugin:" call passes the host's own checks first, from the same declaration the host
// compiles in (config/permissions.json): the grant (else "not allowed: plugin:fs|…"), then for the
// file system the path rules and the scope (else "不允许访问该路径：…"), for links the opener
// scope. A refused call rejects as in the host and is recorded in bridge.refused; handlers never
// see it. As in the host, files the user picked in the open dialog (what `plugin:dialog|open`
// answers) or dropped on the window (a "window:drag-drop" event of type "drop") become readable.
//
// The host's way to a path is mirrored too: the data directory "~/.brivane" is followed if it is a
// symbolic link (the `links` option; resolved once, the first time it is found), and no component
// below it or elsewhere below the home directory may be one; a path that ends in "/" names a
// folder; a picked file must still be what its name led to when it was picked (a file removed and
// made anew under its name is another); only regular files are read or written (the `specials`
// option: FIFOs, sockets, devices), and a file longer than 64 MiB is not read; each with the host's
// text.
//
// createFakeHostBridge(options) -> bridge with extra test helpers. Options: home, version, files
// ({path: text or bytes}), dirs ([path]), links ({path: target}: symbolic links), specials
// ({path: 'fifo' | 'socket' | 'device'}), handlers ({name: fn}), apiOrigin (the stand-in server's
// origin, as a local host build names it).
//   bridge.files            Map path -> text, or bytes (Uint8Array or array of byte values); the
//                           file system, directories in bridge.dirs, symbolic links in
//                           bridge.links (path -> target), FIFOs and the like in bridge.specials
//   bridge.putFile(path, bytes)   puts a file of bytes (Uint8Array or array of byte values)
//   bridge.removeFile(path) removes a file (one put under its name later is another file)
//   bridge.dialogAnswer     what `plugin:dialog|open` answers (a path, paths or null; default null)
//   bridge.askAnswer        what `plugin:dialog|ask` answers (default false)
//   bridge.dialogs          the message boxes and questions shown, in order: { type: 'message' or
//                           'ask', message, title, kind, okLabel, cancelLabel } (absent ones undefined)
//   bridge.dropFiles(paths, position)   the host's events of a file drop on the window ("enter",
//                           "over", "drop"; position in physical pixels), the files readable after
//   bridge.dragAway(paths, position)    a drag that enters the window and leaves without a drop
//   bridge.calls            list of { name, args } in call order (refused calls too)
//   bridge.refused          list of { name, args, error } of the calls the host would refuse
//   bridge.picked           Set of paths readable outside the scope (picked or dropped)
//   bridge.handlers[name]   override or add an operation: (args) => value | Promise; runs after the
//                           checks, with the normalised path
//   bridge.emit(event, payload), bridge.deliver(channelId, message)
import permissionGrant from '../../config/permissions.json';

// ---- the host's grant and scope rules (config/permissions.cpp, src/shell/plugins.cpp) ----

// "*" matches any run of characters; `withinComponent` keeps it inside one path component.
function wildcard(p, t, withinComponent) {
  let pi = 0;
  let ti = 0;
  let star = -1;
  let mark = 0;
  while (ti < t.length) {
    if (pi < p.length && p[pi] === '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.length && p[pi] === t[ti]) {
      pi++;
      ti++;
    } else if (star !== -1 && !(withinComponent && t[mark] === '/')) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.length && p[pi] === '*') pi++;
  return pi === p.length;
}

function createGrantChecks(grant, home) {
  const commands = new Map();
  for (const group of grant.grants) {
    for (const name of group.commands) {
      const key = group.plugin + '|' + name;
      if (!commands.has(key)) commands.set(key, []);
      commands.get(key).push(group.scope || 0);
    }
  }
  const homeText = home.length > 1 ? home.replace(/\/+$/, '') : home;
  const expand = (pattern) =>
    pattern === '$HOME' ? homeText : pattern.startsWith('$HOME/') ? homeText + pattern.slice(5) : pattern;
  const pathsOf = (entries) => entries.map((e) => (typeof e === 'string' ? e : e.path)).filter(Boolean).map(expand);
  const urlsOf = (entries) => entries.filter((e) => typeof e === 'object' && e.url).map((e) => e.url);

  return {
    /** The command scopes of a granted "plugin|operation", or the host's refusal text. */
    access(plugin, operation) {
      const key = grant.operationGrants[plugin + '|' + operation] || plugin + '|' + operation;
      const scopes = commands.get(key);
      if (!scopes) return { error: 'not allowed: plugin:' + key };
      return { scopes: scopes.filter((s) => s !== 0) };
    },
    pathAllowed(scopes, path) {
      const entries = [...(grant.globalScopes.fs || [])];
      for (const id of scopes) entries.push(...(grant.scopes[String(id)] || []));
      return pathsOf(entries).some((pattern) => wildcard(pattern, path, true));
    },
    urlAllowed(url) {
      return urlsOf(grant.globalScopes.opener || []).some((pattern) => wildcard(pattern, url, false));
    },
    pickedReadable: (operation) => grant.pickedFileOperations.includes(operation),
  };
}

/** What a message box or question showed (the labels are the page's, or undefined for the host's own). */
function shownDialog(type, a) {
  return { type, message: a.message, title: a.title, kind: a.kind, okLabel: a.okLabel, cancelLabel: a.cancelLabel };
}

/** A path as the host normalises it: "." and empty components dropped, no trailing "/". */
function normalisePath(path) {
  const parts = [];
  for (const part of path.split('/')) if (part !== '' && part !== '.') parts.push(part);
  return '/' + parts.join('/');
}

// C0 controls, DEL and C1 controls: refused in a path before any other check.
const CONTROL_CHARACTER = /[\u0000-\u001f\u007f-\u009f]/;

/** The largest file the host reads (64 MiB). */
const MAX_READ_BYTES = 64 * 1024 * 1024;

/**
 * The host's checks of a page-given path, before the file system is touched: the normalised path
 * and whether the scope (rather than a pick) allows it, or the host's error text.
 */
function checkedPath(args, key, inScope, picked) {
  const raw = args[key];
  if (raw === undefined || raw === null) return { error: '缺少参数 `' + key + '`' };
  if (typeof raw !== 'string') return { error: '参数 `' + key + '` 应为文本' };
  if (CONTROL_CHARACTER.test(raw)) {
    const shown = raw.replace(new RegExp(CONTROL_CHARACTER.source, 'g'), (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
    return { error: '路径不能包含控制字符：' + shown };
  }
  if (!raw.startsWith('/')) return { error: '路径必须是绝对路径：' + raw };
  if (raw.split('/').includes('..')) return { error: '路径不能包含“..”：' + raw };
  const path = normalisePath(raw);
  // A path that ends in "/" names a folder; the host's texts show the "/".
  const last = raw.split('/').pop();
  const folder = (last === '' || last === '.') && path !== '/';
  const shown = folder ? path + '/' : path;
  if (inScope(path)) return { path, shown, folder, scoped: true };
  if (picked(path)) return { path, shown, folder, scoped: false };
  return { error: '不允许访问该路径：' + shown };
}

/** "2.0 GiB" / "70.5 MiB", as the host writes a size. */
function sizeText(bytes) {
  return bytes >= 2 ** 30 ? (bytes / 2 ** 30).toFixed(1) + ' GiB' : (bytes / 2 ** 20).toFixed(1) + ' MiB';
}

function createFakeHostBridge(options) {
  const opts = options || {};
  const home = opts.home || '/home/tester';
  const files = new Map(Object.entries(opts.files || {}));
  const dirs = new Set([home].concat(opts.dirs || []));
  const links = new Map(Object.entries(opts.links || {}));
  const specials = new Map(Object.entries(opts.specials || {}));
  const picked = new Set();
  // What each picked name led to when it was picked (links followed): the file's content, standing
  // for the host's device and inode (a moved file keeps it, another file has its own).
  const pickedAs = new Map();
  // How often the file at each path was removed or replaced: with its content, what stands for
  // the host's device and inode (the host holds picked files open, so a file made anew under a
  // picked name never gets the picked one's inode).
  const replaced = new Map();
  const replace = (path) => replaced.set(path, (replaced.get(path) || 0) + 1);
  // The data directory as the host resolves it: once, the first time it is found.
  const dataDir = home + '/.brivane';
  let dataDirResolved;
  const refused = [];
  const listeners = new Map();
  const channels = new Map();
  const grant = createGrantChecks(permissionGrant, home);
  let nextChannel = 1;

  function parentOf(path) {
    const i = path.lastIndexOf('/');
    return i <= 0 ? '/' : path.slice(0, i);
  }
  function need(cond, message) {
    if (!cond) throw new Error(message);
  }
  function bytesOf(content) {
    if (typeof content === 'string') return new TextEncoder().encode(content);
    return content instanceof Uint8Array ? content : Uint8Array.from(content);
  }
  function addPicked(paths) {
    for (const p of [].concat(paths || [])) {
      if (typeof p !== 'string' || !p.startsWith('/')) continue;
      const path = normalisePath(p);
      picked.add(path);
      pickedAs.set(path, entryAt(resolveLinks(path)));
    }
  }
  /** What stands for an entry's identity: a file's content and replacements, a folder's or special's path. */
  function entryAt(path) {
    if (files.has(path)) return { content: files.get(path), replaced: replaced.get(path) || 0 };
    return dirs.has(path) || specials.has(path) ? { content: 'entry:' + path, replaced: 0 } : undefined;
  }
  function sameEntry(a, b) {
    return a.content === b.content && a.replaced === b.replaced;
  }
  /** The path with every symbolic link on its way followed. */
  function resolveLinks(path) {
    let done = '';
    const rest = path.split('/').filter(Boolean);
    for (let hops = 0; rest.length > 0; ) {
      const next = done + '/' + rest.shift();
      if (links.has(next) && hops++ < 40) {
        const target = links.get(next);
        rest.unshift(...target.split('/').filter(Boolean));
        done = target.startsWith('/') ? '' : done;
      } else {
        done = next;
      }
    }
    return done || '/';
  }
  /**
   * Where a path in the scope is, as the host walks to it: from the data directory (resolved, once
   * found), else the home directory (or the root, outside it); null when a component below the
   * start is a symbolic link.
   */
  function walked(path) {
    if (path === home) return links.has(home) ? null : home;
    let at = path.startsWith(home + '/') ? home : '';
    let rest = path.slice(at.length);
    if (path === dataDir || path.startsWith(dataDir + '/')) {
      const resolved = resolveLinks(dataDir);
      if (dataDirResolved === undefined && dirs.has(resolved)) dataDirResolved = resolved;
      if (dataDirResolved !== undefined) {
        at = dataDirResolved;
        rest = path.slice(dataDir.length);
      }
    }
    for (const part of rest.split('/').filter(Boolean)) {
      at += '/' + part;
      if (links.has(at)) return null;
    }
    return at || '/';
  }
  /** The path a checked page path reads: the scope's as walked, a pick's as it resolves now; or the refusal. */
  function reachable(checked) {
    const refusal = { error: '不允许访问该路径：' + checked.shown };
    const now = checked.scoped ? walked(checked.path) : resolveLinks(checked.path);
    if (now === null) return refusal;
    if (checked.folder && (files.has(now) || specials.has(now))) return refusal;
    if (checked.scoped) return { path: now };
    const was = pickedAs.get(checked.path);
    const is = entryAt(now);
    if (was !== undefined && is !== undefined && !sameEntry(is, was)) return refusal;
    return { path: now };
  }
  /** The host's text for reading or writing what is not a regular file. */
  function notRegular(what, path) {
    const kind = dirs.has(path)
      ? '这是一个文件夹，不是普通文件'
      : { fifo: '这是一个命名管道（FIFO），不是普通文件', socket: '这是一个套接字，不是普通文件', device: '这是一个设备，不是普通文件' }[specials.get(path)] || '不是普通文件';
    return what + ' ' + path + ' 失败：' + kind;
  }
  /** A file's bytes as the host reads them: regular files of at most 64 MiB. */
  function readable(path) {
    need(!specials.has(path) && !dirs.has(path), notRegular('读取文件', path));
    need(files.has(path), 'No such file or directory (os error 2)');
    const bytes = bytesOf(files.get(path));
    need(
      bytes.length <= MAX_READ_BYTES,
      '读取文件 ' + path + ' 失败：文件大小为 ' + sizeText(bytes.length) + '（' + bytes.length + ' 字节），超过可读取的上限 64 MiB',
    );
    return bytes;
  }

  /** The host's checks of a "plugin:" call: the arguments the operation runs with, or the refusal. */
  function hostChecks(name, args) {
    const bar = name.indexOf('|');
    if (!name.startsWith('plugin:') || bar < 0) return { args };
    const plugin = name.slice('plugin:'.length, bar);
    const operation = name.slice(bar + 1);
    const access = grant.access(plugin, operation);
    if (access.error) return access;
    if (plugin === 'fs') {
      const readsPicked = grant.pickedReadable(operation);
      const inScope = (path) => grant.pathAllowed(access.scopes, path);
      const out = { ...args };
      for (const key of operation === 'rename' ? ['from', 'to'] : ['path']) {
        const checked = checkedPath(args, key, inScope, (path) => key !== 'to' && readsPicked && picked.has(path));
        if (checked.error) return checked;
        const reached = reachable(checked);
        if (reached.error) return reached;
        // A file is no folder: it is neither written nor moved to a path that ends in "/".
        if (checked.folder && (operation === 'write_text_file' || (key === 'to' && !dirs.has(out.from)))) {
          return { error: '不允许访问该路径：' + checked.shown };
        }
        out[key] = reached.path;
      }
      return { args: out };
    }
    if ((plugin === 'opener' && operation === 'open_url') || (plugin === 'shell' && operation === 'open')) {
      const url = args[plugin === 'shell' ? 'path' : 'url'];
      if (typeof url === 'string' && !grant.urlAllowed(url)) return { error: '不允许打开该链接：' + url };
    }
    return { args };
  }

  const handlers = {
    'plugin:app|version': () => opts.version || '0.0.32',
    'plugin:app|set_theme': () => null,
    'plugin:path|home_dir': () => home,
    'plugin:path|join': (a) => a.paths.join('/').replace(/\/+/g, '/'),
    'plugin:fs|exists': (a) => files.has(a.path) || dirs.has(a.path) || specials.has(a.path),
    'plugin:fs|mkdir': (a) => {
      need(!files.has(a.path) && !dirs.has(a.path), 'File exists (os error 17)');
      need(a.recursive || dirs.has(parentOf(a.path)), 'No such file or directory (os error 2)');
      dirs.add(a.path);
      return null;
    },
    'plugin:fs|read_text_file': (a) => {
      const content = files.get(a.path);
      const bytes = readable(a.path);
      return typeof content === 'string' ? content : new TextDecoder().decode(bytes);
    },
    // The bytes as the host hands them over: a Uint8Array of its own.
    'plugin:fs|read_file': (a) => readable(a.path).slice(),
    'plugin:fs|write_text_file': (a) => {
      need(!specials.has(a.path) && !dirs.has(a.path), notRegular('写入文件', a.path));
      need(dirs.has(parentOf(a.path)), 'No such file or directory (os error 2)');
      if (files.has(a.path)) replace(a.path);  // the host writes a new file and renames it over
      files.set(a.path, a.contents);
      return null;
    },
    'plugin:fs|read_dir': (a) => {
      need(dirs.has(a.path), 'No such file or directory (os error 2)');
      const out = [];
      for (const f of files.keys()) if (parentOf(f) === a.path) out.push({ name: f.slice(a.path.length + 1), isFile: true, isDirectory: false });
      for (const d of dirs) if (d !== a.path && parentOf(d) === a.path) out.push({ name: d.slice(a.path.length + 1), isFile: false, isDirectory: true });
      return out;
    },
    'plugin:fs|stat': (a) => {
      if (dirs.has(a.path)) return { size: 0, mtime: null, isFile: false, isDirectory: true };
      if (specials.has(a.path)) return { size: 0, mtime: Date.now(), isFile: false, isDirectory: false };
      need(files.has(a.path), 'No such file or directory (os error 2)');
      return { size: bytesOf(files.get(a.path)).length, mtime: Date.now(), isFile: true, isDirectory: false };
    },
    'plugin:fs|remove': (a) => {
      need(files.delete(a.path) || dirs.delete(a.path), 'No such file or directory (os error 2)');
      replace(a.path);
      return null;
    },
    'plugin:fs|rename': (a) => {
      need(files.has(a.from), 'No such file or directory (os error 2)');
      need(dirs.has(parentOf(a.to)), 'No such file or directory (os error 2)');
      files.set(a.to, files.get(a.from));
      files.delete(a.from);
      replace(a.from);
      replace(a.to);
      return null;
    },
    'plugin:dialog|open': () => bridge.dialogAnswer,
    'plugin:dialog|message': (a) => {
      bridge.dialogs.push(shownDialog('message', a));
      return null;
    },
    'plugin:dialog|ask': (a) => {
      bridge.dialogs.push(shownDialog('ask', a));
      return bridge.askAnswer;
    },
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
    links,
    specials,
    picked,
    refused,
    dialogAnswer: null,
    askAnswer: false,
    dialogs: [],
    calls: [],
    handlers,
    invoke(name, args) {
      const given = args || {};
      bridge.calls.push({ name, args: given });
      const checked = hostChecks(name, given);
      if (checked.error) {
        refused.push({ name, args: given, error: checked.error });
        return Promise.reject(new Error(checked.error));
      }
      const h = handlers[name];
      if (!h) return Promise.reject(new Error('command ' + name + ' not found'));
      try {
        return Promise.resolve(h(checked.args)).then((v) => {
          if (name === 'plugin:dialog|open') addPicked(v);
          return v === undefined ? null : v;
        });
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
      if (event === 'window:drag-drop' && payload && payload.type === 'drop') addPicked(payload.paths);
      for (const h of listeners.get(event) || []) h(payload);
    },
    putFile(path, bytes) {
      files.set(path, Uint8Array.from(bytes));
    },
    removeFile(path) {
      files.delete(path);
      replace(path);
    },
    dropFiles(paths, position) {
      bridge.emit('window:drag-drop', { type: 'enter', paths, position });
      bridge.emit('window:drag-drop', { type: 'over', position });
      bridge.emit('window:drag-drop', { type: 'drop', paths, position });
    },
    dragAway(paths, position) {
      bridge.emit('window:drag-drop', { type: 'enter', paths, position });
      bridge.emit('window:drag-drop', { type: 'leave' });
    },
  };
  return bridge;
}
export { createFakeHostBridge };
