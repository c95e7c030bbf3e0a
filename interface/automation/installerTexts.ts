// The installer dialog's texts by phase, and the description of the confirmation.
import { formatBytes, formatRemainingTime } from '../frame/transfer';
import { installDownloadDone, installRemainingSeconds, type InstallPhase, type InstallTrigger } from './installer';

const QUIET_TIP = '自动化组件仅在需要时安装，不影响其他功能。';
const SAFETY_TIP = '安全校验完成前不会启动或替换正在使用的组件。';

export interface InstallTextsInput {
  phase: InstallPhase;
  installed: boolean;
  trigger: InstallTrigger;
  downloaded: number;
  contentLength: number;
}

export function installTitle(s: InstallTextsInput): string {
  switch (s.phase) {
    case 'checking':
      return '正在检查自动化组件';
    case 'confirm':
      return s.installed ? '更新自动化运行组件' : '安装自动化运行组件';
    case 'downloading':
      return '正在下载自动化组件';
    case 'verifying':
      return '正在校验自动化组件';
    case 'selfChecking':
      return '正在验证运行环境';
    case 'finished':
      return '自动化组件安装完成';
    case 'latest':
      return '自动化组件已是最新版本';
    case 'error':
      return '自动化组件安装失败';
    default:
      return '自动化运行组件';
  }
}

export function installStatusLine(s: InstallTextsInput): string {
  switch (s.phase) {
    case 'checking':
      return '正在读取本机状态并检查可用版本…';
    case 'confirm':
      return s.installed ? '发现可用组件更新' : '等待你确认后开始下载';
    case 'downloading':
      return s.downloaded > 0 ? '正在下载自动化组件…' : '正在连接下载服务…';
    case 'verifying':
      return '下载完成，正在校验签名和文件完整性…';
    case 'selfChecking':
      return '校验完成，正在执行组件自检…';
    case 'finished':
      return '组件已准备完成，自动化功能现在可以使用';
    case 'latest':
      return '本机自动化组件无需更新';
    case 'error':
      return '本次安装未完成，可以重试或稍后处理';
    default:
      return '等待操作';
  }
}

export function installTip(s: InstallTextsInput): string {
  switch (s.phase) {
    case 'confirm':
      return '只有点击确认后才会开始下载，避免误触产生额外流量。';
    case 'downloading':
      return '下载支持分片和断点续传，请保持应用运行。';
    case 'verifying':
    case 'selfChecking':
      return SAFETY_TIP;
    case 'finished':
      return s.trigger === 'automation' ? '安装完成后，刚才的自动化操作会自动继续。' : QUIET_TIP;
    case 'latest':
      return '自动化组件与桌面程序独立更新，不会增大普通桌面更新包。';
    default:
      return QUIET_TIP;
  }
}

export function installDescription(s: InstallTextsInput): string {
  const size = s.contentLength > 0 ? `约 ${formatBytes(s.contentLength)}` : '组件文件';
  return s.trigger === 'automation' ? `需下载${size}，安装完成后将继续当前操作。` : `组件大小${size}，仅在使用自动化功能时运行。`;
}

export function installConfirmLabel(s: InstallTextsInput): string {
  if (s.installed) return '确认更新';
  return s.trigger === 'automation' ? '安装并继续' : '确认安装';
}

/** The remaining time after "预计还需 ", or null once the download is over (no time is left to tell). */
export function installRemainingText(s: { contentLength: number; downloaded: number; speed: number; phase: InstallPhase }): string | null {
  return installDownloadDone(s) ? null : formatRemainingTime(installRemainingSeconds(s));
}
