import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useKxERPStore, erpRefreshTiming, type ErpAccountSession } from '../erp/kxERPStore';
import {
  AUTO_LOGIN_NOTICE_KEY,
  autoLoginSavedERPAccounts,
  erpApi,
  getERPAccountRequestContext,
  getERPSession,
  login,
  missingAccount,
  selectErpAccountByDepartment,
} from '../erp/erpApi';
import { notices } from '../frame/notices';
import { resetUserState } from '../frame/stores/reset';
import {
  custoApproDetailStatement,
  procReviewApproveStatement,
  procReviewListStatement,
  salesReviewApproveStatement,
} from '../erp/statements';
import { useUserInfoStore } from '../frame/stores/user';
import { apiClient, isSessionLost } from '../frame/api/client';
import { envelope, failure, feedbackSpies, flush, freshPinia, scriptServer, type SentRequest } from './helpers';
import { installErpArea } from '../erp/area';
import { installRoutes } from '../routes';

installRoutes();
installErpArea();

const session = (id: string, department: string): ErpAccountSession => ({
  accountUniqueId: id,
  account: `acc-${id}`,
  accountInfo: { buMMc: department, zhiYId: `Z-${id}`, zhiYMc: `N-${id}`, jigid: '000' },
  dsid: `D-${id}`,
  JSESSIONID: `J-${id}`,
});

function signIn(enterprise = true) {
  useUserInfoStore().applyUserRecord({
    uniqueId: 'u1',
    accessToken: 't',
    role: 'erp_internal',
    enterpriseOrganization: enterprise ? { uniqueId: 'e1', organizationName: '企业' } : null,
  });
}

beforeEach(() => {
  localStorage.clear();
  freshPinia();
});
afterEach(() => {
  useKxERPStore().clearSession();
  vi.useRealTimers();
});

describe('statements reach the gateway byte for byte', () => {
  it.each([
    [
      'procurement review list',
      procReviewListStatement,
      'SET NOCOUNT ON\nEXEC SHENH_X03\n @SHENHLX=2\n,@SHENHID=:SHID\n,@JIGID=:JIGID\n,@ZHIYID=:ZHIYID\n,@ZHIYMC=:USERNAME',
    ],
    [
      'procurement approval',
      procReviewApproveStatement,
      'EXEC SHENH_X03\n @SHENHLX=4\n,@SHENHID=:SHID\n,@ZHIYID=:ZHIYID\n,@ZHIYMC=:USERNAME\n,@SHENHDJBH=:DANJBH\n,@SHENHYJ=:SHENHYJ',
    ],
    [
      'sales approval',
      salesReviewApproveStatement,
      'DECLARE @RETURN INT,@RETURNMESSAGE VARCHAR(1000)\nEXEC SHENH_KHZZ_XSJL \n @SHENHLX=4\n,@SHENHID=:SHID\n,@ZHIYID=:ZHIYID\n' +
        ',@ZHIYMC=:USERNAME\n,@SHENHDJBH=:DANJBH\n,@SHENHYJ=:SHENHYJ\n,@RETURN=@RETURN OUTPUT\n,@RETURNMESSAGE=@RETURNMESSAGE OUTPUT\n\n' +
        "IF @@ERROR = 0 AND @@ROWCOUNT = 1\nBEGIN\n  EXEC SYS_XIAOXTX_ZHUNB \n   @TIXID='TXZ00000008'\n  ,@ZHUJ1=:WANGLDWID\n" +
        '  ,@ZHUJ2=:WANGLDWMC\n  ,@ZHUJ3=:KEHSX\n  ,@ZHUJ4=:KEHLX\n  ,@ZHUJ5=:LIANXR\nEND',
    ],
  ])('%s', (_name, statement, expected) => {
    expect(statement).toBe(expected);
  });

  it('customer detail statement: 17 lines, the filters last, no final line feed', () => {
    const lines = custoApproDetailStatement.split('\n');
    expect(lines).toHaveLength(17);
    expect(lines[0]).toBe('SELECT WANGLDWID,WANGLDWBH,STATE,WANGLDWMC,DIZ,PINYM');
    expect(lines[4]).toBe(',KAIHH,KAIHR,KAIHZH,JIANDRQ,JIANDR,XIUGRQ,FORMATTED_ADDRESS,PROVINCE,CITY,DISTRICT,LOCATION');
    expect(lines.slice(11)).toEqual([
      'FROM INFOWLDW(NOLOCK)',
      "WHERE STATE='H' AND XS='Y'",
      "AND SHENHER_CGJL=''",
      "AND SHENHER_ZGJL=''",
      "AND SHENHER_ZLFZ=''",
      'AND WANGLDWID=:WANGLDWID',
    ]);
  });

  it('operations send [statement, parameters] with the staff fields and the context headers', async () => {
    const sent = scriptServer(() => envelope([{ DANJBH: 'K1' }]));
    useKxERPStore().setAccountSession(session('cg', '采购部'));
    useKxERPStore().setAccountSession(session('xs', '销售部'));
    const ctx = getERPAccountRequestContext('xs', 'ERP账号');
    await erpApi.postSalesReview({ KEHSX: 'S', WANGLDWMC: 'M', KEHLX: 'L', LIANXR: 'R', DANJBH: 'K1', WANGLDWID: 'W' }, ctx);
    await erpApi.getProcReview();
    const [sales, proc] = sent;
    expect(sales.data).toEqual([
      salesReviewApproveStatement,
      { KEHSX: 'S', USERNAME: 'N-xs', ZHIYID: 'Z-xs', SHENHYJ: '业务需要', SHID: 'KHZZ_XSJL', WANGLDWMC: 'M', KEHLX: 'L', LIANXR: 'R', DANJBH: 'K1', WANGLDWID: 'W' },
    ]);
    expect([sales.headers.dsid, sales.headers.JSESSIONID]).toEqual(['D-xs', 'J-xs']);
    expect(proc.data).toEqual([procReviewListStatement, { SHID: 'X03', ZHIYID: 'Z-cg', USERNAME: 'N-cg', JIGID: '000' }]);
    expect(proc.params).toEqual({ operation: 'queryDyna_autoLoadParam', destination: 'cardFunction' });
    expect([proc.headers.dsid, proc.headers.JSESSIONID]).toEqual(['D-cg', 'J-cg']);
  });
});

describe('kxERPStore', () => {
  it('removing the default session falls back to the first stored one, then to empty', () => {
    const s = useKxERPStore();
    s.setAccountSession(session('10', '采购部'));
    s.setAccountSession(session('2', '销售部'));
    s.setAccountSession(session('a', '销售部'));
    s.removeAccountSession('a');
    expect(s.kxERPConfig.dsid).toBe('D-10');
    s.removeAccountSession('10');
    expect(s.kxERPConfig.dsid).toBe('D-2');
    s.removeAccountSession('2');
    expect([s.kxERPConfig.dsid, s.kxERPConfig.JSESSIONID]).toEqual(['', '']);
  });

  it('activating an unknown id changes nothing', () => {
    const s = useKxERPStore();
    s.setAccountSession(session('a', '采购部'));
    expect(s.activateAccountSession('zz')).toBeUndefined();
    expect(s.kxERPConfig.dsid).toBe('D-a');
  });

  it('the refresh timer starts only with sessions and an enterprise, and stops itself when they are gone', async () => {
    vi.useFakeTimers();
    const sent = scriptServer(() => envelope({ providerCode: 'de_rur', requiresLogin: true, items: [] }));
    const s = useKxERPStore();
    signIn();
    s.startSessionRefresh();
    expect(s.hasRefreshTimer()).toBe(false);
    s.setAccountSession(session('a', '采购部'));
    s.startSessionRefresh();
    expect(s.hasRefreshTimer()).toBe(true);
    useUserInfoStore().userInfo.enterpriseOrganization = null;
    await vi.advanceTimersByTimeAsync(erpRefreshTiming.intervalMs);
    expect(s.hasRefreshTimer()).toBe(false);
    expect(sent).toHaveLength(0);
  });
});

describe('automatic ERP login', () => {
  const accounts = {
    providerCode: 'de_rur',
    requiresLogin: true,
    items: [
      { uniqueId: 'cg', account: 'cg01', password: 'p1' },
      { uniqueId: 'xs', account: 'xs01', password: 'p2' },
    ],
  };

  function gateway(opts: { list?: unknown; failLogin?: string | ((user: string) => boolean); loseSessionOnSave?: string; onSession?: (r: SentRequest) => void } = {}) {
    return scriptServer((r) => {
      if (r.url === '/enterpriseErpAccounts/current' && r.method === 'GET') return envelope(opts.list ?? accounts);
      if (r.url === '/enterpriseErpAccounts/current') {
        const b = r.data as { account: string };
        if (b.account === opts.loseSessionOnSave) return failure('登录已失效，请重新登录', 40001);
        return envelope({ uniqueId: b.account.slice(0, 2), account: b.account });
      }
      if (r.url === '/httperp/session') {
        opts.onSession?.(r);
        return envelope({ captcha: '1234', JSESSIONID: `J-${(r.params as { dsid: string }).dsid}` });
      }
      if (r.url === '/httperp/erpLogin') {
        const user = (r.params as { username: string }).username;
        const fails = typeof opts.failLogin === 'function' ? opts.failLogin(user) : user === opts.failLogin;
        return fails ? failure('密码错误') : envelope({ buMMc: user === 'cg01' ? '采购部' : '销售部' });
      }
      return failure('unexpected');
    });
  }

  it('a user without an enterprise sends nothing and gets the empty summary', async () => {
    const sent = gateway();
    signIn(false);
    useKxERPStore().setAccountSession(session('old', '采购部'));
    expect(await autoLoginSavedERPAccounts()).toEqual({ total: 0, succeeded: 0, failedAccounts: [] });
    expect(sent).toHaveLength(0);
    expect(useKxERPStore().kxERPConfig.accountSessions.size).toBe(0);
  });

  it.each([
    ['another ERP adapter', { providerCode: 'other', requiresLogin: true, items: accounts.items }],
    ['no logins required', { providerCode: 'de_rur', requiresLogin: false, items: accounts.items }],
  ])('%s: sessions cleared, empty summary, no timer', async (_n, list) => {
    gateway({ list });
    signIn();
    expect(await autoLoginSavedERPAccounts()).toEqual({ total: 0, succeeded: 0, failedAccounts: [] });
    expect(useKxERPStore().hasRefreshTimer()).toBe(false);
  });

  it('logs in one account after the other; a failed one is named and removed, the timer starts', async () => {
    const { warning } = feedbackSpies();
    const sent = gateway({ failLogin: 'xs01' });
    signIn();
    const summary = await autoLoginSavedERPAccounts();
    expect(summary).toEqual({ total: 2, succeeded: 1, failedAccounts: ['xs01'] });
    expect(sent.map((r) => r.url)).toEqual([
      '/enterpriseErpAccounts/current',
      '/httperp/session',
      '/httperp/erpLogin',
      '/enterpriseErpAccounts/current',
      '/httperp/session',
      '/httperp/erpLogin',
    ]);
    const login = sent[2];
    expect(login.params).toEqual({ username: 'cg01', password: 'p1', captcha: '1234' });
    expect(login.headers['SKIP-AUTH']).toBeTruthy();
    expect(String(sent[1].params!.dsid)).toMatch(/^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$/);
    const store = useKxERPStore();
    expect([...store.kxERPConfig.accountSessions.keys()]).toEqual(['cg']);
    expect(store.hasRefreshTimer()).toBe(true);
    expect(warning).toHaveBeenCalledWith({ key: AUTO_LOGIN_NOTICE_KEY, message: '部分 ERP 账号自动登录失败', description: 'xs01' });
  });

  it('the warning names only the accounts still not logged in: a later login of one leaves the other, a run that logs in all closes it, and so does a sign-out', async () => {
    const warning = vi.spyOn(notices, 'warning');
    const failing = new Set(['cg01', 'xs01']);
    gateway({ failLogin: (user) => failing.has(user) });
    signIn();
    await autoLoginSavedERPAccounts();
    expect(warning.mock.calls.at(-1)).toEqual([{ key: AUTO_LOGIN_NOTICE_KEY, message: '部分 ERP 账号自动登录失败', description: 'cg01、xs01' }]);
    expect(notices.isShown(AUTO_LOGIN_NOTICE_KEY)).toBe(true);

    // cg01 logged in on the ERP account page: the warning names xs01 alone.
    failing.delete('cg01');
    expect(await login('cg01', 'p1', (await getERPSession())!)).toBeTruthy();
    expect(warning.mock.calls.at(-1)).toEqual([{ key: AUTO_LOGIN_NOTICE_KEY, message: '部分 ERP 账号自动登录失败', description: 'xs01' }]);

    // The next sign-in's run logs in both: the warning is closed.
    failing.clear();
    await autoLoginSavedERPAccounts();
    expect(notices.isShown(AUTO_LOGIN_NOTICE_KEY)).toBe(false);
    expect(warning).toHaveBeenCalledTimes(2);

    // Named again, then the user signs out: closed with the user's state.
    failing.add('xs01');
    await autoLoginSavedERPAccounts();
    expect(notices.isShown(AUTO_LOGIN_NOTICE_KEY)).toBe(true);
    resetUserState();
    expect(notices.isShown(AUTO_LOGIN_NOTICE_KEY)).toBe(false);
  });

  it('an account whose save finds the session lost ends the run: 登录已失效 alone, no account after it', async () => {
    const { warning, error } = feedbackSpies();
    const sent = gateway({ loseSessionOnSave: 'cg01' });
    signIn();
    const outcome = await autoLoginSavedERPAccounts().catch((e: unknown) => e);
    expect(isSessionLost(outcome)).toBe(true);
    expect(warning.mock.calls.map(([n]) => n.message)).toEqual(['登录已失效']);
    expect(error).not.toHaveBeenCalled();
    expect(sent.filter((r) => r.url === '/httperp/session')).toHaveLength(1);
  });

  it('two calls at once share one run', async () => {
    const sent = gateway();
    signIn();
    const [a, b] = await Promise.all([autoLoginSavedERPAccounts(), autoLoginSavedERPAccounts()]);
    expect(a).toEqual(b);
    expect(sent.filter((r) => r.url === '/httperp/erpLogin')).toHaveLength(2);
  });

  it('a logout during the run stops it before the next account', async () => {
    const sent = gateway({ onSession: () => useUserInfoStore().resetUserInfo() });
    signIn();
    await autoLoginSavedERPAccounts();
    expect(sent.filter((r) => r.url === '/httperp/session')).toHaveLength(1);
  });

  it('a failed account list rejects the run', async () => {
    feedbackSpies();
    scriptServer(() => failure('服务器忙'));
    signIn();
    await expect(autoLoginSavedERPAccounts()).rejects.toThrow('服务器忙');
    await flush();
  });
});

describe('choosing the account', () => {
  it.each([
    ['销售部', ['采购部'], '未添加ERP, 销售部账号'],
    ['', [], '未添加ERP账号'],
  ])('by department %j with %j throws %s', (department, present, text) => {
    present.forEach((d, i) => useKxERPStore().setAccountSession(session(String(i), d)));
    expect(() => selectErpAccountByDepartment(department)).toThrow(text);
  });

  it('by department activates the chosen session', () => {
    const s = useKxERPStore();
    s.setAccountSession(session('cg', '采购部'));
    s.setAccountSession(session('xs', '销售部'));
    expect(selectErpAccountByDepartment('采购部').buMMc).toBe('采购部');
    expect(s.kxERPConfig.dsid).toBe('D-cg');
  });

  it('an operation without its department account reports 异常 and sends nothing', async () => {
    const { error } = feedbackSpies();
    const sent = scriptServer(() => envelope({ rows: [] }));
    useKxERPStore().setAccountSession(session('xs', '销售部'));
    expect(await erpApi.getBillingList('ysb')).toBeUndefined();
    expect(sent).toHaveLength(0);
    expect(error).toHaveBeenCalledWith({ message: '获取开单数据异常', description: 'Error: 未添加ERP, 采购部账号' });
  });

  it('the notice that no ERP account is configured goes once an account logs in, and only then', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const error = vi.spyOn(notices, 'error');
    const sent = scriptServer(() => failure('密码错误'));
    signIn();
    await expect(apiClient.post('/httperp/billing', {})).rejects.toThrow('ERP账户未配置');
    expect(error).toHaveBeenCalledWith(expect.objectContaining({ message: 'ERP账户未配置', description: '请先添加ERP账户' }));
    expect(sent).toHaveLength(0);
    expect(notices.isShown(missingAccount())).toBe(true);
    // A failed login changes nothing; a good one (of any department) ends what the notice said.
    expect(await login('xs01', 'bad', { captcha: '1', dsid: 'D', JSESSIONID: 'J' }, true)).toBeUndefined();
    expect(notices.isShown(missingAccount())).toBe(true);
    scriptServer((r: SentRequest) => (r.url === '/httperp/erpLogin' ? envelope(session('xs', '销售部').accountInfo) : envelope({ uniqueId: 'xs', account: 'xs01' })));
    expect(await login('xs01', 'p', { captcha: '1', dsid: 'D', JSESSIONID: 'J' })).toBeTruthy();
    expect(notices.isShown(missingAccount())).toBe(false);
  });

  it('a request context for an account without a session names the label', () => {
    expect(() => getERPAccountRequestContext('nope', '采购账号')).toThrow('已选择的采购账号未登录或会话不可用，请前往ERP账号重新登录');
  });
});
