// Helpers of the receiver pickers: searching, ticking under a search, labels, new groups.
import { computed, ref, type Ref } from 'vue';
import type { WecomGroup, WecomMember } from './wecomApi';

/** Keeps the items whose fields contain the trimmed text, ignoring letter case. */
export function searchBy<T>(items: readonly T[], text: string, fields: (item: T) => Array<string | undefined>): T[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return [...items];
  return items.filter((item) => fields(item).some((f) => String(f ?? '').toLowerCase().includes(needle)));
}

/**
 * The ticked ids after the table changed its ticks: the table speaks only for the rows it shows,
 * so ticks of rows a search hides stay.
 */
export function mergeTicks(previous: readonly string[], shown: readonly string[], tickedInTable: readonly unknown[]): string[] {
  const visible = new Set(shown);
  const kept = previous.filter((id) => !visible.has(id));
  return [...kept, ...tickedInTable.map(String).filter((id) => !kept.includes(id))];
}

/**
 * A searched, ticked table: the search text, the rows it keeps, and the row selection bound to the
 * ticked ids (ticks of rows the search hides stay).
 */
export function useSearchedTicks<T>(
  items: Ref<T[]>,
  fields: (item: T) => Array<string | undefined>,
  idOf: (item: T) => string,
  ticked: () => string[],
  update: (ids: string[]) => void,
) {
  const keyword = ref('');
  const shown = computed(() => searchBy(items.value, keyword.value, fields));
  const rowSelection = computed(() => ({
    selectedRowKeys: ticked(),
    onChange: (keys: unknown[]) =>
      update(
        mergeTicks(
          ticked(),
          shown.value.map(idOf),
          keys,
        ),
      ),
  }));
  return { keyword, shown, rowSelection };
}

/** A member's or group member's label: the trimmed name, else the id. */
export function memberLabel(m: { name?: string; userid: string }): string {
  return (m.name ?? '').trim() || m.userid;
}

export function groupLabel(g: { name?: string; chatid: string }): string {
  return (g.name ?? '').trim() || g.chatid;
}

/** The member list of a new group: the owner first, then the chosen members, without repeats. */
export function groupUserlist(owner: string, members: readonly string[]): string[] {
  return [...new Set([owner, ...members])];
}

/** The record of a group just created, named from the member list. */
export function newGroupRecord(chatid: string, name: string, owner: string, userlist: string[], memberList: readonly WecomMember[]): WecomGroup {
  const nameOf = (id: string) => memberList.find((m) => m.userid === id)?.name ?? id;
  return {
    chatid,
    name,
    ownerUserid: owner,
    ownerName: nameOf(owner),
    memberCount: userlist.length,
    members: userlist.map((id) => ({ userid: id, name: nameOf(id) })),
  };
}
