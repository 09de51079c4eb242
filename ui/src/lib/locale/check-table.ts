// Checks a language's table against the English one: the same keys, the same placeholders in
// each text, and no empty text. Plural forms (`<key>.<category>`) are optional: each must belong
// to an English key with a `{{count}}`, name a plural category of the language, and use only the
// placeholders of that key (a form for exactly one number may leave out the count).
// Answers one line per problem, empty when the table is sound.
import { PLACEHOLDER, type Table } from './translate';

const CATEGORIES: ReadonlySet<string> = new Set(['zero', 'one', 'two', 'few', 'many', 'other']);

function placeholders(text: string): Set<string> {
  return new Set(Array.from(text.matchAll(PLACEHOLDER), (match) => match[1] ?? ''));
}

// Whether a plural category holds more than one of the counts 0 to 200 in a language.
function coversMany(rules: Intl.PluralRules, category: string): boolean {
  let seen = 0;
  for (let count = 0; count <= 200 && seen < 2; count += 1) if (rules.select(count) === category) seen += 1;
  return seen > 1;
}

function listed(names: Iterable<string>): string {
  return [...names].map((name) => `{{${name}}}`).join(', ');
}

// The key and category of a plural form, or null for a plain key.
export function pluralForm(key: string): { base: string; category: string } | null {
  const dot = key.lastIndexOf('.');
  if (key.indexOf('.') === dot) return null;
  const category = key.slice(dot + 1);
  return CATEGORIES.has(category) ? { base: key.slice(0, dot), category } : null;
}

export function checkTable(reference: Table, table: Readonly<Record<string, unknown>>, locale: string): string[] {
  const problems: string[] = [];
  const rules = new Intl.PluralRules(locale);
  const categories = new Set<string>(rules.resolvedOptions().pluralCategories);
  for (const key of Object.keys(reference)) {
    if (!pluralForm(key) && !Object.hasOwn(table, key)) problems.push(`${key}: missing`);
  }
  for (const [key, text] of Object.entries(table)) {
    const form = pluralForm(key);
    const englishKey = form?.base ?? key;
    const english = Object.hasOwn(reference, englishKey) ? reference[englishKey] : undefined;
    if (english === undefined) {
      problems.push(`${key}: not an English key`);
    } else if (typeof text !== 'string' || text.trim() === '') {
      problems.push(`${key}: empty`);
    } else {
      const wanted = placeholders(english);
      const found = placeholders(text);
      let lost = [...wanted].filter((name) => !found.has(name));
      const added = [...found].filter((name) => !wanted.has(name));
      if (form && !wanted.has('count')) {
        problems.push(`${key}: a plural form of a text without {{count}}`);
      } else if (form && !categories.has(form.category)) {
        problems.push(`${key}: ${form.category} is not a plural category of ${locale}`);
      } else if (form && !coversMany(rules, form.category)) {
        // The form of a single count may spell it out.
        lost = lost.filter((name) => name !== 'count');
      }
      if (lost.length > 0) problems.push(`${key}: lacks ${listed(lost)}`);
      if (added.length > 0) problems.push(`${key}: has ${listed(added)}, which English lacks`);
    }
  }
  return problems;
}
