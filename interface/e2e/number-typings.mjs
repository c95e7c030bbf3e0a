// Typings into number fields (Chromium scenarios): those a field never reads as a number leave their
// text in the field, refused under it with the field's message (lying over nothing, the field in
// line), also once the field is left and after a step; full-width digits are read as the number
// they stand for.
import assert from 'node:assert/strict';
import { sleep, until } from './harness.mjs';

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

/**
 * Where the input of a field lies, and what its refusal lies over: the controls and the text of other
 * elements over the refusal's lines, or under them where they run out of the boxes that hold the
 * refusal, and the lines that run out of the window; `moving`: whether anything in the page moves
 * (seen in the same look, first: a place seen while a motion ran is no place at rest, even once the
 * motion has ended by the next look).
 * What moves: a transition or animation of the page under way that ends (a spinner's never does),
 * or an element waiting for one to start (the classes a transition of the components puts on an
 * element entering or leaving, from its first frame to its last). Not the classes of Vue's unnamed
 * transition ("v-enter-active"): it has no style of its own to move anything by, and the side menu's
 * open submenu keeps them once its height has come.
 */
function refusalPlace(input) {
  return input.evaluate((el) => {
    const moving =
      document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity) ||
      [...document.querySelectorAll('[class*="-enter"], [class*="-leave"], [class*="-appear"]')].some((e) =>
        [...e.classList].some((c) => /-(enter|leave|appear)(-|$)/.test(c) && !c.startsWith('v-')),
      );
    const box = el.closest('.number-field') ?? el.closest('.ant-form-item');
    const refusal = box?.querySelector('.number-field__refusal, .ant-form-item-explain-error');
    const r = el.getBoundingClientRect();
    // Where it lies in the page, whatever the boxes around it have scrolled (a click scrolls a field into view).
    let scrolledX = scrollX;
    let scrolledY = scrollY;
    for (let a = el.parentElement; a; a = a.parentElement) {
      scrolledX += a.scrollLeft;
      scrolledY += a.scrollTop;
    }
    const place = { moving, left: r.left + scrolledX, top: r.top + scrolledY, inTable: Boolean(el.closest('td')), over: [], outside: [] };
    if (!refusal) return place;
    const seen = new Set();
    // A point of a line that a box around the refusal has scrolled out of view is out of sight, not under anything.
    const clips = [];
    for (let a = refusal.parentElement; a; a = a.parentElement) if (getComputedStyle(a).overflow !== 'visible') clips.push(a.getBoundingClientRect());
    const inSight = (x, y) => clips.every((c) => x >= c.left && x <= c.right && y >= c.top && y <= c.bottom);
    // Content at a point: a control's box, or a line of an element's own text.
    const contentAt = (e, x, y) =>
      e.matches('input, button, textarea, select, img, svg, a, [role="button"]') ||
      [...e.childNodes].some((c) => {
        if (c.nodeType !== Node.TEXT_NODE || c.textContent.trim() === '') return false;
        const range = document.createRange();
        range.selectNodeContents(c);
        return [...range.getClientRects()].some((r) => x >= r.left && x <= r.right && y >= r.top && y <= r.bottom);
      });
    const walker = document.createTreeWalker(refusal, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const line of range.getClientRects()) {
        if (line.width < 1) continue;
        if (line.left < 0 || line.right > innerWidth) place.outside.push(Math.round(line.right));
        const y = line.top + line.height / 2;
        for (const x of [line.left + 1, (line.left + line.right) / 2, line.right - 1]) {
          if (!inSight(x, y)) continue;
          // From the top down to the first box that holds the refusal: what lies there lies over it,
          // or under its text where the text runs out of its own box.
          for (const e of document.elementsFromPoint(x, y)) {
            if (e === refusal || refusal.contains(e)) continue;
            if (e.contains(refusal)) break;
            if (seen.has(e) || !contentAt(e, x, y)) continue;
            seen.add(e);
            place.over.push(`${e.tagName.toLowerCase()}.${[...e.classList].join('.')} "${e.textContent.trim().slice(0, 20)}"`);
          }
        }
      }
    }
    return place;
  });
}

/**
 * The place of the field (refusalPlace) once two looks `gap` ms apart saw nothing move in the page
 * and found it the same (`same(earlier, later)`): a form item's message moves in (its height grows
 * from nothing, the rows under it moving down), a dialog zooms in, and on a busy machine a frame of
 * that may stand longer than the gap.
 */
async function placeAtRest(input, what, same, gap = 100) {
  let place = await refusalPlace(input);
  await until(what, async () => {
    await sleep(gap);
    const was = place;
    place = await refusalPlace(input);
    return !was.moving && !place.moving && same(was, place);
  });
  return place;
}

/** Where the field stands once it lies still (a dialog may still be moving in). */
export const fieldAtRest = (input) => placeAtRest(input, 'the field lying still', (was, now) => was.left === now.left && was.top === now.top);

/**
 * The refusal shown fits its place: it lies over nothing and under nothing, across the window, and
 * the field stays where it stood before it was refused (`before`, fieldAtRest; in a table the row
 * grows with the refusal and its cells stay centred in it: there the field keeps to its column).
 */
export async function refusalFits(input, before, what) {
  const place = await placeAtRest(input, `${what}: the refusal lying still`, (was, now) => JSON.stringify(was) === JSON.stringify(now));
  assert.deepEqual(place.over, [], `${what}: the refusal lies over ${place.over.join(', ')}`);
  assert.deepEqual(place.outside, [], `${what}: the refusal runs out of the window`);
  assert.equal(place.left, before.left, `${what}: the field moved sideways`);
  if (!before.inTable) assert.equal(place.top, before.top, `${what}: the field moved out of line (${before.top} → ${place.top})`);
}

/** Everything the field shows selected, as a user does before typing over it. */
async function selectAll(input) {
  await input.click();
  await input.press('Control+A');
}

/**
 * The typings, each given the field and telling the text it leaves there: the first on the number
 * the field shows as it opens ("0.00" + End + "7.5" gives "0.007.5"; "30" + End + "7.5", "307.5"),
 * the others over everything the field shows; the paste goes through the clipboard. Each says what
 * the field's message is for it, given what the field wants ("最低价须为 0 到 9999999999999.99 之间的数")
 * and its message for a number below its least: the characters no number has are named.
 */
export const refusedTypings = [
  {
    name: 'End and 7.5 after the number shown',
    problem: ({ wants }) => wants,
    async type(input) {
      const shown = await input.inputValue();
      await input.click();
      await input.press('End');
      await input.pressSequentially('7.5');
      return `${shown}7.5`;
    },
  },
  ...[
    ['0.0012.5', ({ wants }) => wants],
    ['1..2', ({ wants }) => wants],
    ['12a', ({ wants }) => `${wants}，不能含“a”`],
    ['1,200', ({ wants }) => `${wants}，不能含“,”`],
    ['７.５元', ({ wants }) => `${wants}，不能含“元”`],
    ['-3', ({ belowLeast }) => belowLeast],
  ].map(([text, problem]) => ({
    name: `"${text}" typed`,
    negative: text.startsWith('-'),
    problem,
    async type(input) {
      await selectAll(input);
      await input.pressSequentially(text);
      return text;
    },
  })),
  {
    name: '"7.5 元" pasted',
    problem: ({ wants }) => `${wants}，不能含空格、“元”`,
    async type(input) {
      await input.page().context().grantPermissions(['clipboard-read', 'clipboard-write']);
      await input.page().evaluate(() => navigator.clipboard.writeText('7.5 元'));
      await selectAll(input);
      await input.press('Control+V');
      return '7.5 元';
    },
  },
];

/** The steps a user takes on a number field: the arrow keys, and ▲ and ▼ beside it. */
const steps = [
  ['ArrowUp', (input) => input.press('ArrowUp')],
  ['ArrowDown', (input) => input.press('ArrowDown')],
  ['▲', (input) => stepHandler(input, 'up').click()],
  ['▼', (input) => stepHandler(input, 'down').click()],
];

/** The field's ▲ or ▼ (`which`: "up" or "down"). */
function stepHandler(input, which) {
  const hasClass = (name) => `contains(concat(" ", @class, " "), " ${name} ")`;
  return input.locator(`xpath=ancestor::div[${hasClass('ant-input-number')}][1]//span[${hasClass(`ant-input-number-handler-${which}`)}]`);
}

/**
 * Types each of the typings into the field and leaves it (Tab): the text stays as typed, refused
 * under the field with its message, which fits its place (refusalFits); a step on it (the arrow
 * keys, ▲, ▼) leaves it as it is.
 * `wants`: the field's message for a text that is no number; `belowLeast`: for a number below its
 * least (`wants` unless the page has its own); `negatives`: the field takes negative numbers ("-3" is
 * skipped).
 */
export async function typeRefused(input, { wants, belowLeast = wants, negatives = false }) {
  const before = await fieldAtRest(input);
  for (const typing of refusedTypings) {
    if (typing.negative && negatives) continue;
    const message = typing.problem({ wants, belowLeast });
    const text = await typing.type(input);
    assert.equal(await input.inputValue(), text, `${typing.name}: typed`);
    await until(`${typing.name}: "${message}" under the field`, async () => (await refusalUnder(input)) === message);
    await input.press('Tab');
    assert.equal(await input.inputValue(), text, `${typing.name}: the text left as typed`);
    await until(`${typing.name}: still refused once left`, async () => (await refusalUnder(input)) === message);
    await refusalFits(input, before, typing.name);
    for (const [name, step] of steps) {
      await step(input);
      assert.equal(await input.inputValue(), text, `${typing.name}, ${name}: the text left as typed`);
      assert.equal(await refusalUnder(input), message, `${typing.name}, ${name}: still refused`);
    }
  }
}

/**
 * Full-width digits, point and minus typed over what the field shows, as an input method in
 * full-width mode types them: the number they stand for, accepted while typed and shown half-width
 * once the field is left. `typings`: [typed, shown once left].
 */
export async function typeFullWidth(input, typings) {
  for (const [typed, shown] of typings) {
    await selectAll(input);
    await input.pressSequentially(typed);
    assert.equal(await input.inputValue(), typed, `"${typed}" typed`);
    await until(`"${typed}" accepted`, async () => (await refusalUnder(input)) === '');
    await input.press('Tab');
    await until(`"${typed}" shown as ${shown}`, async () => (await input.inputValue()) === shown);
    assert.equal(await refusalUnder(input), '', `"${typed}" accepted once left`);
  }
}
