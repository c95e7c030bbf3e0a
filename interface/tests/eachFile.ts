// Run before each file of a group whose files share one worker (tests/groups.json: "shared"), so
// that the file starts as in a worker of its own. Vitest keeps in a shared worker the modules a
// file evaluated: ours are evaluated afresh for each file (the libraries of node_modules, which hold
// none of our state, are kept: loading them again for each file was most of such a group's time).
// The component library keeps the notices, messages and dialogs a file opened, each in a holder of
// its own on the page: they are ended, so that the next file's are made afresh in its document.
// The page's document, storage and address are put back as the first file found them, and no
// clock, global or environment variable a file stubbed stays so.
import { message, Modal, notification } from 'ant-design-vue';
import { vi } from 'vitest';

vi.resetModules();
vi.useRealTimers();
vi.unstubAllGlobals();
vi.unstubAllEnvs();
notification.destroy();
message.destroy();
Modal.destroyAll();
// (the library ends a notice's holder once the promise that made it has settled)
await new Promise((settled) => setTimeout(settled));
const first = ((globalThis as { __brivaneFirstAddress?: string }).__brivaneFirstAddress ??= location.href);
if (location.href !== first) history.replaceState(null, '', first);
document.body.replaceChildren();
localStorage.clear();
sessionStorage.clear();
