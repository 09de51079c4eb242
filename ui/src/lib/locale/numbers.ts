// Numbers the screens format themselves, in the interface language's conventions (decimal mark,
// grouping, compact forms) and in the Latin digits every locale table writes. Percentages come
// from the tables instead (`customVoice.progress`), which place the sign as the language does.
export function formatNumber(locale: string, value: number, options?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(`${locale}-u-nu-latn`, options).format(value);
}

// One decimal, always shown: "15.0", "15,0".
export function formatTenths(locale: string, value: number): string {
  return formatNumber(locale, value, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
}
