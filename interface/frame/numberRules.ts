// What a number field accepts, said once for the form's message under the field, for the field's
// own reading of its text and for the check before anything is sent. An emptied field
// (NumberInput) holds no number: it is refused with the field's bounds, never read as 0, as null
// or as the last number it held. A text that is no number, or a number outside the bounds, is held
// as NaN and refused with the same bounds: never as a number read from a part of it.
import type { FormInstance, Rule } from 'ant-design-vue/es/form';

export interface NumberBounds {
  /** The field's name in the messages ("会员天数"). */
  label: string;
  min?: number;
  max?: number;
  /** Whole numbers only. */
  integer?: boolean;
  /** An empty field is accepted (the page says what it stands for). */
  optional?: boolean;
  /** The page's own text for a missing or refused number, where it has one. */
  message?: string;
}

/** The numbers the field accepts: "1 到 3650 之间的整数", "不小于 1 的整数", "不小于 0 的数", "数字". */
function accepted({ min, max, integer }: Omit<NumberBounds, 'label'>): string {
  const kind = integer ? '整数' : '数';
  if (min !== undefined && max !== undefined) return `${min} 到 ${max} 之间的${kind}`;
  if (min !== undefined) return `不小于 ${min} 的${kind}`;
  if (max !== undefined) return `不大于 ${max} 的${kind}`;
  return integer ? '整数' : '数字';
}

/** Whether n is a number the bounds accept. */
function withinBounds(n: number, { min, max, integer }: Omit<NumberBounds, 'label'>): boolean {
  return Number.isFinite(n) && (min === undefined || n >= min) && (max === undefined || n <= max) && (!integer || Number.isInteger(n));
}

/** Why the field's value is refused ("请输入会员天数（不小于 1 的整数）"), or null for a number it accepts. */
export function numberProblem(value: unknown, bounds: NumberBounds): string | null {
  const { label, message, optional } = bounds;
  if (value === null || value === undefined || value === '') return optional ? null : (message ?? `请输入${label}（${accepted(bounds)}）`);
  if (withinBounds(typeof value === 'number' ? value : Number(value), bounds)) return null;
  // "保留天数须为 1 到 3650 之间的整数", "会员天数须为不小于 1 的整数", "实收金额须为数字"
  const range = accepted(bounds);
  return message ?? `${label}须为${/^\d/.test(range) ? ' ' : ''}${range}`;
}

/** A number as it is written in a field: digits with at most one point, a minus sign before them. */
const PLAIN_NUMBER = /^-?(\d+(\.\d*)?|\.\d+)$/;

/**
 * What a field's text holds: null when it is empty (blanks around it do not count), the number it
 * reads as when it is one within the bounds, else NaN: "0.007.5", "1..2", "12a", "7.5 元", "-3"
 * where negatives are refused, "2.5" where whole numbers are asked for.
 */
export function numberOfText(text: string, bounds: Omit<NumberBounds, 'label'>): number | null {
  const written = text.trim();
  if (written === '') return null;
  if (!PLAIN_NUMBER.test(written)) return Number.NaN;
  const n = Number(written);
  return withinBounds(n, bounds) ? n : Number.NaN;
}

/** The form item's rule: checked as the field changes and when it is left, shown under the field. */
export function numberRule(bounds: NumberBounds): Rule[] {
  return [
    {
      trigger: ['change', 'blur'],
      validator: (_rule: unknown, value: unknown) => {
        const problem = numberProblem(value, bounds);
        return problem ? Promise.reject(problem) : Promise.resolve();
      },
    },
  ];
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
