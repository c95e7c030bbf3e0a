// Texts and amounts of offline invoicing: white space, cents and their two-decimal text.

/** Removes every white-space character (Unicode spaces, U+3000, U+FEFF, tabs, line breaks). */
export function removeWhiteSpace(text: string): string {
  return text.replace(/\s+/g, '');
}

/** Tax numbers as sent to the server: no white space, upper case. */
export function normaliseTaxNo(text: string): string {
  return removeWhiteSpace(text).toUpperCase();
}

/**
 * Whole cents of an amount: (value + 2^-52) × 100 to the nearest integer, halves upwards, so that
 * 1.005 gives 101 like the spreadsheet shows it. Not a finite number: no cents.
 */
export function centsOf(value: unknown): number | undefined {
  if (value === null || value === undefined) return undefined;
  if (typeof value === 'string' && value.trim() === '') return undefined;
  const n = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(n)) return undefined;
  const cents = Math.round((n + Number.EPSILON) * 100);
  return cents === 0 ? 0 : cents;
}

/** Cents written with exactly two decimals and a leading "-" when negative (123450 -> "1234.50"). */
export function formatCents(cents: number): string {
  const abs = Math.abs(cents);
  const whole = Math.floor(abs / 100);
  const rest = String(abs % 100).padStart(2, '0');
  return `${cents < 0 ? '-' : ''}${whole}.${rest}`;
}

/** An amount from the server with two decimals; "0.00" when missing or not a number. */
export function formatAmount(value: unknown): string {
  const cents = centsOf(value);
  return formatCents(cents ?? 0);
}
