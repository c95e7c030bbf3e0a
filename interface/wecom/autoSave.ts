// Auto-save of the receivers of WeCom notification subscriptions. Every change of a subscription's
// selection raises its revision and (re)starts its own 350 ms timer; when the timer fires the save
// joins one promise chain, so saves run strictly one after another. A save whose revision is no
// longer the latest is skipped before it starts; a reply that comes back for an outdated revision
// changes nothing on the page but is still what the server holds, so it becomes the last saved
// selection. A failure of the latest revision restores the last saved selection.
import { reactive } from 'vue';
import type { WecomSelection, WecomSubscription } from './wecomApi';

export type SaveStatus = 'saved' | 'waiting' | 'saving' | 'error';

export const AUTO_SAVE_DELAY_MS = 350;

export const saveStatusTags: Record<SaveStatus, { color: string; text: string }> = {
  saved: { color: 'success', text: '已自动保存' },
  waiting: { color: 'processing', text: '等待自动保存' },
  saving: { color: 'processing', text: '正在自动保存' },
  error: { color: 'error', text: '自动保存失败，已恢复' },
};

export function copySelection(s: Partial<WecomSelection> | null | undefined): WecomSelection {
  return { selectedMemberIds: [...(s?.selectedMemberIds ?? [])], selectedGroupIds: [...(s?.selectedGroupIds ?? [])] };
}

/** Puts a selection on a subscription item: its two lists (copied) and `enabled`. */
export function applySelection(item: WecomSubscription, s: WecomSelection): void {
  item.selectedMemberIds = [...s.selectedMemberIds];
  item.selectedGroupIds = [...s.selectedGroupIds];
  item.enabled = s.selectedMemberIds.length + s.selectedGroupIds.length > 0;
}

export interface AutoSaveHooks {
  /** Saves one subscription (without a notification of its own); resolves with the saved subscription. */
  save: (code: string, selection: WecomSelection) => Promise<WecomSubscription>;
  /** The page's subscription item of a code. */
  item: (code: string) => WecomSubscription | undefined;
  /** Whether the code is the subscription shown in the pickers. */
  isChosen: (code: string) => boolean;
  /** Shows a selection in the pickers without scheduling a save. */
  showInPickers: (selection: WecomSelection) => Promise<void>;
  /** After a restore (the failure notification), with the save's error. */
  onRestored: (code: string, error: unknown) => void;
  delayMs?: number;
}

interface PendingSave {
  timer: ReturnType<typeof setTimeout>;
  selection: WecomSelection;
  revision: number;
}

export function createAutoSave(hooks: AutoSaveHooks) {
  const statuses = reactive<Record<string, SaveStatus>>({});
  const revisions = new Map<string, number>();
  const lastSaved = new Map<string, WecomSelection>();
  const pending = new Map<string, PendingSave>();
  let chain: Promise<void> = Promise.resolve();
  const delayMs = hooks.delayMs ?? AUTO_SAVE_DELAY_MS;

  const status = (code: string): SaveStatus => statuses[code] ?? 'saved';
  const latest = (code: string, revision: number) => (revisions.get(code) ?? 0) === revision;

  /** The subscriptions as loaded: their selections are the last saved ones. */
  function init(items: WecomSubscription[]): void {
    for (const item of items) {
      lastSaved.set(item.subscriptionCode, copySelection(item));
      statuses[item.subscriptionCode] = 'saved';
    }
  }

  async function step(code: string, selection: WecomSelection, revision: number): Promise<void> {
    if (!latest(code, revision)) return;
    statuses[code] = 'saving';
    let saved: WecomSubscription;
    try {
      saved = await hooks.save(code, selection);
    } catch (error) {
      if (!latest(code, revision)) return;
      statuses[code] = 'error';
      const previous = copySelection(lastSaved.get(code));
      const item = hooks.item(code);
      if (item) applySelection(item, previous);
      if (hooks.isChosen(code)) await hooks.showInPickers(previous);
      hooks.onRestored(code, error);
      return;
    }
    const held = copySelection(saved);
    lastSaved.set(code, held);
    if (!latest(code, revision)) return;
    const item = hooks.item(code);
    if (item) applySelection(item, held);
    statuses[code] = 'saved';
  }

  function run(code: string, selection: WecomSelection, revision: number): Promise<void> {
    chain = chain.then(() => step(code, selection, revision)).catch((e) => console.error('企业微信通知自动保存异常', e));
    return chain;
  }

  function schedule(code: string, selection: WecomSelection): void {
    const waiting = pending.get(code);
    if (waiting) clearTimeout(waiting.timer);
    const revision = (revisions.get(code) ?? 0) + 1;
    revisions.set(code, revision);
    statuses[code] = 'waiting';
    const copy = copySelection(selection);
    const item = hooks.item(code);
    if (item) applySelection(item, copy);
    const timer = setTimeout(() => {
      pending.delete(code);
      void run(code, copy, revision);
    }, delayMs);
    pending.set(code, { timer, selection: copy, revision });
  }

  /** Runs every waiting save now (the page is going away). */
  function flush(): Promise<void> {
    for (const [code, p] of pending) {
      clearTimeout(p.timer);
      void run(code, p.selection, p.revision);
    }
    pending.clear();
    return chain;
  }

  return { statuses, status, init, schedule, flush, idle: () => chain, hasPending: () => pending.size > 0 };
}
