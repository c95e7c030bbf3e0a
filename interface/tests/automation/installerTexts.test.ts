import { describe, expect, it } from 'vitest';
import { installConfirmLabel, installDescription, installRemainingText, installStatusLine, installTip, type InstallTextsInput } from '../../automation/installerTexts';

const MB = 1024 * 1024;
const base: InstallTextsInput = { phase: 'confirm', installed: false, trigger: 'home', downloaded: 0, contentLength: 0 };

describe('installer texts', () => {
  it('describes the confirmation by trigger and known size', () => {
    const cases: Array<[Partial<InstallTextsInput>, string, string]> = [
      [{ trigger: 'automation', contentLength: 50 * 1024 * 1024 }, '需下载约 50.00 MB，安装完成后将继续当前操作。', '安装并继续'],
      [{ trigger: 'home' }, '组件大小组件文件，仅在使用自动化功能时运行。', '确认安装'],
      [{ trigger: 'automation', installed: true }, '需下载组件文件，安装完成后将继续当前操作。', '确认更新'],
    ];
    for (const [change, description, label] of cases) {
      expect(installDescription({ ...base, ...change })).toBe(description);
      expect(installConfirmLabel({ ...base, ...change })).toBe(label);
    }
  });

  it('says whether bytes arrived and who waits', () => {
    expect(installStatusLine({ ...base, phase: 'downloading' })).toBe('正在连接下载服务…');
    expect(installStatusLine({ ...base, phase: 'downloading', downloaded: 1 })).toBe('正在下载自动化组件…');
    expect(installTip({ ...base, phase: 'finished', trigger: 'automation' })).toBe('安装完成后，刚才的自动化操作会自动继续。');
    expect(installTip({ ...base, phase: 'finished' })).toBe('自动化组件仅在需要时安装，不影响其他功能。');
  });

  it.each([
    ['mid-download at 1 MB/s', { phase: 'downloading', contentLength: 10 * MB, downloaded: 6 * MB, speed: MB }, '约 4 秒'],
    ['mid-download too slow to tell', { phase: 'downloading', contentLength: 10 * MB, downloaded: 6 * MB, speed: 512 }, '正在计算…'],
    ['100 % still downloading', { phase: 'downloading', contentLength: 10 * MB, downloaded: 10 * MB, speed: MB }, null],
    ['100 % after the speed fell', { phase: 'downloading', contentLength: 10 * MB, downloaded: 10 * MB, speed: 0 }, null],
    ['verifying', { phase: 'verifying', contentLength: 10 * MB, downloaded: 10 * MB, speed: MB }, null],
    ['finished without a known size', { phase: 'finished', contentLength: 0, downloaded: 300, speed: 0 }, null],
  ] as const)('the remaining time %s', (_name, s, text) => {
    expect(installRemainingText(s)).toBe(text);
  });
});
