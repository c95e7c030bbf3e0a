import { describe, expect, it } from 'vitest';
import { ref } from 'vue';
import { normalizeSellerInfo, parseSellerInfo, sellerFingerprint, sellerWithAccount } from '../../invoicing/sellerInfo';
import { authEventKey, isSameOrNewerEvent, useAuthQrcode } from '../../invoicing/authQrcode';
import type { TaskEvent, TaskProjection } from '../../invoicing/taskTypes';

const answer = (fields: Record<string, unknown>) => ({ type: 'task_event', task_id: 't', event: 'network_response', apiCode: 'seller_info', ...fields });

describe('parseSellerInfo', () => {
  const nested = JSON.stringify({ Response: { Data: { Nsrmc: '云枢医药', Nsrsbh: '91330100X', YhxxList: [{ Yhyywdmc: '工商银行', Yhzh: '6222' }] } } });
  it.each([
    [
      'the JSON text of Response.Data with YhxxList',
      answer({ data: nested }),
      { xsfmc: '云枢医药', xsfnsrsbh: '91330100X', kpfnsrsbh: '91330100X', xsfkhh: '工商银行', xsfyhzh: '6222', bankAccounts: [{ index: '0', bankCode: '', accountTypeCode: '', bankName: '工商银行', accountNo: '6222' }] },
    ],
    ['the event\'s own sellerInfo wins', answer({ sellerInfo: { xsfmc: 'A' }, data: nested }), { xsfmc: 'A', xsfnsrsbh: '' }],
    ['responseData itself', answer({ responseData: '{"xsfmc":" B ","Kpr":"张三","Lxdh":571}' }), { xsfmc: 'B', kpr: '张三', xsflxdh: '571' }],
    ['lower-case response of the body', answer({ body: { response: { data: { nsrmc: 'C', Scjydz: '杭州' } } } }), { xsfmc: 'C', xsfdz: '杭州' }],
    ['Data of the body', answer({ body: '{"Data":{"Xsfnsrsbh":"913"}}' }), { xsfnsrsbh: '913', kpfnsrsbh: '913' }],
    ['an earlier candidate without a seller is passed over', answer({ sellerInfo: { xsfdz: 'x' }, data: { responseData: { Nsrmc: 'D' } } }), { xsfmc: 'D' }],
    [
      'bankAccounts win over YhxxList; empty entries dropped',
      answer({
        sellerInfo: {
          xsfmc: 'E',
          bankAccounts: [{ bankName: '', accountNo: '' }, 'junk', { index: 7, bankName: '农行', accountNo: '1' }],
          YhxxList: [{ Yhyywdmc: '工商银行', Yhzh: '6222' }],
        },
      }),
      { xsfkhh: '农行', xsfyhzh: '1', bankAccounts: [{ index: '7', bankCode: '', accountTypeCode: '', bankName: '农行', accountNo: '1' }] },
    ],
    ['yhxxList when there is no YhxxList', answer({ sellerInfo: { yhxxList: [{ Khhmc: '建行', xsfyhzh: '9' }, { YhyywdDm: '1' }] } }), { xsfkhh: '建行', xsfyhzh: '9' }],
  ])('%s', (_n, event, expected) => {
    expect(parseSellerInfo(event as TaskEvent)).toMatchObject(expected);
  });

  it.each([
    ['only an address and a telephone', answer({ sellerInfo: { xsfdz: '杭州', xsflxdh: '0571' } })],
    ['a list, not an object', answer({ sellerInfo: [{ xsfmc: 'x' }] })],
    ['text that is no JSON', answer({ data: '{oops' })],
    ['nothing', null],
  ])('no seller: %s', (_n, event) => expect(parseSellerInfo(event as TaskEvent | null)).toBeNull());
});

describe('seller record', () => {
  const seller = normalizeSellerInfo({
    xsfmc: '云枢医药',
    xsfnsrsbh: '913',
    bankAccounts: [
      { bankName: '工行', accountNo: '1', bankCode: '102' },
      { index: '', bankName: '建行', accountNo: '2' },
    ],
  });

  it('fills the bank, the number and the issuer from the first account and the tax number', () => {
    expect(seller).toMatchObject({ xsfkhh: '工行', xsfyhzh: '1', kpfnsrsbh: '913', kpr: '' });
    expect(seller.bankAccounts.map((a) => a.index)).toEqual(['0', '1']);
    expect(Object.keys(seller)).toEqual(['xsfdz', 'xsfkhh', 'xsflxdh', 'xsfmc', 'xsfnsrsbh', 'xsfyhzh', 'kpfnsrsbh', 'kpr', 'bankAccounts']);
  });

  it('the chosen account changes the fingerprint; the account list does not', () => {
    const second = sellerWithAccount(seller, seller.bankAccounts[1]);
    expect([second.xsfkhh, second.xsfyhzh]).toEqual(['建行', '2']);
    expect(sellerFingerprint(second)).not.toBe(sellerFingerprint(seller));
    expect(sellerFingerprint({ ...seller, bankAccounts: [] })).toBe(sellerFingerprint(seller));
    expect(sellerWithAccount(seller, { index: '9', bankCode: '', accountTypeCode: '', bankName: '', accountNo: '' })).toMatchObject({ xsfkhh: '工行', xsfyhzh: '1' });
  });
});

describe('QR code state', () => {
  const ev = (seq: number | undefined, stage: string, fields: Partial<TaskEvent> = {}): TaskEvent => ({
    type: 'task_event',
    task_id: 't',
    event: 'site_auth',
    eventId: seq === undefined ? undefined : `e${seq}`,
    eventSeq: seq,
    stage,
    ...fields,
  });
  const loginQr = ev(5, 'login_qrcode_created', { loginQrcodeValue: 'LOGIN-5' });

  function qrState(auth: TaskEvent | undefined, code: TaskEvent | undefined, ended = false) {
    const projection = ref<TaskProjection>({ latestAuthEvent: auth, latestAuthQrcodeEvent: code });
    const dismissed = ref('');
    const qr = useAuthQrcode(projection, ref(ended), dismissed);
    return { qr, projection, dismissed };
  }

  it.each([
    ['the code alone', loginQr, 'active', true],
    ['expired after the code (5, 6)', ev(6, 'login_qrcode_expired'), 'expired', true],
    ['an expiry older than the code (5, 4)', ev(4, 'login_qrcode_expired'), 'active', true],
    ['refreshing after the code', ev(6, 'login_qrcode_refreshing'), 'loading', true],
    ['scanned: login_waiting with 扫码已通过', ev(6, 'login_waiting', { message: '扫码已通过，等待确认' }), 'scanned', false],
    ['scanned, but older than the code: still shown', ev(4, 'login_waiting', { message: '扫码已通过' }), 'scanned', true],
    ['login verified', ev(6, 'login_verified'), 'scanned', false],
  ])('%s: %s, shown %s', (_n, auth, status, shown) => {
    const { qr } = qrState(auth, loginQr);
    expect(qr.authQrcodeStatus.value).toBe(status);
    expect(qr.shouldShowAuthQrcode.value).toBe(shown);
    expect(qr.authQrcodeValue.value).toBe('LOGIN-5');
    expect(qr.authQrcodeTitle.value).toBe('税局登录二维码');
  });

  it('a face code after the login: red title, hidden once passed; an ended task shows nothing', () => {
    const face = ev(9, 'face_qrcode_created', { faceQrcodeValue: 'FACE-9', loginQrcodeValue: 'LOGIN-5', message: '请使用税务 App 扫码进行人脸认证' });
    const { qr, projection } = qrState(face, face);
    expect([qr.isFaceAuthQrcode.value, qr.authQrcodeTitle.value, qr.authQrcodeValue.value]).toEqual([true, '开票人脸认证二维码', 'FACE-9']);
    expect(qr.shouldShowAuthQrcode.value).toBe(true);
    expect([qr.authStageText.value, qr.authStageColor.value]).toEqual(['请使用税务 App 扫码进行人脸认证', 'orange']);
    projection.value = { ...projection.value, latestAuthEvent: ev(10, 'face_auth_passed') };
    expect(qr.shouldShowAuthQrcode.value).toBe(false);
    expect(qrState(face, face, true).qr.shouldShowAuthQrcode.value).toBe(false);
  });

  it('a dismissed code stays hidden; a new code shows again', () => {
    const { qr, projection, dismissed } = qrState(loginQr, loginQr);
    qr.dismissCurrentAuthQrcode();
    expect(dismissed.value).toBe('e5');
    expect(qr.shouldShowAuthQrcode.value).toBe(false);
    const fresh = ev(7, 'login_qrcode_created', { loginQrcodeValue: 'LOGIN-7' });
    projection.value = { latestAuthEvent: fresh, latestAuthQrcodeEvent: fresh };
    expect([qr.shouldShowAuthQrcode.value, qr.authQrcodeValue.value]).toEqual([true, 'LOGIN-7']);
  });

  it('events without id and sequence compare by task, stage and request id', () => {
    const a = ev(undefined, 'login_qrcode_expired', { requestId: 'r1' });
    expect(authEventKey(a)).toBe('t::login_qrcode_expired:r1');
    expect(isSameOrNewerEvent(a, { ...a })).toBe(true);
    expect(isSameOrNewerEvent(a, ev(undefined, 'login_qrcode_created', { requestId: 'r1' }))).toBe(false);
    expect(isSameOrNewerEvent(a, undefined)).toBe(false);
    expect(qrState(ev(undefined, 'login_qrcode_expired'), ev(undefined, 'login_qrcode_created', { loginQrcodeValue: 'x' })).qr.authQrcodeStatus.value).toBe('active');
  });
});
