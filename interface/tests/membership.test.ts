// The membership API's requests and fallbacks, the membership page's texts, the plan form, the
// ledger texts and the recharge records' user scope.
import { beforeEach, describe, expect, it } from 'vitest';
import {
  cardPriceText,
  createMembershipPlan,
  extendMembership,
  getAdminMembershipPlans,
  getMembershipChangeLogs,
  getMembershipLevels,
  getMembershipPlans,
  getRechargeRecords,
  levelOptionLabel,
  setMembershipActive,
  setMembershipPlanActive,
  updateMembershipPlan,
  type MembershipChangeRecord,
  type MembershipLevel,
} from '../account/membershipApi';
import { membershipView } from '../account/membershipView';
import { defaultUserInfo } from '../frame/stores/user';
import { buildPlanBody, generatePlanKey, newPlanForm, periodOfPlan, planBodyProblem, planFormFromRow, planSortOrder, type PlanForm } from '../admin/planForm';
import { amountText, levelChangeText, operatorText, ownerText, sourceText, tablePriceText } from '../admin/ledgerTexts';
import { inUserScope, scopeInputs, scopeSubtitle, scopeUserKeyword } from '../admin/rechargeScope';
import { ledgerQuery, initialLedgerFilters } from '../admin/ledgerList';
import { envelope, failure, feedbackSpies, freshPinia, queryOf, scriptServer } from './helpers';

const levels: MembershipLevel[] = [
  { label: '入门版', value: 'starter', rank: 1 },
  { label: '专业版', value: 'pro', rank: 2 },
];

beforeEach(() => {
  localStorage.clear();
  freshPinia();
});


describe('membership API', () => {
  it('sends each call to its path with its body; a plan key with "/" and a blank is one encoded segment', async () => {
    const sent = scriptServer(() => envelope({}));
    const plan = { planKey: 'k', name: 'n', level: 'starter', priceCent: 1, days: 30, isActive: true, sortOrder: 101, remark: null, verifyCode: '123456' };
    const { planKey: _k, ...update } = plan;
    await createMembershipPlan(plan);
    await updateMembershipPlan('flagship/旧 年卡', update);
    await setMembershipPlanActive('flagship/旧 年卡', false, '654321');
    await extendMembership({ targetEnterpriseUniqueId: 'ent-1', days: 30, level: 'pro', source: 'manual', remark: '', verifyCode: '1' });
    await setMembershipActive({ targetUserUniqueId: 'u-1', isActive: false, remark: '管理员暂停会员', verifyCode: '2' });
    expect(sent.map((r) => [r.method, r.url])).toEqual([
      ['POST', '/user/membership/plans'],
      ['PUT', '/user/membership/plans/flagship%2F%E6%97%A7%20%E5%B9%B4%E5%8D%A1'],
      ['POST', '/user/membership/plans/flagship%2F%E6%97%A7%20%E5%B9%B4%E5%8D%A1/active'],
      ['POST', '/user/membership/extend'],
      ['POST', '/user/membership/active'],
    ]);
    expect(sent[1].data).not.toHaveProperty('planKey');
    expect(sent[2].data).toEqual({ isActive: false, verifyCode: '654321' });
    expect(sent[3].data).toEqual({ targetEnterpriseUniqueId: 'ent-1', days: 30, level: 'pro', source: 'manual', remark: '', verifyCode: '1' });
  });

  it('leaves absent query keys out and sends an empty text empty', async () => {
    const sent = scriptServer(() => envelope({ items: [], total: 0, page: 3, pageSize: 20 }));
    await getRechargeRecords(ledgerQuery({ ...initialLedgerFilters(), page: 3 }, { userKeyword: undefined }));
    await getMembershipChangeLogs(ledgerQuery({ ...initialLedgerFilters(), source: 'alipay', keyword: '订单', dateRange: ['2026-03-01', '2026-03-31'] }, { action: 'grant' }));
    expect(queryOf(sent[0])).toBe('page=3&pageSize=20&keyword=');
    expect(queryOf(sent[1])).toBe('page=1&pageSize=20&source=alipay&keyword=订单&createdAtStart=2026-03-01&createdAtEnd=2026-03-31&action=grant');
  });

  it.each([
    ['levels', () => getMembershipLevels(), []],
    ['plans on sale', () => getMembershipPlans(), []],
    ['all plans', () => getAdminMembershipPlans(), []],
    ['recharge records', () => getRechargeRecords({ page: 2, pageSize: 50 }), { items: [], total: 0, page: 2, pageSize: 50 }],
    ['change log', () => getMembershipChangeLogs({ page: 1, pageSize: 20 }), { items: [], total: 0, page: 1, pageSize: 20 }],
  ])('a reply without data gives the fallback of the %s, with no notification', async (_name, call, fallback) => {
    const { error } = feedbackSpies();
    for (const data of [null, undefined]) {
      scriptServer(() => ({ body: { ok: true, msg: '', data, code: 200 } }));
      await expect(call()).resolves.toEqual(fallback);
    }
    expect(error).not.toHaveBeenCalled();
  });

  it('a reply with ok false fails with its msg, or the operation followed by 失败, after "<operation>异常"', async () => {
    const { error } = feedbackSpies();
    scriptServer(() => failure('验证码错误或已过期'));
    await expect(extendMembership({ targetUserUniqueId: 'u', days: 1, level: 'x', source: 'manual', remark: '', verifyCode: 'x' })).rejects.toThrow(/^Error: 验证码错误或已过期$/);
    scriptServer(() => failure(''));
    await expect(getRechargeRecords({ page: 1, pageSize: 20 })).rejects.toThrow(/^Error: 获取充值记录失败$/);
    scriptServer(() => 'network-error');
    await expect(getMembershipPlans()).rejects.toThrow('Network Error');
    expect(error.mock.calls.map(([c]) => [c.message, c.description])).toEqual([
      ['会员开通/延期异常', 'Error: 验证码错误或已过期'],
      ['获取充值记录异常', 'Error: 获取充值记录失败'],
      ['获取会员套餐异常', 'AxiosError: Network Error'],
    ]);
  });
});

describe('membership page', () => {
  const base = defaultUserInfo().membership;
  it.each([
    [
      'organisation member without a name',
      { ...base, isMember: true, inherited: true, ownerType: 'enterprise', enterpriseName: '', status: 'active', statusText: '生效中', remainingDays: 12 },
      ['green', '所属机构（机构共享）', '12 天', 'success', '当前账号正在使用所属机构的共享会员权益。'],
    ],
    ['personal member', { ...base, isMember: true, status: 'active', remainingDays: 3 }, ['green', '个人会员', '3 天', 'success', '会员有效，可以正常使用已开通等级内的功能。']],
    ['expired', { ...base, status: 'expired', statusText: '已过期', remainingDays: 9 }, ['orange', '个人会员', '-', 'warning', '会员已过期，请续费后继续使用会员功能。']],
    ['disabled', { ...base, status: 'disabled' }, ['red', '个人会员', '-', 'warning', '会员已停用，请联系管理员处理。']],
    ['never a member', base, [undefined, '个人会员', '-', 'warning', '当前账号未开通会员。']],
  ])('%s', (_name, summary, [color, owner, days, type, alert]) => {
    const v = membershipView(summary);
    const row = (label: string) => v.rows.find((r) => r.label === label)?.value;
    expect([v.tagColor, row('权益归属'), row('剩余天数'), v.alertType, v.alertText]).toEqual([color, owner, days, type, alert]);
  });

  it('an empty summary shows 未开通 and "-" for every missing text', () => {
    const v = membershipView(base);
    expect(v.tagText).toBe('未开通');
    expect(v.rows.map((r) => r.value)).toEqual(['-', '个人会员', '-', '-', '-', '-']);
  });

  it.each([
    [9900, '¥99.00'],
    [1, '¥0.01'],
    [0, '¥0.00'],
  ])('a card price of %i fen reads %s', (cent, text) => expect(cardPriceText(cent)).toBe(text));
});

describe('plan form', () => {
  it.each([
    ['starter', 'month', 30, 'starter_month'],
    ['starter', 'custom', 45, 'starter_45d'],
    ['starter', 'custom', null, 'starter_0d'],
    ['', 'year', 365, ''],
  ] as const)('%s / %s / %s days gives the key "%s"', (level, period, days, key) => {
    expect(generatePlanKey(level, period, days)).toBe(key);
  });

  it.each([
    ['starter_year', 365, 'year'],
    ['starter_year', 30, 'month'],
    ['odd', 90, 'quarter'],
    ['pro_quarter', 91, 'quarter'],
    ['starter_45d', 45, 'custom'],
  ] as const)('the plan %s of %i days is edited as %s', (planKey, days, period) => {
    expect(periodOfPlan({ planKey, days })).toBe(period);
  });

  it('sort order is the level rank × 100 + the period weight (rank 0 for an unknown level)', () => {
    expect([planSortOrder(levels, 'pro', 'year'), planSortOrder(levels, 'starter', 'custom'), planSortOrder([], 'starter', 'month')]).toEqual([203, 109, 1]);
  });

  it('a new plan starts on the first level, or "starter" without levels', () => {
    expect([newPlanForm(levels).level, newPlanForm([]).level]).toEqual(['starter', 'starter']);
    expect(newPlanForm([{ label: 'x', value: 'gold', rank: 5 }])).toMatchObject({ level: 'gold', period: 'month', days: 30, priceYuan: 0, isActive: true });
  });

  it('builds the body: trimmed texts, fen rounded, a blank remark null, the generated key', () => {
    const form: PlanForm = { name: '  专业版季卡 ', level: 'pro', period: 'quarter', priceYuan: 19.9, days: 90, isActive: false, remark: '   ', verifyCode: ' 123456 ' };
    expect(buildPlanBody(form, levels)).toEqual({
      planKey: 'pro_quarter',
      name: '专业版季卡',
      level: 'pro',
      priceCent: 1990,
      days: 90,
      isActive: false,
      sortOrder: 202,
      remark: null,
      verifyCode: '123456',
    });
    expect(buildPlanBody({ ...form, priceYuan: null, remark: ' 备注 ' }, levels)).toMatchObject({ priceCent: 0, remark: '备注' });
  });

  it('an edit keeps the row\'s values with the price in yuan and no code', () => {
    const row = { planKey: 'starter_year', name: '年卡', level: 'starter', levelText: '入门版', priceCent: 29900, days: 365, isActive: true, sortOrder: 103, remark: null };
    expect(planFormFromRow(row)).toEqual({ name: '年卡', level: 'starter', period: 'year', priceYuan: 299, days: 365, isActive: true, remark: '', verifyCode: '' });
  });

  it('checks name and level, then days, then the code, before any request', () => {
    const ok = buildPlanBody({ ...newPlanForm(levels), name: 'n', verifyCode: 'c' }, levels);
    expect([
      planBodyProblem({ ...ok, name: '', days: 0, verifyCode: '' }),
      planBodyProblem({ ...ok, days: 0, verifyCode: '' }),
      planBodyProblem({ ...ok, verifyCode: '' }),
      planBodyProblem(ok),
    ]).toEqual(['请完整填写套餐名称和会员等级', '开通天数必须大于 0', '请输入超管邮箱验证码', null]);
  });

  it('level options read label（rank级）; table prices " ￥"', () => {
    expect(levelOptionLabel(levels[1])).toBe('专业版（2级）');
    expect(tablePriceText(2990)).toBe(' ￥29.90');
  });
});

describe('ledger texts', () => {
  const r = (x: Partial<MembershipChangeRecord>): MembershipChangeRecord => ({ uniqueId: '1', ...x });
  it.each([
    [{ ownerType: 'enterprise', organizationName: '', organizationCode: '', enterpriseUniqueId: 'ent-9' }, 'ent-9'],
    [{ ownerType: 'enterprise', organizationName: '', organizationCode: 'ORG0002', enterpriseUniqueId: 'ent-9' }, 'ORG0002'],
    [{ ownerType: 'enterprise' }, '-'],
    [{ ownerType: 'user', userNickname: '张三', userAccount: 'z@x' }, '张三 / z@x'],
    [{ userAccount: 'z@x', userUniqueId: 'u-1' }, 'z@x'],
    [{ userUniqueId: 'u-1' }, 'u-1'],
    [{}, '-'],
  ])('owner of %o is %s', (rec, text) => expect(ownerText(r(rec))).toBe(text));

  it.each([
    [{ operatorNickname: '管', operatorAccount: 'a@x' }, '管 / a@x'],
    [{ operatorAccount: 'a@x' }, 'a@x'],
    [{ operatorNickname: '', operatorAccount: '' }, '系统'],
  ])('operator of %o is %s', (rec, text) => expect(operatorText(r(rec))).toBe(text));

  it('amount, source and level change texts', () => {
    expect([amountText(r({ priceYuan: null })), amountText(r({})), amountText(r({ priceYuan: 29.9 })), amountText(r({ priceYuan: 0 }))]).toEqual(['-', '-', '￥29.90', '￥0.00']);
    expect([sourceText(r({ sourceText: '支付宝', source: 'alipay' })), sourceText(r({ source: 'alipay' })), sourceText(r({}))]).toEqual(['支付宝', 'alipay', '-']);
    expect([levelChangeText(r({})), levelChangeText(r({ beforeLevel: 'starter', afterLevelText: '专业版' }))]).toEqual(['- / -', 'starter / 专业版']);
  });
});

describe('recharge records scope', () => {
  const route = (params: Record<string, string>, query: Record<string, string | string[]>) => ({ params, query });
  it.each([
    [route({ userUniqueId: 'u-7' }, {}), true, 'u-7', 'u-7'],
    [route({}, { account: 'a@x', nickname: '阿' }), true, '阿（a@x）', 'a@x'],
    [route({}, { nickname: '阿' }), true, '阿', '阿'],
    [route({ userUniqueId: 'u-7' }, { account: 'a@x' }), true, 'a@x', 'u-7'],
    [route({}, { membershipStatus: '生效中' }), false, '全部用户', ''],
  ])('%o: user scope %s, subtitle %s, userKeyword %s', (r, scoped, subtitle, keyword) => {
    const s = scopeInputs(r);
    expect([inUserScope(s), scopeSubtitle(s), scopeUserKeyword(s)]).toEqual([scoped, subtitle, keyword]);
  });
});
