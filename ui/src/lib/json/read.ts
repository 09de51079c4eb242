// Small readers of outside JSON: each answers the value when it has the wanted type, and
// undefined otherwise, so a record's reader can take or default each member in one line.

export type JsonObject = Record<string, unknown>;

// A plain object (not null, not a list).
export const isObject = (value: unknown): value is JsonObject =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export const asText = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

export const asTextOrNull = (value: unknown): string | null | undefined => (value === null ? null : asText(value));

export const asFinite = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;

export const asBool = (value: unknown): boolean | undefined => (typeof value === 'boolean' ? value : undefined);

// Entries read one by one: those that do not read dropped, an id kept once (its first entry).
export function readUnique<T extends { id: string }>(value: unknown, read: (entry: unknown) => T | null): T[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: T[] = [];
  for (const item of value) {
    const entry = read(item);
    if (!entry || seen.has(entry.id)) continue;
    seen.add(entry.id);
    out.push(entry);
  }
  return out;
}
