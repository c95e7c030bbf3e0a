// The drug-platform login call: the server logs in to the platform and keeps the login for the
// user (or the user's enterprise). Reports its own failures and never throws.
import { apiClient } from '../frame/api/client';
import { reportOperation } from '../frame/api/operations';

export interface DrugAccountBody {
  account: string;
  password: string;
  platform: string;
}

/** A platform's failed login is said until that platform's next login succeeds. */
export function createDrugAccount(body: DrugAccountBody): Promise<unknown> {
  return reportOperation('drug账户注册', () => apiClient.post('/drugAccount/createDrugAccount', body, { retry: body.platform }), (r) => r.data, { successToast: true });
}
