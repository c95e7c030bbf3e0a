// pageTabsStore: the open page tabs of the layout, persisted in session storage.
import { defineStore } from 'pinia';
import { ref } from 'vue';

export interface PageTab {
  key: string;
  title: string;
  pathName: string;
}

const isText = (v: unknown): v is string => typeof v === 'string';

export const usePageTabsStore = defineStore(
  'pageTabsStore',
  () => {
    const tabs = ref<PageTab[]>([]);
    const activeKey = ref('');

    function ensureTabsShape() {
      if (!Array.isArray(tabs.value)) tabs.value = [];
      const valid = tabs.value.filter((t) => t && isText(t.key) && isText(t.title) && isText(t.pathName));
      if (valid.length !== tabs.value.length) tabs.value = valid;
      if (!isText(activeKey.value)) activeKey.value = '';
      if (activeKey.value && !tabs.value.some((t) => t.key === activeKey.value)) activeKey.value = tabs.value[0]?.key ?? '';
    }

    function openTab(tab: PageTab) {
      ensureTabsShape();
      const existing = tabs.value.find((t) => t.key === tab.key);
      if (existing) {
        existing.title = tab.title;
        existing.pathName = tab.pathName;
      } else {
        tabs.value.push({ key: tab.key, title: tab.title, pathName: tab.pathName });
      }
      activeKey.value = tab.key;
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

    return { tabs, activeKey, openTab, closeTab, setActive, clearTabs, ensureTabsShape, pruneInvalidRoutes };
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
