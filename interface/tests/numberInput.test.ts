import { describe, expect, it, vi } from 'vitest';
import { defineComponent, h, reactive, ref } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';
import Antd, { Form, FormItem, type FormInstance } from 'ant-design-vue';
import NumberInput from '../frame/NumberInput.vue';
import { fieldsAccepted, numberOfText, numberProblem, numberRule, type NumberBounds } from '../frame/numberRules';

/** A page holding one number field (v-model) that Enter searches with. */
function mountField(props: Record<string, unknown>, start: number | null) {
  const value = ref<number | null>(start);
  const searchedWith: Array<number | null> = [];
  const Page = defineComponent({
    setup: () => () =>
      h(NumberInput, {
        ...props,
        value: value.value,
        'onUpdate:value': (v: number | null) => (value.value = v),
        onPressEnter: () => searchedWith.push(value.value),
      }),
  });
  const wrapper = mount(Page, { global: { plugins: [Antd] }, attachTo: document.body });
  const input = wrapper.find('input');
  return {
    value,
    searchedWith,
    shown: () => (input.element as HTMLInputElement).value,
    /** Typing, one character after the other, after what the field shows. */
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
    const cases: Array<[Record<string, unknown>, number, string, string, number]> = [
      [{ min: 0, precision: 2 }, 0, '7.5', '0.007.5', Number.NaN], // the typing read 0.007 last
      [{ min: 0, precision: 2 }, 0, '12.5', '0.0012.5', Number.NaN], // 0.0012
      [{ min: 1, precision: 0 }, 5, '.5.5', '5.5.5', Number.NaN], // 5.5
      [{ min: 0, precision: 2 }, 3, '-', '3.00-', Number.NaN],
      [{ min: 0, precision: 2 }, 3, '=1..2', '1..2', Number.NaN],
      [{ min: 0, precision: 0 }, 3, '=12a', '12a', Number.NaN],
      [{ min: 0, precision: 2 }, 3, '=7.5 元', '7.5 元', Number.NaN],
      [{ min: 0, precision: 2 }, 3, '=-3', '-3', Number.NaN], // not put back to 0
      [{ min: 1, max: 65535, precision: 0 }, 3306, '=70000', '70000', Number.NaN], // not put back to 65535
      [{ min: 1, precision: 0 }, 30, '=2.5', '2.5', Number.NaN], // whole numbers only: not 3
      // A number typed is held, rounded to the field's precision once it is left, as before.
      [{ min: 0, precision: 2 }, 8, '5', '8.01', 8.01], // "8.005"
      [{ precision: 2 }, 8, '=-3', '-3.00', -3], // no bounds: a negative amount
      [{ min: 0, precision: 2 }, 0, '= 7.5 ', '7.50', 7.5], // blanks around a number do not count
    ];
    for (const [props, start, typed, shown, held] of cases) {
      const field = mountField(props, start);
      await flushPromises();
      if (typed.startsWith('=')) await field.replace(typed.slice(1));
      else await field.typeAfter(typed);
      await field.leave();
      expect([field.shown(), field.value.value], `${start} + "${typed}"`).toEqual([shown, held]);
      field.unmount();
    }
  });

  it('Enter with a refused text gives the page no number to search with; the text mended, the number typed', async () => {
    const field = mountField({ min: 0, precision: 2 }, 0);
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
      const field = mountField({ min: 0, precision: 2 }, 4);
      await flushPromises();
      if (before) await field.replace(before);
      await field.empty();
      await field.leave();
      expect([field.shown(), field.value.value], `"${before}" emptied`).toEqual(['', null]);
      field.unmount();
    }
  });

  it('a value the page sets replaces a refused text', async () => {
    const field = mountField({ min: 0, precision: 2 }, 4);
    await flushPromises();
    await field.replace('4..5');
    await field.leave();
    field.value.value = 6;
    await flushPromises();
    expect(field.shown()).toBe('6.00');
    field.unmount();
  });

  it('with its label, it shows the refusal of a text under itself, and only while the text is refused', async () => {
    const field = mountField({ min: 0, precision: 0, label: '销售总量' }, 0);
    await flushPromises();
    expect(field.refusal()).toBe('');
    await field.typeAfter('12.5');
    await field.leave();
    expect([field.shown(), field.refusal()]).toEqual(['012.5', '销售总量须为不小于 0 的整数']);
    await field.replace('120');
    await field.leave();
    expect([field.shown(), field.value.value, field.refusal()]).toEqual(['120', 120, '']);
    field.unmount();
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
      const field = mountField({ min: 0, precision: 2, emptyValue: 0 }, start);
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
  it('reads as a number only whole, and within the bounds', () => {
    const price = { min: 0 };
    const days = { min: 1, max: 3650, integer: true };
    const cases: Array<[string, object, number | null]> = [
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
      ['-3', {}, -3],
      ['3-', {}, Number.NaN],
      ['-', {}, Number.NaN],
      ['.', {}, Number.NaN],
      ['3650', days, 3650],
      ['3651', days, Number.NaN],
      ['0', days, Number.NaN],
      ['2.5', days, Number.NaN],
      ['2.0', days, 2],
    ];
    expect(cases.map(([text, bounds]) => numberOfText(text, bounds))).toEqual(cases.map(([, , n]) => n));
  });
});

describe('number rules', () => {
  it('refuse an empty field and a number outside the bounds, with the bounds in the text', () => {
    const days: NumberBounds = { label: '保留天数', min: 1, max: 3650, integer: true };
    const atLeast: NumberBounds = { label: '会员天数', min: 1, integer: true };
    const price: NumberBounds = { label: '价格', min: 0 };
    const own: NumberBounds = { label: '开通天数', min: 1, integer: true, message: '开通天数必须大于 0' };
    const amount: NumberBounds = { label: '实收金额', optional: true };
    const total: NumberBounds = { label: '销售总量', min: 0, integer: true, optional: true };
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
      [null, atLeast, '请输入会员天数（不小于 1 的整数）'],
      [100000, atLeast, null],
      [-0.01, price, '价格须为不小于 0 的数'],
      [0.5, price, null],
      [null, own, '开通天数必须大于 0'],
      [0, own, '开通天数必须大于 0'],
      [Number.NaN, own, '开通天数必须大于 0'],
      [Number.NaN, atLeast, '会员天数须为不小于 1 的整数'],
      [Number.NaN, price, '价格须为不小于 0 的数'],
      [null, amount, null],
      [-12.5, amount, null],
      [Number.NaN, amount, '实收金额须为数字'],
      [null, total, null],
      [Number.NaN, total, '销售总量须为不小于 0 的整数'],
    ];
    expect(cases.map(([value, bounds]) => numberProblem(value, bounds))).toEqual(cases.map(([, , problem]) => problem));
  });

  it('in a form: an emptied field and a text that is no number show their refusal under the field, and the form accepts only once a number is typed', async () => {
    const model = reactive({ days: 90 as number | null });
    const form = ref<FormInstance>();
    const Page = defineComponent({
      setup: () => () =>
        h(Form, { ref: form, model }, () =>
          h(FormItem, { name: 'days', rules: numberRule({ label: '保留天数', min: 1, max: 3650, integer: true }) }, () =>
            h(NumberInput, { value: model.days, 'onUpdate:value': (v: number | null) => (model.days = v), min: 1, max: 3650, precision: 0 }),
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
    for (const text of ['3o', '30.5', '3651']) {
      (input.element as HTMLInputElement).value = text;
      await input.trigger('input');
      await input.trigger('blur');
      await vi.waitFor(() => expect(refusal(), text).toBe('保留天数须为 1 到 3650 之间的整数'));
      expect(await fieldsAccepted(form.value), text).toBe(false);
      expect([model.days, (input.element as HTMLInputElement).value], text).toEqual([Number.NaN, text]);
    }
    (input.element as HTMLInputElement).value = '30';
    await input.trigger('input');
    expect(await fieldsAccepted(form.value)).toBe(true);
    await vi.waitFor(() => expect(refusal()).toBe(''));
    expect(model.days).toBe(30);
    expect(await fieldsAccepted(undefined)).toBe(false);
    wrapper.unmount();
  });
});
