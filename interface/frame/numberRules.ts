// What a number field that must hold a number accepts, said once for the form's message under the
// field and for the check before anything is sent. An emptied field (NumberInput) holds no number:
// it is refused with the field's bounds, never read as 0, as null or as the last number it held.
import type { FormInstance, Rule } from 'ant-design-vue/es/form';

export interface NumberBounds {
  /** The field's name in the messages ("会员天数"). */
  label: string;
  min: number;
  max?: number;
  /** Whole numbers only. */
  integer?: boolean;
  /** The page's own text for a missing or refused number, where it has one. */
  message?: string;
}

/** The numbers the field accepts: "1 到 3650 之间的整数", "不小于 1 的整数", "不小于 0 的数". */
function accepted({ min, max, integer }: NumberBounds): string {
  const kind = integer ? '整数' : '数';
  return max === undefined ? `不小于 ${min} 的${kind}` : `${min} 到 ${max} 之间的${kind}`;
}

/** Why the field's value is refused ("请输入会员天数（不小于 1 的整数）"), or null for a number it accepts. */
export function numberProblem(value: unknown, bounds: NumberBounds): string | null {
  const { label, min, max, integer, message } = bounds;
  if (value === null || value === undefined || value === '') return message ?? `请输入${label}（${accepted(bounds)}）`;
  const n = typeof value === 'number' ? value : Number(value);
  if (Number.isFinite(n) && n >= min && (max === undefined || n <= max) && (!integer || Number.isInteger(n))) return null;
  // "保留天数须为 1 到 3650 之间的整数", "会员天数须为不小于 1 的整数"
  return message ?? `${label}须为${max === undefined ? '' : ' '}${accepted(bounds)}`;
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
