import { describe, expect, it, vi } from 'vitest';
import { defineComponent, h, reactive, ref } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';
import Antd, { Form, FormItem, type FormInstance } from 'ant-design-vue';
import NumberInput from '../frame/NumberInput.vue';
import { fieldsAccepted, numberField, numberOfText, numberProblem, numberRule, numberTextProblem, type NumberBounds } from '../frame/numberRules';

/** The fields' bounds of the cases below: a price, an amount that may be negative, whole days, a total. */
const price: NumberBounds = { label: '最低价', min: 0, decimals: 2 };
const amount: NumberBounds = { label: '实收金额', decimals: 2, optional: true };
const days: NumberBounds = { label: '保留天数', min: 1, max: 3650, decimals: 0 };
const total: NumberBounds = { label: '销售总量', min: 0, decimals: 0, optional: true };
const port: NumberBounds = { label: '端口', min: 1, max: 65535, decimals: 0 };
const atLeastOne: NumberBounds = { label: '会员天数', min: 1, decimals: 0 };

/** A page holding one number field (v-model) that Enter searches with. */
function mountField(props: { bounds: NumberBounds } & Record<string, unknown>, start: number | null) {
  const value = ref<number | null>(start);
  const searchedWith: Array<number | null> = [];
  /** Every value the field passed on. */
  const changes: Array<number | null> = [];
  const Page = defineComponent({
    setup: () => () =>
      h(NumberInput, {
        ...props,
        value: value.value,
        'onUpdate:value': (v: number | null) => {
          changes.push(v);
          value.value = v;
        },
        onPressEnter: () => searchedWith.push(value.value),
      }),
  });
  const wrapper = mount(Page, { global: { plugins: [Antd] }, attachTo: document.body });
  const input = wrapper.find('input');
  return {
    wrapper,
    value,
    changes,
    searchedWith,
    shown: () => (input.element as HTMLInputElement).value,
    /** Typing, one character after the other, after what the field shows. */
    input,
    async typeAfter(text: string) {
      await input.trigger('focus');
      for (const ch of text) {
        (input.element as HTMLInputElement).value += ch;
        await input.trigger('keydown', { key: ch });
        await input.trigger('input');
        await input.trigger('keyup', { key: ch });
      }
    },
    /** Everything the field shows replaced by the text (a paste over the selected text). */
    async replace(text: string) {
      await input.trigger('focus');
      (input.element as HTMLInputElement).value = text;
      await input.trigger('input');
    },
    /** The refusal the field shows under itself ('' while it shows none). */
    refusal: () => wrapper.findAll('.number-field__refusal').map((e) => e.text()).join(''),
    async empty() {
      (input.element as HTMLInputElement).value = '';
      await input.trigger('input');
    },
    async leave() {
      await input.trigger('blur');
      await flushPromises();
    },
    async enter() {
      await input.trigger('keydown', { key: 'Enter', keyCode: 13, which: 13 });
      await flushPromises();
    },
    unmount: () => wrapper.unmount(),
  };
}

describe('number field', () => {
  it('holds a text that is no number, or a number outside its bounds, as typed: never a number read from a part of it', async () => {
    // [field, start, typed (after what it shows, or "=" and a text that replaces it), shown once left, held]
    const cases: Array<[NumberBounds, number, string, string, number]> = [
      [price, 0, '7.5', '0.007.5', Number.NaN], // the typing read 0.007 last
      [price, 0, '12.5', '0.0012.5', Number.NaN], // 0.0012
      [atLeastOne, 5, '.5.5', '5.5.5', Number.NaN], // 5.5
      [price, 3, '-', '3.00-', Number.NaN],
      [price, 3, '=1..2', '1..2', Number.NaN],
      [total, 3, '=12a', '12a', Number.NaN],
      [price, 3, '=7.5 元', '7.5 元', Number.NaN],
      [price, 3, '=-3', '-3', Number.NaN], // not put back to 0
      [port, 3306, '=70000', '70000', Number.NaN], // not put back to 65535
      [atLeastOne, 30, '=2.5', '2.5', Number.NaN], // whole numbers only: not 3
      // More digits than a number holds: never shown as the number it would be read as.
      [total, 0, '=99999999999999999999', '99999999999999999999', Number.NaN], // not 100000000000000000000
      [total, 0, '=9007199254740993', '9007199254740993', Number.NaN], // not 9007199254740992
      [atLeastOne, 30, '=12.0000000000000001', '12.0000000000000001', Number.NaN], // not 12
      [price, 0, '=0.1234567890123456', '0.1234567890123456', Number.NaN],
      [total, 0, '=9007199254740991', '9007199254740991', 9007199254740991], // the largest it holds
      // A number typed is held, rounded to the field's decimals once it is left, as before.
      [price, 8, '5', '8.01', 8.01], // "8.005"
      [amount, 8, '=-3', '-3.00', -3], // a negative amount
      [price, 0, '= 7.5 ', '7.50', 7.5], // blanks around a number do not count
      // Full-width digits, points and minus signs, as an input method types them: shown half-width once left.
      [price, 0, '=７.５', '7.50', 7.5],
      [price, 0, '=．５', '0.50', 0.5],
      [price, 0, '=７。５', '7.50', 7.5],
      [amount, 0, '=－３', '-3.00', -3],
      [total, 0, '=１２０', '120', 120],
      [price, 3, '=７.５元', '７.５元', Number.NaN],
    ];
    for (const [bounds, start, typed, shown, held] of cases) {
      const field = mountField({ bounds }, start);
      await flushPromises();
      if (typed.startsWith('=')) await field.replace(typed.slice(1));
      else await field.typeAfter(typed);
      await field.leave();
      expect([field.shown(), field.value.value], `${start} + "${typed}"`).toEqual([shown, held]);
      field.unmount();
    }
  });

  it('Enter with a refused text gives the page no number to search with; the text mended, the number typed', async () => {
    const field = mountField({ bounds: price }, 0);
    await flushPromises();
    expect(field.shown()).toBe('0.00');
    await field.typeAfter('12.5');
    await field.enter();
    expect(field.shown()).toBe('0.0012.5');
    expect(field.searchedWith).toEqual([Number.NaN]);
    await field.replace('12.5');
    await field.enter();
    expect([field.shown(), field.searchedWith]).toEqual(['12.50', [Number.NaN, 12.5]]);
    field.unmount();
  });

  it('an emptied field holds no number, also after a refused text', async () => {
    for (const before of ['', '4x']) {
      const field = mountField({ bounds: price }, 4);
      await flushPromises();
      if (before) await field.replace(before);
      await field.empty();
      await field.leave();
      expect([field.shown(), field.value.value], `"${before}" emptied`).toEqual(['', null]);
      field.unmount();
    }
  });

  it('a value the page sets replaces a refused text', async () => {
    const field = mountField({ bounds: price }, 4);
    await flushPromises();
    await field.replace('4..5');
    await field.leave();
    field.value.value = 6;
    await flushPromises();
    expect(field.shown()).toBe('6.00');
    field.unmount();
  });

  it('outside a form, it shows the refusal of a text under itself, and only while the text is refused', async () => {
    const field = mountField({ bounds: total }, 0);
    await flushPromises();
    expect(field.refusal()).toBe('');
    await field.typeAfter('12.5');
    await field.leave();
    expect([field.shown(), field.refusal()]).toEqual(['012.5', '销售总量须为 0 到 9007199254740991 之间的整数']);
    await field.replace('120');
    await field.leave();
    expect([field.shown(), field.value.value, field.refusal()]).toEqual(['120', 120, '']);
    field.unmount();
  });
});

describe('a step on a number field', () => {
  // The kit's steps: the arrow keys on the text, a press on ▲ or ▼.
  const steps: Array<[string, (field: ReturnType<typeof mountField>) => Promise<unknown>]> = [
    ['ArrowUp', (f) => f.input.trigger('keydown', { key: 'ArrowUp', keyCode: 38, which: 38 })],
    ['ArrowDown', (f) => f.input.trigger('keydown', { key: 'ArrowDown', keyCode: 40, which: 40 })],
    ['▲', (f) => f.wrapper.find('.ant-input-number-handler-up').trigger('mousedown')],
    ['▼', (f) => f.wrapper.find('.ant-input-number-handler-down').trigger('mousedown')],
  ];

  it('on a refused text leaves the text as it is, refused, and passes on no number', async () => {
    for (const text of ['1,200', '1e3', '7.5元', '０.５.５']) {
      for (const [name, step] of steps) {
        const field = mountField({ bounds: price }, 3);
        await flushPromises();
        await field.replace(text);
        const changes = field.changes.length;
        await step(field);
        await flushPromises();
        await field.leave();
        expect([field.shown(), field.value.value, field.changes.length, field.refusal() !== ''], `"${text}", ${name}`).toEqual([text, Number.NaN, changes, true]);
        field.unmount();
      }
    }
  });

  it('on a number steps from that number, as the kit does', async () => {
    for (const [[name, step], after] of steps.map((s, i): [(typeof steps)[number], number] => [s, [4, 2, 4, 2][i]])) {
      const field = mountField({ bounds: total }, 3);
      await flushPromises();
      await field.input.trigger('focus');
      await step(field);
      await flushPromises();
      expect([field.shown(), field.value.value], name).toEqual([String(after), after]);
      field.unmount();
    }
  });
});

describe('a field that stands for a number when empty', () => {
  it('takes that number once it is left empty, shows it, and passes a number typed as it is', async () => {
    // [start, typed after emptying, shown and held when left]
    const cases: Array<[number, string, string, number]> = [
      [12.5, '', '0.00', 0],
      [12.5, '3', '3.00', 3],
      [12.5, 'x', 'x', Number.NaN], // a text that is no number is refused, not emptied
    ];
    for (const [start, typed, shown, held] of cases) {
      const field = mountField({ bounds: price, emptyValue: 0 }, start);
      await flushPromises();
      await field.empty();
      await field.typeAfter(typed);
      await field.leave();
      expect([field.shown(), field.value.value], `${start} emptied, "${typed}"`).toEqual([shown, held]);
      field.unmount();
    }
  });
});

describe('the text of a number field', () => {
  it('reads as a number only whole, within the bounds and held exactly', () => {
    const cases: Array<[string, Omit<NumberBounds, 'label'>, number | null]> = [
      ['', price, null],
      ['  ', price, null],
      ['7.5', price, 7.5],
      [' 7.5 ', price, 7.5],
      ['7.', price, 7],
      ['.5', price, 0.5],
      ['0.007.5', price, Number.NaN],
      ['1..2', price, Number.NaN],
      ['12a', price, Number.NaN],
      ['1e3', price, Number.NaN],
      ['7.5 元', price, Number.NaN],
      ['¥7.5', price, Number.NaN],
      ['1,200', price, Number.NaN],
      ['-3', price, Number.NaN],
      ['-3', amount, -3],
      ['3-', amount, Number.NaN],
      ['-', amount, Number.NaN],
      ['.', amount, Number.NaN],
      ['3650', days, 3650],
      ['3651', days, Number.NaN],
      ['0', days, Number.NaN],
      ['2.5', days, Number.NaN],
      ['2.0', days, 2],
      // Full-width digits, point and minus (and the ideographic full stop) stand for the half-width ones.
      ['７.５', price, 7.5],
      ['－３', amount, -3],
      ['．５', price, 0.5],
      ['７。５', price, 7.5],
      ['　１２　', days, 12],
      ['７.５元', price, Number.NaN],
      ['－３', price, Number.NaN],
      // Every field has a largest number, and takes no more digits than a number holds exactly.
      ['9999999999999.99', price, 9999999999999.99],
      ['10000000000000', price, Number.NaN],
      ['-9999999999999.99', amount, -9999999999999.99],
      ['-10000000000000', amount, Number.NaN],
      ['9007199254740991', total, 9007199254740991],
      ['9007199254740991.000', total, 9007199254740991],
      ['9007199254740992', total, Number.NaN],
      ['99999999999999999999', total, Number.NaN],
      ['100000000000000000000', total, Number.NaN],
      ['12.0000000000000001', total, Number.NaN],
      ['0.1234567890123456', price, Number.NaN],
      ['0.123456789012345', price, 0.123456789012345],
      ['0.000000000000000000000000001', price, 1e-27],
      ['1234567.8', price, 1234567.8],
    ];
    expect(cases.map(([text, bounds]) => numberOfText(text, bounds))).toEqual(cases.map(([, , n]) => n));
  });
});

describe('the refusal of a text', () => {
  it('says what the field wants, which characters no number has, or that it takes no more digits than a number holds', () => {
    const wantsPrice = '最低价须为 0 到 9999999999999.99 之间的数';
    const wantsTotal = '销售总量须为 0 到 9007199254740991 之间的整数';
    const cases: Array<[string, NumberBounds, string | null]> = [
      ['７.５', price, null],
      ['12a', price, `${wantsPrice}，不能含“a”`],
      ['7.5元', price, `${wantsPrice}，不能含“元”`],
      ['７.５元', price, `${wantsPrice}，不能含“元”`],
      ['7.5 元', price, `${wantsPrice}，不能含空格、“元”`],
      ['¥7.5', price, `${wantsPrice}，不能含“¥”`],
      ['1,200', price, `${wantsPrice}，不能含“,”`],
      ['1，200', price, `${wantsPrice}，不能含“，”`],
      ['1e3', price, `${wantsPrice}，不能含“e”`],
      ['+5', price, `${wantsPrice}，不能含“+”`],
      ['1e3e', price, `${wantsPrice}，不能含“e”`],
      ['1..2', price, wantsPrice],
      ['0.007.5', price, wantsPrice],
      ['-', price, wantsPrice],
      ['-3', price, wantsPrice],
      ['10000000000000', price, wantsPrice],
      ['0.1234567890123456', price, `${wantsPrice}，至多 15 位有效数字`],
      ['99999999999999999999', total, wantsTotal],
      ['12.0000000000000001', total, `${wantsTotal}，至多 15 位有效数字`],
      ['2.5', total, wantsTotal],
      ['-3', amount, null],
      ['', total, null],
      ['', days, '请输入保留天数（1 到 3650 之间的整数）'],
      ['0', { label: '开通天数', min: 1, decimals: 0, message: '开通天数必须大于 0' }, '开通天数必须大于 0'],
      ['1天', { label: '开通天数', min: 1, decimals: 0, message: '开通天数必须大于 0' }, '开通天数须为 1 到 9007199254740991 之间的整数，不能含“天”'],
    ];
    expect(cases.map(([text, bounds]) => numberTextProblem(text, bounds))).toEqual(cases.map(([, , problem]) => problem));
  });

  it('is shown under a field outside a form while the text stays refused', async () => {
    for (const [text, problem] of [
      ['7.5元', '最低价须为 0 到 9999999999999.99 之间的数，不能含“元”'],
      ['0.1234567890123456', '最低价须为 0 到 9999999999999.99 之间的数，至多 15 位有效数字'],
    ]) {
      const field = mountField({ bounds: price }, 0);
      await flushPromises();
      await field.replace(text);
      await field.leave();
      expect([field.shown(), field.refusal()], text).toEqual([text, problem]);
      field.unmount();
    }
  });
});

describe('number rules', () => {
  it('refuse an empty field and a number outside the bounds, with the bounds in the text', () => {
    const atLeast = atLeastOne;
    const own: NumberBounds = { label: '开通天数', min: 1, decimals: 0, message: '开通天数必须大于 0' };
    const cases: Array<[unknown, NumberBounds, string | null]> = [
      [null, days, '请输入保留天数（1 到 3650 之间的整数）'],
      [undefined, days, '请输入保留天数（1 到 3650 之间的整数）'],
      ['', days, '请输入保留天数（1 到 3650 之间的整数）'],
      [0, days, '保留天数须为 1 到 3650 之间的整数'],
      [3651, days, '保留天数须为 1 到 3650 之间的整数'],
      [2.5, days, '保留天数须为 1 到 3650 之间的整数'],
      [Number.NaN, days, '保留天数须为 1 到 3650 之间的整数'],
      [1, days, null],
      [3650, days, null],
      ['90', days, null],
      [null, atLeast, '请输入会员天数（1 到 9007199254740991 之间的整数）'],
      [100000, atLeast, null],
      [2 ** 53, atLeast, '会员天数须为 1 到 9007199254740991 之间的整数'],
      [-0.01, price, '最低价须为 0 到 9999999999999.99 之间的数'],
      [0.5, price, null],
      [1e13, price, '最低价须为 0 到 9999999999999.99 之间的数'],
      [null, own, '开通天数必须大于 0'],
      [0, own, '开通天数必须大于 0'],
      [2 ** 53, own, '开通天数须为 1 到 9007199254740991 之间的整数'],
      [Number.NaN, own, '开通天数须为 1 到 9007199254740991 之间的整数'],
      [Number.NaN, atLeast, '会员天数须为 1 到 9007199254740991 之间的整数'],
      [Number.NaN, price, '最低价须为 0 到 9999999999999.99 之间的数'],
      [null, amount, null],
      [-12.5, amount, null],
      [Number.NaN, amount, '实收金额须为 -9999999999999.99 到 9999999999999.99 之间的数'],
      [null, total, null],
      [Number.NaN, total, '销售总量须为 0 到 9007199254740991 之间的整数'],
    ];
    expect(cases.map(([value, bounds]) => numberProblem(value, bounds))).toEqual(cases.map(([, , problem]) => problem));
  });

  it('in a form: an emptied field and a text that is no number show their refusal under the field, and the form accepts only once a number is typed', async () => {
    const model = reactive({ days: 90 as number | null });
    const form = ref<FormInstance>();
    const field = numberField(days);
    const Page = defineComponent({
      setup: () => () =>
        h(Form, { ref: form, model }, () =>
          h(FormItem, { name: 'days', rules: field.rules }, () =>
            h(NumberInput, { value: model.days, 'onUpdate:value': (v: number | null) => (model.days = v), bounds: field.bounds }),
          ),
        ),
    });
    const wrapper = mount(Page, { global: { plugins: [Antd] }, attachTo: document.body });
    const input = wrapper.find('input');
    const refusal = () => wrapper.findAll('.ant-form-item-explain-error').map((e) => e.text()).join('');
    (input.element as HTMLInputElement).value = '';
    await input.trigger('input');
    await vi.waitFor(() => expect(refusal()).toBe('请输入保留天数（1 到 3650 之间的整数）'));
    expect(await fieldsAccepted(form.value)).toBe(false);
    expect(model.days).toBeNull();
    const refusals: Array<[string, string]> = [
      ['3o', '保留天数须为 1 到 3650 之间的整数，不能含“o”'],
      ['30.5', '保留天数须为 1 到 3650 之间的整数'],
      ['3651', '保留天数须为 1 到 3650 之间的整数'],
      ['３０天', '保留天数须为 1 到 3650 之间的整数，不能含“天”'],
    ];
    // One refused text after the other, each named as it is typed and once the field is left.
    for (const [text, message] of refusals) {
      (input.element as HTMLInputElement).value = text;
      await input.trigger('input');
      await vi.waitFor(() => expect(refusal(), text).toBe(message));
      await input.trigger('blur');
      await vi.waitFor(() => expect(refusal(), text).toBe(message));
      expect(await fieldsAccepted(form.value), text).toBe(false);
      expect([model.days, (input.element as HTMLInputElement).value], text).toEqual([Number.NaN, text]);
    }
    (input.element as HTMLInputElement).value = '３０';
    await input.trigger('input');
    expect(await fieldsAccepted(form.value)).toBe(true);
    await vi.waitFor(() => expect(refusal()).toBe(''));
    expect(model.days).toBe(30);
    expect(await fieldsAccepted(undefined)).toBe(false);
    wrapper.unmount();
  });
});
