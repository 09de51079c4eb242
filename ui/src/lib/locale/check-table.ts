// Checks a language's table against the English one: the same keys, the same placeholders in
// each text, and no empty text. Answers one line per problem, empty when the table is sound.
import { PLACEHOLDER, type Table } from './translate';

function placeholders(text: string): Set<string> {
  return new Set(Array.from(text.matchAll(PLACEHOLDER), (match) => match[1] ?? ''));
}

function listed(names: Iterable<string>): string {
  return [...names].map((name) => `{{${name}}}`).join(', ');
}

export function checkTable(reference: Table, table: Readonly<Record<string, unknown>>): string[] {
  const problems: string[] = [];
  for (const key of Object.keys(reference)) {
    if (!Object.hasOwn(table, key)) problems.push(`${key}: missing`);
  }
  for (const [key, text] of Object.entries(table)) {
    const english = Object.hasOwn(reference, key) ? reference[key] : undefined;
    if (english === undefined) {
      problems.push(`${key}: not an English key`);
    } else if (typeof text !== 'string' || text.trim() === '') {
      problems.push(`${key}: empty`);
    } else {
      const wanted = placeholders(english);
      const found = placeholders(text);
      const lost = [...wanted].filter((name) => !found.has(name));
      const added = [...found].filter((name) => !wanted.has(name));
      if (lost.length > 0) problems.push(`${key}: lacks ${listed(lost)}`);
      if (added.length > 0) problems.push(`${key}: has ${listed(added)}, which English lacks`);
    }
  }
  return problems;
}
