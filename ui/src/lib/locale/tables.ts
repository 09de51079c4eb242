// Loading a language's table: English is part of the entry script, every other table is a
// separate script fetched on first use.
import type { LocaleCode } from './languages';
import { ENGLISH, type Table } from './translate';

const lazyTables = import.meta.glob<Table>(['./tables/*.json', '!./tables/en.json'], { import: 'default' });

export function loadLocaleTable(code: LocaleCode): Promise<Table> {
  if (code === 'en') return Promise.resolve(ENGLISH);
  const load = lazyTables[`./tables/${code}.json`];
  return load ? load() : Promise.reject(new Error(`There is no ${code} locale table.`));
}
