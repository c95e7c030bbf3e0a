// resetUserState: the reset at logout and when the server no longer accepts the login.
import { useUserInfoStore } from './user';
import { useUserConfigStore } from './userConfig';
import { frameExtensions } from '../extensions';

/** Empties every field of a record by the type of its value. */
export function clearFieldsByType(record: Record<string, unknown>): void {
  for (const [key, value] of Object.entries(record)) {
    if (typeof value === 'string') record[key] = '';
    else if (typeof value === 'number') record[key] = 0;
    else if (typeof value === 'boolean') record[key] = false;
    else if (Array.isArray(value)) record[key] = [];
    else if (typeof value === 'object' && value !== null) record[key] = {};
    else record[key] = null;
  }
}

export function resetUserState(): void {
  useUserInfoStore().resetUserInfo();
  const config = useUserConfigStore().userConfig;
  config.excelPath = '';
  config.browserPath = '';
  clearFieldsByType(config);
  for (const reset of frameExtensions.userStateResets) reset();
}
