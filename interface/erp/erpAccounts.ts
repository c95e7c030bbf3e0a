// How the pages name a saved ERP account of the enterprise.
import type { EnterpriseErpAccount, EnterpriseErpAccountList } from '../frame/api/client';

const info = (item: EnterpriseErpAccount, field: string) => String(item.accountInfo?.[field] ?? '').trim();

/** The staff name, else the staff number, else the ERP user name. */
export function accountDisplayName(item: EnterpriseErpAccount): string {
  return info(item, 'zhiYMc') || info(item, 'zhiYBh') || item.account;
}

/** The account's ERP department, or `fallback` when it has none. */
export function accountDepartment(item: EnterpriseErpAccount, fallback: string): string {
  return info(item, 'buMMc') || fallback;
}

export interface AccountOption {
  label: string;
  value: string;
}

/** The active accounts of the enterprise's own ERP adapter, as "<name>（<account> / <department>）". */
export function usableAccountOptions(list: EnterpriseErpAccountList): AccountOption[] {
  return (list.items ?? [])
    .filter((item) => item.isActive && item.providerCode === list.providerCode)
    .map((item) => ({
      label: `${info(item, 'zhiYMc') || item.account.trim()}（${item.account.trim()} / ${accountDepartment(item, '未知部门')}）`,
      value: item.uniqueId,
    }));
}

/** The enterprise's active accounts as "<staff name, number or user name>（<account> / <department or 未知部门>）". */
export function activeAccountOptions(items: readonly EnterpriseErpAccount[]): AccountOption[] {
  return items
    .filter((item) => item.isActive === true)
    .map((item) => ({ label: `${accountDisplayName(item)}（${item.account} / ${accountDepartment(item, '未知部门')}）`, value: item.uniqueId }));
}
