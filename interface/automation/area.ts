// The automation area's part in the frame: the window-close handler, the shutdown before an
// update install, the installer dialog and closing mask, and the component card on the home page.
import { addFrameComponent, addFrameHook, frameExtensions } from '../frame/extensions';
import { registerWindowCloseHandler, shutdownAutomation } from './runtime';
import AutomationOverlays from './AutomationOverlays.vue';
import HomeComponentCard from './HomeComponentCard.vue';

async function registerCloseHandler(): Promise<void> {
  try {
    await registerWindowCloseHandler();
  } catch (error) {
    console.error('注册自动化运行环境关闭事件失败', error);
  }
}

const shutdownForUpdate = () => shutdownAutomation('app-update');

export function installAutomationArea(): void {
  addFrameHook(frameExtensions.beforeMount, registerCloseHandler);
  addFrameHook(frameExtensions.beforeUpdateInstall, shutdownForUpdate);
  addFrameComponent(frameExtensions.rootComponents, AutomationOverlays);
  addFrameComponent(frameExtensions.homeCards, HomeComponentCard);
}
