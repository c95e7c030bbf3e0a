// Start-up: stores with persistence, router, error capture, component kit, mount, dark theme. The
// pages' shared style sheet comes with it, so no page's look depends on which pages were opened.
import { createApp } from 'vue';
import { createPinia } from 'pinia';
import { createPersistedState } from 'pinia-plugin-persistedstate';
import Antd from 'ant-design-vue';
import App from './App.vue';
import { router } from './router';
import { installErrorCapture } from './errorCapture';
import { hostApp } from './host';
import { frameExtensions } from './extensions';
import './pages.css';

export async function bootstrapApp(): Promise<void> {
  for (const hook of frameExtensions.beforeMount) {
    try {
      await hook();
    } catch (error) {
      console.error(error);
    }
  }

  const pinia = createPinia();
  pinia.use(createPersistedState());
  const app = createApp(App);
  app.use(pinia);
  app.use(router);
  installErrorCapture(app, router);
  app.use(Antd);
  app.mount('#app');

  hostApp.setTheme('dark').catch((error) => {
    console.warn('setTheme failed (maybe running in browser dev mode):', error);
  });
}
