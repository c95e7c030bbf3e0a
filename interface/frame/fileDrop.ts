// Files dropped on the window: in the desktop host a drop never reaches the page as an HTML drop;
// the host reports it as the window's drag-drop event with the files' paths and the position
// (physical pixels). A page area takes a drop that lands inside it.
import { onBeforeUnmount, onMounted } from 'vue';
import { hostWindow, isDesktopHost } from './host';

export type FileDragDropEvent = {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths?: string[];
  position?: { x: number; y: number };
};

/** Subscribes to the window's file drops; outside the desktop host there are none. */
export async function listenFileDrop(handler: (event: FileDragDropEvent) => void): Promise<() => void> {
  if (!isDesktopHost()) return () => {};
  return hostWindow.onDragDrop((payload) => handler(payload as FileDragDropEvent));
}

/** Whether a position in physical pixels of the web view falls inside `rect` (page pixels). */
export function isInsideRect(
  position: { x: number; y: number } | undefined,
  rect: { left: number; right: number; top: number; bottom: number } | null,
  devicePixelRatio: number | undefined,
): boolean {
  if (!position || !rect) return false;
  const ratio = devicePixelRatio || 1;
  const x = position.x / ratio;
  const y = position.y / ratio;
  return rect.left <= x && x <= rect.right && rect.top <= y && y <= rect.bottom;
}

/** A drop area's drag-and-drop logic, apart from the screen: `inside` tests a position against
 *  the area, `apply` takes one path, `warn` shows `tooMany` when several files are dropped. */
export function createFileDropHandler(opts: {
  inside: (position: { x: number; y: number } | undefined) => boolean;
  setDragOver: (value: boolean) => void;
  apply: (path: string) => void;
  warn: (text: string) => void;
  tooMany: string;
}): (event: FileDragDropEvent) => void {
  let paths: string[] = [];
  return (event) => {
    switch (event.type) {
      case 'enter':
        paths = Array.isArray(event.paths) ? event.paths : [];
        opts.setDragOver(paths.length === 1 && opts.inside(event.position));
        break;
      case 'over':
        opts.setDragOver(paths.length === 1 && opts.inside(event.position));
        break;
      case 'leave':
        paths = [];
        opts.setDragOver(false);
        break;
      case 'drop': {
        const inside = opts.inside(event.position);
        const dropped = Array.isArray(event.paths) ? event.paths : [];
        paths = [];
        opts.setDragOver(false);
        if (!inside) return;
        if (dropped.length !== 1) {
          opts.warn(opts.tooMany);
          return;
        }
        opts.apply(dropped[0]);
        break;
      }
    }
  };
}

/** For a component: follows the window's file drops while it is mounted. */
export function useWindowFileDrop(handler: (event: FileDragDropEvent) => void, failureText: string): void {
  let unlisten: (() => void) | null = null;
  let unmounted = false;
  onMounted(async () => {
    try {
      const off = await listenFileDrop(handler);
      if (unmounted) off();
      else unlisten = off;
    } catch (error) {
      console.warn(failureText, error);
    }
  });
  onBeforeUnmount(() => {
    unmounted = true;
    unlisten?.();
    unlisten = null;
  });
}
