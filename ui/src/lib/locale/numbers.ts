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

// Units where Intl's short form is not what the language's readers know: the table's own spelling.
const GIGABYTE_UNITS: Readonly<Record<string, string>> = { ar: 'غيغابايت' };

// Decimal gigabytes (as file managers show them) with one decimal, rounded up or down to it, with
// the language's unit after a no-break space, as the tables write megabytes: "4.5 GB", "4,5 Go",
// "4,5 ГБ", "4.5 غيغابايت".
export function formatGigabytes(locale: string, bytes: number, rounding: 'up' | 'down'): string {
  const tenths = (bytes * 10) / BYTES_PER_GIGABYTE;
  const rounded = (rounding === 'up' ? Math.ceil(tenths) : Math.floor(tenths)) / 10;
  const unit =
    GIGABYTE_UNITS[locale] ??
    new Intl.NumberFormat(locale, { style: 'unit', unit: 'gigabyte' })
      .formatToParts(1)
      .find((part) => part.type === 'unit')?.value ??
    'GB';
  return `${formatTenths(locale, rounded)}\u00a0${unit}`;
}

// Mends a separator of Intl's lists (given the item after it) where it would run names together:
// Thai separates with a bare space, which vanishes between names that hold spaces, and glues
// "และ" to the names around it; Hebrew joins "ו" to a Latin name with an ASCII hyphen, where the tables
// write the maqaf, and a comma between Latin names needs a right-to-left mark; Hindi sets no comma
// before "और".
const LIST_SEPARATORS: Readonly<Record<string, (separator: string, next: string) => string>> = {
  th: (separator) => (separator.trim() === '' ? ', ' : ` ${separator.trim()} `),
  he: (separator, next) =>
    separator.replace(',', '\u200f,').replace(/ו[-\u05be]?$/, /^[\u05d0-\u05ea]/.test(next) ? 'ו' : 'ו\u05be'),
  hi: (separator) => separator.replace(/^,\s*(?=और)/, ' '),
};

// Names joined as the language lists them: "A, B and C", "A、B、C", "A وB وC", "A, B และ C".
export function formatList(locale: string, items: readonly string[]): string {
  const parts = new Intl.ListFormat(locale, { type: 'conjunction' }).formatToParts(items);
  const mend = LIST_SEPARATORS[locale];
  return parts
    .map((part, index) =>
      mend && part.type === 'literal' ? mend(part.value, parts[index + 1]?.value ?? '') : part.value,
    )
    .join('');
}
