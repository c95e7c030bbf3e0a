// The workbench's own display rules: the component update tag and the raw issuing response.
import type { UpdateStatus } from '../automation/installer';

export interface UpdateTag {
  color: string;
  text: string;
  tooltip: string;
}

/** The tag beside the tabs, by the component's update status. */
export function componentUpdateTag(status: UpdateStatus, errorMessage: string): UpdateTag {
  switch (status) {
    case 'updateAvailable':
      return { color: 'orange', text: '自动化组件有新版本', tooltip: '检测到可用更新，可前往首页检查并安装。' };
    case 'latest':
      return { color: 'default', text: '自动化组件已是最新版', tooltip: '本机自动化组件当前无需更新。' };
    case 'pendingRestart':
      return { color: 'blue', text: '自动化组件更新待重启', tooltip: '新版已准备完成，将在自动化组件下次启动时生效。' };
    case 'notInstalled':
      return { color: 'orange', text: '自动化组件未安装', tooltip: '可前往首页安装自动化运行组件。' };
    case 'error':
      return { color: 'red', text: '自动化组件版本检查失败', tooltip: errorMessage || '暂时无法检查组件版本。' };
    case 'unsupported':
      return { color: 'default', text: '自动化组件状态不可用', tooltip: '请在 Brivane 桌面客户端中检查自动化组件。' };
    default:
      return { color: 'blue', text: '正在检查自动化组件', tooltip: '正在检查自动化二进制组件是否有可用更新。' };
  }
}

/** The raw answer of the issuing interface as text: JSON (also inside a text) indented by two
 *  spaces, other text unchanged, nothing for a missing or empty value. */
export function responseText(value: unknown): string {
  if (value === undefined || value === null || value === '') return '';
  if (typeof value === 'string') {
    try {
      return JSON.stringify(JSON.parse(value), null, 2);
    } catch {
      return value;
    }
  }
  try {
    const json = JSON.stringify(value, null, 2);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}
