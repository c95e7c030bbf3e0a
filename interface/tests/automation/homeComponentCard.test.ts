import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import Antd, { message } from 'ant-design-vue';
import { createFakeHostBridge } from '../../frame/host-fake.js';
import { setHostBridge } from '../../frame/host';
import { resetComponentInstallerForTests, closeComponentInstall, componentInstallState } from '../../automation/installer';
import HomeComponentCard from '../../automation/HomeComponentCard.vue';

afterEach(() => setHostBridge(undefined));

function mountCard() {
  return mount(HomeComponentCard, { global: { plugins: [Antd] } });
}

describe('home component card', () => {
  it('follows the installed state: not installed, installed, pending', async () => {
    const cases: Array<[Record<string, unknown>, string, string, string]> = [
      [{ available: false }, '尚未安装', '需要使用自动化？安装本地运行组件', '安装自动化组件'],
      [{ available: true, activeVersion: '1.3.0' }, '已安装 v1.3.0', '自动化运行组件已就绪', '检查组件更新'],
      [{ available: true, activeVersion: '1.3.0', pendingVersion: '1.4.0' }, 'v1.4.0 已准备', '自动化运行组件已就绪', '检查组件更新'],
    ];
    for (const [status, statusText, title, button] of cases) {
      setHostBridge(createFakeHostBridge({ handlers: { check_sidecar_component_update: () => ({ available: false, componentStatus: status }) } }));
      resetComponentInstallerForTests();
      const card = mountCard();
      await flushPromises();
      expect(card.text(), statusText).toContain(statusText);
      expect(card.find('.home-component__title').text()).toBe(title);
      expect(card.find('.home-component__button').text()).toBe(button);
      card.unmount();
    }
  });

  it('opens the installer from home; a cancellation is quiet', async () => {
    setHostBridge(createFakeHostBridge({ handlers: { check_sidecar_component_update: () => ({ available: true, version: '1.0.0', componentStatus: { available: false } }) } }));
    resetComponentInstallerForTests();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const card = mountCard();
    await flushPromises();
    await card.find('.home-component__button').trigger('click');
    await flushPromises();
    expect([componentInstallState.visible, componentInstallState.trigger, componentInstallState.phase]).toEqual([true, 'home', 'confirm']);
    closeComponentInstall();
    await flushPromises();
    expect(warn).not.toHaveBeenCalled();
    card.unmount();
  });

  it('outside the desktop host it points to the desktop client', async () => {
    setHostBridge(null);
    resetComponentInstallerForTests();
    const info = vi.spyOn(message, 'info').mockImplementation((() => {}) as never);
    const card = mountCard();
    await flushPromises();
    expect(card.text()).toContain('按需使用');
    await card.find('.home-component__button').trigger('click');
    expect(info).toHaveBeenCalledWith('请在 Brivane 桌面客户端中安装自动化组件');
    card.unmount();
  });
});
