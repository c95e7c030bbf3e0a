// userConfigStore: the user's local settings, persisted in local storage.
import { defineStore } from 'pinia';
import { reactive } from 'vue';

export const useUserConfigStore = defineStore('userConfigStore', {
  state: () => ({
    userConfig: reactive({ excelPath: '', browserPath: '' }) as { excelPath: string; browserPath: string; [key: string]: unknown },
  }),
  persist: true,
});
