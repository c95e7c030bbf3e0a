// pageTabsStore: the open page tabs of the layout, persisted in session storage. A tab keeps the
// route parameters and query of its page (absent when the page has none), so that choosing it
// returns to the same page: a user's 充值记录 stays that user's.
import { defineStore } from 'pinia';
import { ref } from 'vue';

export type TabParams = Record<string, string | string[]>;
export type TabQuery = Record<string, string | null | Array<string | null>>;

export interface PageTab {
  key: string;
  title: string;
  pathName: string;
  params?: TabParams;
  query?: TabQuery;
}

/** Where a tab leads: its route with its parameters and query. */
export interface TabLocation {
  name: string;
  params?: TabParams;
  query?: TabQuery;
}

const isText = (v: unknown): v is string => typeof v === 'string';
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isParams = (v: unknown): v is TabParams =>
  isRecord(v) && Object.values(v).every((x) => isText(x) || (Array.isArray(x) && x.every(isText)));
const isQuery = (v: unknown): v is TabQuery =>
  isRecord(v) && Object.values(v).every((x) => x === null || isText(x) || (Array.isArray(x) && x.every((y) => y === null || isText(y))));

/** A copy of a route's parameters or query, or nothing when it holds no key. */
function location<T extends TabParams | TabQuery>(value: T | undefined): T | undefined {
  if (!value || Object.keys(value).length === 0) return undefined;
  return JSON.parse(JSON.stringify(value)) as T;
}

/** The tab's own fields, with its parameters and query only when it has them. */
function tabRecord(tab: PageTab): PageTab {
  const params = location(tab.params);
  const query = location(tab.query);
  return { key: tab.key, title: tab.title, pathName: tab.pathName, ...(params ? { params } : {}), ...(query ? { query } : {}) };
}

export const usePageTabsStore = defineStore(
  'pageTabsStore',
  () => {
    const tabs = ref<PageTab[]>([]);
    const activeKey = ref('');

    function ensureTabsShape() {
      if (!Array.isArray(tabs.value)) tabs.value = [];
      const valid = tabs.value.filter((t) => t && isText(t.key) && isText(t.title) && isText(t.pathName));
      if (valid.length !== tabs.value.length) tabs.value = valid;
      // A stored location that cannot be used is dropped; the tab then opens its route alone.
      for (const t of tabs.value) {
        if ('params' in t && !isParams(t.params)) delete t.params;
        if ('query' in t && !isQuery(t.query)) delete t.query;
      }
      if (!isText(activeKey.value)) activeKey.value = '';
      if (activeKey.value && !tabs.value.some((t) => t.key === activeKey.value)) activeKey.value = tabs.value[0]?.key ?? '';
    }

    function openTab(tab: PageTab) {
      ensureTabsShape();
      const record = tabRecord(tab);
      const index = tabs.value.findIndex((t) => t.key === tab.key);
      if (index >= 0) tabs.value.splice(index, 1, record);
      else tabs.value.push(record);
      activeKey.value = tab.key;
    }

    /** The route a tab opens: its route name with the parameters and query it was left with. */
    function tabLocation(key: string): TabLocation {
      const tab = tabs.value.find((t) => t.key === key);
      if (!tab) return { name: key };
      const { params, query } = tabRecord(tab);
      return { name: tab.pathName, ...(params ? { params } : {}), ...(query ? { query } : {}) };
    }

    function closeTab(key: string): string {
      ensureTabsShape();
      if (tabs.value.length <= 1) return activeKey.value;
      const index = tabs.value.findIndex((t) => t.key === key);
      if (index < 0) return activeKey.value;
      tabs.value.splice(index, 1);
      if (activeKey.value === key) {
        const next = tabs.value[index] ?? tabs.value[index - 1] ?? tabs.value[0];
        activeKey.value = next?.key ?? '';
      }
      return activeKey.value;
    }

    function setActive(key: string) {
      ensureTabsShape();
      activeKey.value = key;
    }

    function clearTabs() {
      tabs.value = [];
      activeKey.value = '';
    }

    function pruneInvalidRoutes(routeNames: string[]) {
      ensureTabsShape();
      const known = new Set(routeNames);
      tabs.value = tabs.value.filter((t) => known.has(t.pathName));
      if (activeKey.value && !tabs.value.some((t) => t.key === activeKey.value)) activeKey.value = tabs.value[0]?.key ?? '';
    }

    return { tabs, activeKey, openTab, closeTab, setActive, clearTabs, ensureTabsShape, pruneInvalidRoutes, tabLocation };
  },
  {
    persist: {
      storage: typeof sessionStorage === 'undefined' ? undefined : sessionStorage,
      pick: ['tabs', 'activeKey'],
      afterHydrate: (ctx) => {
        (ctx.store as unknown as { ensureTabsShape(): void }).ensureTabsShape();
      },
    },
  },
);
