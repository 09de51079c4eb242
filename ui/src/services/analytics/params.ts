// What may leave the machine through analytics: event and parameter names of letters, digits
// and underscores, and plain values; never diagnostic texts or personal data.
export type ParamValue = string | number | boolean;
export type Params = Record<string, ParamValue>;

const NAME = /^[A-Za-z][A-Za-z0-9_]{0,39}$/;
const BLOCKED = new Set(['error', 'message', 'email', 'token', 'path']);
const MAX_PARAMS = 25;
const MAX_TEXT = 100;

export function isValidName(name: unknown): name is string {
  return typeof name === 'string' && NAME.test(name);
}

export function cleanParams(params: Record<string, unknown> | null | undefined): Params {
  const clean: Params = {};
  let count = 0;
  for (const [key, value] of Object.entries(params ?? {})) {
    if (count === MAX_PARAMS) break;
    if (!isValidName(key) || BLOCKED.has(key)) continue;
    if (typeof value === 'string') clean[key] = value.slice(0, MAX_TEXT);
    else if (typeof value === 'boolean' || (typeof value === 'number' && Number.isFinite(value))) clean[key] = value;
    else continue;
    count += 1;
  }
  return clean;
}
