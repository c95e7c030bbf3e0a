// Small shared helpers: grouping, short date-time stamps, the text form of an error, the text of a
// field trimmed as it is typed.

/** Cuts a list into consecutive groups of `size` (the ERP pages submit records ten at a time). */
export function chunkArray<T>(list: readonly T[], size = 10): T[][] {
  if (!(size > 0)) return [];
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Local time as "MM-DD HH:mm:ss" (now when no value is given). */
export function formatShortDateTime(value?: string | number | Date): string {
  const d = value === undefined ? new Date() : new Date(value);
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** The text form of an error as notifications show it: "Error: message" for an Error. */
export function errorText(error: unknown): string {
  return String(error);
}

/** The message of an error (its text form for anything that is not an Error). */
export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * The text of the text field an input event (or the kit's change event) comes from, trimmed of the
 * blanks typed at its ends: on screen too, where a trimmed value equal to the one before would
 * leave them shown.
 */
export function trimmedText(event: Event): string {
  const input = event.target as HTMLInputElement;
  const text = input.value.trim();
  if (input.value !== text) input.value = text;
  return text;
}
