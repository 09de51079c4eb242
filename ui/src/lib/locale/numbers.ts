// Numbers, sizes and lists the screens format themselves, in the interface language's conventions
// (decimal mark, grouping, unit names, list separators) and in the Latin digits every locale table
// writes. Percentages come from the tables instead (`customVoice.progress`), which place the sign
// as the language does.
export function formatNumber(locale: string, value: number, options?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(`${locale}-u-nu-latn`, options).format(value);
}

// One decimal, always shown: "15.0", "15,0".
export function formatTenths(locale: string, value: number): string {
  return formatNumber(locale, value, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
}

export const BYTES_PER_GIGABYTE = 1_000_000_000;

// Decimal gigabytes (as file managers show them) with one decimal, rounded up or down to it, with
// the language's unit: "4.5 GB", "4,5 Go", "4,5 ГБ".
export function formatGigabytes(locale: string, bytes: number, rounding: 'up' | 'down'): string {
  const tenths = (bytes * 10) / BYTES_PER_GIGABYTE;
  const rounded = (rounding === 'up' ? Math.ceil(tenths) : Math.floor(tenths)) / 10;
  return formatNumber(locale, rounded, {
    style: 'unit',
    unit: 'gigabyte',
    minimumFractionDigits: 1,
    maximumFractionDigits: 1,
  });
}

// Names joined as the language lists them: "A, B and C", "A、B、C", "A وB وC".
export function formatList(locale: string, items: readonly string[]): string {
  return new Intl.ListFormat(locale, { type: 'conjunction' }).format(items);
}
