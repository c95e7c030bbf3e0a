// The drug-platform pages load with the user's platform logins of that moment (`activeDrugPlatforms`
// of the user record). They are kept alive: shown again after the logins changed (a login at
// 医药登录, which reads the user record anew), they load again instead of staying as they were.
import { onActivated } from 'vue';
import { useUserInfoStore } from '../frame/stores/user';

/** The user's platform logins as one comparable text. */
export function drugPlatformsKey(platforms: unknown): string {
  return JSON.stringify(Array.isArray(platforms) ? platforms.map(String).sort() : []);
}

/**
 * `load` as the page's first load, noting the logins it loads with; when the page is shown again
 * and they changed meanwhile, it runs again (not while `busy`: then the next showing does it).
 */
export function useLoadForDrugPlatforms(load: () => Promise<void>, busy: () => boolean): () => Promise<void> {
  const user = useUserInfoStore();
  const current = () => drugPlatformsKey(user.userInfo.activeDrugPlatforms);
  let loadedFor: string | null = null;
  function run(): Promise<void> {
    loadedFor = current();
    return load();
  }
  onActivated(() => {
    if (loadedFor !== null && loadedFor !== current() && !busy()) void run();
  });
  return run;
}
