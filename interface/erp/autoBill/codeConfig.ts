// The product codes of 编码配置 as the user types them.

/** The codes of a text: split at "," and "，", trimmed, without empty pieces and repeats (first kept). */
export function parseProductCodes(text: string): string[] {
  const out: string[] = [];
  for (const piece of String(text ?? '').split(/[,，]/)) {
    const code = piece.trim();
    if (code && !out.includes(code)) out.push(code);
  }
  return out;
}
