// Typings that a number field never reads as a number (Chromium scenarios): each leaves its text in
// the field, refused under it with the field's message, also once the field is left.
import assert from 'node:assert/strict';
import { until } from './harness.mjs';

/**
 * The refusal shown under the field of `input` (a Playwright locator of the input element): the
 * form item's message, or the field's own ('' while it shows none).
 */
export function refusalUnder(input) {
  return input.evaluate((el) => {
    const box = el.closest('.number-field') ?? el.closest('.ant-form-item');
    return box ? [...box.querySelectorAll('.number-field__refusal, .ant-form-item-explain-error')].map((e) => e.textContent).join('') : '';
  });
}

/** Everything the field shows selected, as a user does before typing over it. */
async function selectAll(input) {
  await input.click();
  await input.press('Control+A');
}

/**
 * The typings, each given the field and telling the text it leaves there: the first on the number
 * the field shows as it opens ("0.00" + End + "7.5" gives "0.007.5"; "30" + End + "7.5", "307.5"),
 * the others over everything the field shows; the paste goes through the clipboard.
 */
export const refusedTypings = [
  {
    name: 'End and 7.5 after the number shown',
    async type(input) {
      const shown = await input.inputValue();
      await input.click();
      await input.press('End');
      await input.pressSequentially('7.5');
      return `${shown}7.5`;
    },
  },
  ...['0.0012.5', '1..2', '12a', '-3'].map((text) => ({
    name: `"${text}" typed`,
    negative: text.startsWith('-'),
    async type(input) {
      await selectAll(input);
      await input.pressSequentially(text);
      return text;
    },
  })),
  {
    name: '"7.5 元" pasted',
    async type(input) {
      await input.page().context().grantPermissions(['clipboard-read', 'clipboard-write']);
      await input.page().evaluate(() => navigator.clipboard.writeText('7.5 元'));
      await selectAll(input);
      await input.press('Control+V');
      return '7.5 元';
    },
  },
];

/**
 * Types each of the typings into the field and leaves it (Tab): the text stays as typed, refused
 * under the field with `message`. `negatives`: the field takes negative numbers ("-3" is skipped).
 */
export async function typeRefused(input, { message, negatives = false }) {
  for (const typing of refusedTypings) {
    if (typing.negative && negatives) continue;
    const text = await typing.type(input);
    assert.equal(await input.inputValue(), text, `${typing.name}: typed`);
    await until(`${typing.name}: "${message}" under the field`, async () => (await refusalUnder(input)) === message);
    await input.press('Tab');
    assert.equal(await input.inputValue(), text, `${typing.name}: the text left as typed`);
    await until(`${typing.name}: still refused once left`, async () => (await refusalUnder(input)) === message);
  }
}
