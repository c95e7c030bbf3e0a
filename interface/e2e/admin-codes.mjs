// The e-mail codes the stand-in server sends the super administrator, read back through its
// control paths (scenario files of the administration pages).
import assert from 'node:assert/strict';

/** The code the server last mailed the super administrator for a type. */
export async function sentAdminCode(stage, type) {
  const { code } = await stage.api.control('GET', `/__control/verify-code?account=super%40brivane.test&type=${type}`);
  assert.match(code ?? '', /^\d{6}$/, type);
  return code;
}

/** Has the server send a fresh code directly (as the page's signed-in user), and reads it. */
export async function freshAdminCode(stage, page, type) {
  await page.evaluate(
    async ({ origin, type }) => {
      const token = JSON.parse(localStorage.getItem('userInfoStore')).userInfo.accessToken;
      await fetch(`${origin}/api/brivane/verifyCode/sendAdminVerifyCode?type=${type}`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
    },
    { origin: stage.api.origin, type },
  );
  return sentAdminCode(stage, type);
}
