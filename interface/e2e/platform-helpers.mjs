// Shared steps of the drug-platform scenario files.

/** Sends 医药登录's form of one platform (its key and tab title) with an account and a password. */
export async function sendDrugLogin(page, key, tab, account, password) {
  await page.click(`.drug-login .ant-tabs-tab:has-text("${tab}")`);
  const form = page.locator(`.drug-login__form[data-platform="${key}"]`);
  await form.locator('[data-field="account"]').fill(account);
  await form.locator('[data-field="password"]').fill(password);
  await form.locator('button').click();
  return form;
}
