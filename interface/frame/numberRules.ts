// What a number field accepts, said once for the form's message under the field, for the field's
// own reading of its text and for the check before anything is sent. An emptied field
// (NumberInput) holds no number: it is refused with the field's bounds, never read as 0, as null
// or as the last number it held. A text that is no number, or a number outside the bounds, is held
// as NaN and refused with the same bounds: never as a number read from a part of it.
//
// Every field has both bounds: where a page names none, a field holds the numbers it can hold
// exactly, whole numbers up to 2^53 − 1 and, with decimals, 15 significant digits (9999999999999.99
// with two). A text of more than 15 significant digits is refused (the number it would be read as
// is not the one typed), unless it is a whole number up to 2^53 − 1.
//
// A field reads full-width digits, points and minus signs as the ones they stand for ("７.５" as
// 7.5), as a Chinese input method types them.
import type { FormInstance, Rule } from 'ant-design-vue/es/form';

export interface NumberBounds {
  /** The field's name in the messages ("会员天数"). */
  label: string;
  /** The least number accepted: the negative of the largest unless given. */
  min?: number;
  /** The largest number accepted: the largest the field holds exactly unless given. */
  max?: number;
  /** The decimals the field keeps: 0 for whole numbers. */
  decimals: number;
  /** An empty field is accepted (the page says what it stands for). */
  optional?: boolean;
  /** The page's own text for a missing number or one below the least, where it has one. */
  message?: string;
}

/** The significant digits a number of a field may have (what a double holds exactly). */
const MOST_DIGITS = 15;

/** The largest number the field accepts. */
function largest({ max, decimals }: Pick<NumberBounds, 'max' | 'decimals'>): number {
  if (max !== undefined) return max;
  if (decimals === 0) return Number.MAX_SAFE_INTEGER;
  return Number(`${'9'.repeat(MOST_DIGITS - decimals)}.${'9'.repeat(decimals)}`);
}

/** The least number the field accepts. */
function least(bounds: Pick<NumberBounds, 'min' | 'max' | 'decimals'>): number {
  return bounds.min ?? -largest(bounds);
}

/** The numbers the field accepts: "1 到 3650 之间的整数", "0 到 9999999999999.99 之间的数". */
function accepted(bounds: NumberBounds): string {
  return `${least(bounds)} 到 ${largest(bounds)} 之间的${bounds.decimals === 0 ? '整数' : '数'}`;
}

/** Whether n is a number the bounds accept. */
function withinBounds(n: number, bounds: Omit<NumberBounds, 'label'>): boolean {
  return Number.isFinite(n) && n >= least(bounds) && n <= largest(bounds) && (bounds.decimals !== 0 || Number.isInteger(n));
}

/** "保留天数须为 1 到 3650 之间的整数": what the field wants, for anything it refuses. */
const wanted = (bounds: NumberBounds) => `${bounds.label}须为 ${accepted(bounds)}`;

/** Why the field's value is refused ("请输入会员天数（1 到 9007199254740991 之间的整数）"), or null for a number it accepts. */
export function numberProblem(value: unknown, bounds: NumberBounds): string | null {
  const { label, message, optional } = bounds;
  if (value === null || value === undefined || value === '') return optional ? null : (message ?? `请输入${label}（${accepted(bounds)}）`);
  const n = typeof value === 'number' ? value : Number(value);
  if (withinBounds(n, bounds)) return null;
  if (message !== undefined && n < least(bounds)) return message;
  return wanted(bounds);
}

/** Full-width digits, points and minus signs (and the ideographic full stop), as the half-width ones they stand for. */
export function halfWidth(text: string): string {
  return text.replace(/[０-９．。－]/g, (c) => (c === '．' || c === '。' ? '.' : c === '－' ? '-' : String.fromCharCode(c.charCodeAt(0) - 0xfee0)));
}

/** A number as it is written in a field: digits with at most one point, a minus sign before them. */
const PLAIN_NUMBER = /^-?(\d+(\.\d*)?|\.\d+)$/;

/** The characters a number of a field is written with (blanks at either end aside). */
const NUMBER_CHARACTER = /[0-9.-]/;

/** Whether a plain number's text is a number a field holds exactly: 15 significant digits, or a whole number up to 2^53 − 1. */
function heldExactly(written: string, n: number): boolean {
  const [whole, fraction = ''] = written.replace('-', '').split('.');
  const digits = `${whole}${fraction}`.replace(/^0+/, '').replace(/0+$/, '');
  return digits.length <= MOST_DIGITS || (!/[1-9]/.test(fraction) && Number.isSafeInteger(n));
}

/**
 * What a field's text holds: null when it is empty (blanks around it do not count), the number it
 * reads as when it is one within the bounds and held exactly, else NaN: "0.007.5", "1..2", "12a",
 * "7.5 元", "-3" where negatives are refused, "2.5" where whole numbers are asked for,
 * "99999999999999999999".
 */
export function numberOfText(text: string, bounds: Omit<NumberBounds, 'label'>): number | null {
  const written = halfWidth(text.trim());
  if (written === '') return null;
  if (!PLAIN_NUMBER.test(written)) return Number.NaN;
  const n = Number(written);
  return heldExactly(written, n) && withinBounds(n, bounds) ? n : Number.NaN;
}

/** The characters of a text that no number has, each once, in the order typed: "“元”", "空格、“元”". */
function foreignCharacters(written: string): string {
  const foreign = [...new Set(written)].filter((c) => !NUMBER_CHARACTER.test(c));
  return foreign.map((c) => (/\s/.test(c) ? '空格' : `“${c}”`)).join('、');
}

/**
 * Why a field's text is refused, or null for a text it accepts: what the field wants, and the
 * characters no number has ("最低价须为 0 到 9999999999999.99 之间的数，不能含“元”"), or the digits
 * it cannot hold exactly ("…，至多 15 位有效数字").
 */
export function numberTextProblem(text: string, bounds: NumberBounds): string | null {
  const n = numberOfText(text, bounds);
  if (n === null) return numberProblem(null, bounds);
  if (!Number.isNaN(n)) return null;
  const written = halfWidth(text.trim());
  const foreign = foreignCharacters(written);
  if (foreign !== '') return `${wanted(bounds)}，不能含${foreign}`;
  if (!PLAIN_NUMBER.test(written)) return wanted(bounds);
  const typed = Number(written);
  if (!heldExactly(written, typed) && withinBounds(typed, bounds)) return `${wanted(bounds)}，至多 ${MOST_DIGITS} 位有效数字`;
  return numberProblem(typed, bounds);
}

/** The text each field of a form holds refused, by its bounds (one field per bounds object: numberField). */
const refusedTexts = new WeakMap<NumberBounds, string>();

/** The field of the bounds holds this refused text, or (null) none: its form rule names what is wrong with it. */
export function holdRefusedText(bounds: NumberBounds, text: string | null): void {
  if (text === null) refusedTexts.delete(bounds);
  else refusedTexts.set(bounds, text);
}

/**
 * The form item's rule: checked as the field changes and when it is left, shown under the field.
 * A refused text (NaN) is named with what is wrong with it.
 */
export function numberRule(bounds: NumberBounds): Rule[] {
  return [
    {
      trigger: ['change', 'blur'],
      validator: (_rule: unknown, value: unknown) => {
        const text = refusedTexts.get(bounds);
        const problem = Number.isNaN(value) && text !== undefined ? numberTextProblem(text, bounds) : numberProblem(value, bounds);
        return problem ? Promise.reject(problem) : Promise.resolve();
      },
    },
  ];
}

/**
 * A number field of a form, made for that one field (its refused text is its own): the bounds for
 * its NumberInput and the rule of its form item.
 */
export function numberField(bounds: NumberBounds): { bounds: NumberBounds; rules: Rule[] } {
  const own = { ...bounds };
  return { bounds: own, rules: numberRule(own) };
}

/**
 * Checks the form's fields (those named, else all) and shows what they refuse under each; true
 * when nothing is refused (never without the form: its fields are what is checked).
 */
export async function fieldsAccepted(form: FormInstance | null | undefined, names?: string[]): Promise<boolean> {
  if (!form) return false;
  try {
    await form.validateFields(names);
    return true;
  } catch {
    return false;
  }
}
