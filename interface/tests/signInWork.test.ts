import { describe, expect, it } from 'vitest';
import { addFrameHook, frameExtensions, holdSignInWork, runAfterSignIn, signInSettling } from '../frame/extensions';
import { deferred } from './helpers';

describe('the sign-in\'s work', () => {
  it('is under way while a hold lasts and while the after-sign-in hooks run, a failing hook ending it too; a hold released twice counts once', async () => {
    expect(signInSettling.value).toBe(false);
    const check = holdSignInWork();
    expect(signInSettling.value).toBe(true);
    const hook = deferred<void>();
    const seen: boolean[] = [];
    const running = async () => {
      seen.push(signInSettling.value);
      await hook.promise;
    };
    addFrameHook(frameExtensions.afterSignIn, running);
    try {
      const after = runAfterSignIn();
      check();
      check();
      expect(signInSettling.value).toBe(true);
      hook.reject(new Error('ERP 账号列表不可用'));
      await expect(after).rejects.toThrow('ERP 账号列表不可用');
      expect([seen, signInSettling.value]).toEqual([[true], false]);
    } finally {
      frameExtensions.afterSignIn.splice(frameExtensions.afterSignIn.indexOf(running), 1);
    }
  });
});
