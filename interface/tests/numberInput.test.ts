import { describe, expect, it, vi } from 'vitest';
import { defineComponent, h, reactive, ref } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';
import Antd, { Form, FormItem, type FormInstance } from 'ant-design-vue';
import NumberInput from '../frame/NumberInput.vue';
import { fieldsAccepted, numberProblem, numberRule, type NumberBounds } from '../frame/numberRules';

/** A page holding one number field (v-model) that Enter searches with. */
function mountField(props: Record<string, unknown>, start: number | null) {
  const value = ref<number | string | null>(start);
  const searchedWith: Array<number | string | null> = [];
  const Page = defineComponent({
    setup: () => () =>
      h(NumberInput, {
        ...props,
        value: value.value,
        'onUpdate:value': (v: number | string | null) => (value.value = v),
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
  it('uses the number it shows when left with a text that is no number, and shows the number it uses', async () => {
    // [field, start, typed after what it shows, shown and used when left]
    const cases: Array<[Record<string, unknown>, number, string, string, number | null]> = [
      [{ min: 0, precision: 2 }, 0, '12.5', '0.00', 0], // "0.0012.5": the typing read 0.0012 last
      [{ min: 0, precision: 2 }, 0, '1.5', '0.00', 0], // "0.001.5": 0.001
      [{ min: 1, precision: 0 }, 5, '.5.5', '6', 6], // "5.5.5": 5.5
      [{ min: 0, precision: 2 }, 3, '-', '3.00', 3], // "3.00-": nothing read
      // A number typed is rounded and passed on, as before.
      [{ min: 0, precision: 2 }, 8, '5', '8.01', 8.01], // "8.005"
    ];
    for (const [props, start, typed, shown, used] of cases) {
      const field = mountField(props, start);
      await flushPromises();
      await field.typeAfter(typed);
      await field.leave();
      expect([field.shown(), field.value.value], `${start} + "${typed}"`).toEqual([shown, used]);
      field.unmount();
    }
  });

  it('Enter in the field passes the number shown before the page searches with it', async () => {
    const field = mountField({ min: 0, precision: 2 }, 0);
    await flushPromises();
    expect(field.shown()).toBe('0.00');
    await field.typeAfter('12.5');
    await field.enter();
    expect(field.shown()).toBe('0.00');
    expect(field.searchedWith).toEqual([0]);
    field.unmount();
  });

  it('an emptied field holds no number', async () => {
    const field = mountField({ min: 0, precision: 2 }, 4);
    await flushPromises();
    await field.empty();
    await field.leave();
    expect([field.shown(), field.value.value]).toEqual(['', null]);
    field.unmount();
  });
});

describe('a field that stands for a number when empty', () => {
  it('takes that number once it is left empty, shows it, and passes a number typed as it is', async () => {
    // [start, typed after emptying, shown and held when left]
    const cases: Array<[number, string, string, number]> = [
      [12.5, '', '0.00', 0],
      [12.5, '3', '3.00', 3],
      [12.5, 'x', '0.00', 0], // a text that is no number in an emptied field: empty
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

describe('number rules', () => {
  it('refuse an empty field and a number outside the bounds, with the bounds in the text', () => {
    const days: NumberBounds = { label: '保留天数', min: 1, max: 3650, integer: true };
    const atLeast: NumberBounds = { label: '会员天数', min: 1, integer: true };
    const price: NumberBounds = { label: '价格', min: 0 };
    const own: NumberBounds = { label: '开通天数', min: 1, integer: true, message: '开通天数必须大于 0' };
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
    ];
    expect(cases.map(([value, bounds]) => numberProblem(value, bounds))).toEqual(cases.map(([, , problem]) => problem));
  });

  it('in a form: an emptied field shows its refusal under itself, and the form accepts only once a number is typed', async () => {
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
    (input.element as HTMLInputElement).value = '30';
    await input.trigger('input');
    expect(await fieldsAccepted(form.value)).toBe(true);
    await vi.waitFor(() => expect(refusal()).toBe(''));
    expect(model.days).toBe(30);
    expect(await fieldsAccepted(undefined)).toBe(false);
    wrapper.unmount();
  });
});
