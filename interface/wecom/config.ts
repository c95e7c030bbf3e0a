// The WeCom user id that becomes owner and first member of every notification group created in
// the interface: a build setting (BRIVANE_WECOM_GROUP_OWNER of scripts/build), by default the
// stand-in server's notification account.
export const defaultGroupOwner = import.meta.env.VITE_BRIVANE_WECOM_GROUP_OWNER || 'YunShuNotify';
