import { describe, expect, it } from 'vitest';
import { defineComponent, h, ref } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';
import Antd from 'ant-design-vue';
import NumberInput from '../frame/NumberInput.vue';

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
