// The flag shown beside each language in the language list.
import type { LocaleCode } from './languages';

const flags = import.meta.glob<string>('./flags/*.svg', { eager: true, query: '?url', import: 'default' });

export function flagUrl(code: LocaleCode): string {
  return flags[`./flags/${code}.svg`] ?? '';
}
