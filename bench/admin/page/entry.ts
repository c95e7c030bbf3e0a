// The bench page (bench.mjs builds it and writes its HTML): mounts the log content viewer and the user administration page with the API
// client answered here, and times them (see bench/admin/run.sh).
import { createApp, h, nextTick, ref, type App } from 'vue';
import Antd from 'ant-design-vue';
import { createPinia } from 'pinia';
import LogContentViewer from '../../../interface/admin/systemLog/LogContentViewer.vue';
import AdminUserPage from '../../../interface/admin/AdminUserPage.vue';
import { http } from '../../../interface/frame/api/client';
import { router } from '../../../interface/frame/router';
import { useUserInfoStore } from '../../../interface/frame/stores/user';

/** Resolves after the next frame has been painted. */
const painted = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

function box(): HTMLElement {
  const el = document.createElement('div');
  el.style.cssText = 'width: 900px; height: 640px; display: flex; flex-direction: column; overflow: hidden';
  document.body.append(el);
  return el;
}

function logText(lines: number): string {
  const out: string[] = [];
  for (let i = 0; i < lines; i++) {
    out.push(`2026-12-04 ${String(8 + (i % 12)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}:07.${String(i % 1000).padStart(3, '0')} INFO  [exec-${i % 8}] c.b.api.RequestLog - /user/getUserList user=hz.buyer@brivane.test line=${i + 1}`);
  }
  return out.join('\n');
}

async function viewerShows(text: string): Promise<number> {
  const el = box();
  const content = ref('');
  const app = createApp({
    render: () =>
      h(LogContentViewer, {
        file: { logType: 'global', fileKey: 'global-2026-12-04.log', sizeText: '21.48 MB' },
        detail: { lineCount: 5000, truncated: true, sizeText: '21.48 MB' },
        content: content.value,
        tailLines: 5000,
      }),
  });
  app.use(Antd).mount(el);
  await painted();
  const t0 = performance.now();
  content.value = text;
  await nextTick();
  await painted();
  const t = performance.now() - t0;
  app.unmount();
  el.remove();
  return t;
}

async function bareShows(text: string): Promise<number> {
  const el = box();
  const pre = document.createElement('pre');
  el.append(pre);
  await painted();
  const t0 = performance.now();
  pre.textContent = text;
  await painted();
  const t = performance.now() - t0;
  el.remove();
  return t;
}

function users(n: number) {
  const roles = ['user', 'erp_internal', 'admin', 'super_admin_permission'];
  const roleText: Record<string, string> = { user: '普通用户', erp_internal: 'ERP内部用户', admin: '管理员', super_admin_permission: '超级管理员' };
  return Array.from({ length: n }, (_, i) => {
    const role = roles[i % 4];
    const org = i % 3 === 0 ? { uniqueId: `ent-${i % 12}`, organizationName: `机构${i % 12}` } : null;
    return {
      userUniqueId: `u-${i}`,
      account: `user${i}@brivane.test`,
      nickname: i % 5 ? `用户${i}` : '',
      createdAt: '2026-01-01 09:00:00',
      role,
      roleText: roleText[role],
      isActive: i % 17 !== 0,
      enterpriseOrganization: org,
      membership: i % 4 === 0 ? {} : { uniqueId: `mem-${i}`, status: ['active', 'expired', 'disabled'][i % 3], statusText: '生效中', inherited: !!org, expiresAtText: '2027-06-30 23:59:59', level: 'starter', isActive: i % 3 !== 2 },
    };
  });
}

const lists: Record<string, unknown> = {
  '/user/roleAllType': [
    { label: '超级管理员', value: 'super_admin_permission' },
    { label: '管理员', value: 'admin' },
    { label: '普通用户', value: 'user' },
    { label: 'ERP内部用户', value: 'erp_internal' },
  ],
  '/user/membership/levels': [
    { label: '入门版', value: 'starter', rank: 1 },
    { label: '专业版', value: 'pro', rank: 2 },
  ],
};

async function userPageShows(n: number): Promise<number> {
  const all = users(n);
  http.defaults.adapter = async (config) => ({
    data: { ok: true, msg: '', code: 200, data: config.url === '/user/getUserList' ? all : lists[config.url ?? ''] },
    status: 200,
    statusText: 'OK',
    headers: {},
    config,
  });
  const el = box();
  el.style.height = '900px';
  const t0 = performance.now();
  const app: App = createApp(AdminUserPage);
  const pinia = createPinia();
  app.use(pinia).use(router).use(Antd);
  useUserInfoStore(pinia).applyUserRecord({ uniqueId: 'u-bench', accessToken: 't', role: 'super_admin_permission' });
  app.mount(el);
  await new Promise<void>((resolve) => {
    const check = () => (el.querySelector('.ant-table-row') ? resolve() : requestAnimationFrame(check));
    check();
  });
  await painted();
  const t = performance.now() - t0;
  app.unmount();
  el.remove();
  return t;
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** Alternates the two measurements (after one warm-up each) and gives the medians. */
async function pair(rounds: number, a: () => Promise<number>, b: () => Promise<number>) {
  await a();
  await b();
  const ta: number[] = [];
  const tb: number[] = [];
  for (let i = 0; i < rounds; i++) {
    ta.push(await a());
    tb.push(await b());
  }
  return { a: median(ta), b: median(tb) };
}

(window as unknown as { __bench: unknown }).__bench = {
  async run(rounds: number) {
    const text = logText(5000);
    const logs = await pair(rounds, () => viewerShows(text), () => bareShows(text));
    const usersPage = await pair(rounds, () => userPageShows(5000), () => userPageShows(25));
    return {
      logViewerMs: logs.a,
      barePreMs: logs.b,
      logRatio: logs.a / logs.b,
      users5000Ms: usersPage.a,
      users25Ms: usersPage.b,
      usersRatio: usersPage.a / usersPage.b,
    };
  },
};
document.title = 'ready';
