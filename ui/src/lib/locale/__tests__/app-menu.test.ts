import { describe, expect, it, vi } from 'vitest';
import { AppMenuTexts, appMenuLabels, interfaceLanguage } from '../app-menu';
import type { LocaleCode } from '../languages';
import { ENGLISH, type Table } from '../translate';

const tables = import.meta.glob<Table>('../tables/*.json', { eager: true, import: 'default' });
const table = (code: string) => tables[`../tables/${code}.json`]!;

describe('application menu texts', () => {
  it.each([
    ['stored', 'ar', ['en-US'], 'ar'],
    ['system', 'system', ['he-IL', 'en'], 'he'],
    ['unknown stored', 'xx', ['ja-JP'], 'ja'],
    ['nothing spoken', null, ['xx-YY'], 'en'],
  ])('%s: the menu speaks the interface language', (_, stored, system, language) => {
    expect(interfaceLanguage(stored, system)).toBe(language);
  });

  it('every language names each item, right to left in Arabic and Hebrew only', () => {
    for (const [path, texts] of Object.entries(tables)) {
      const code = path.replace(/^.*\/|\.json$/g, '') as LocaleCode;
      const labels = appMenuLabels(code, texts);
      expect(labels.rtl, code).toBe(code === 'ar' || code === 'he');
      expect(labels.language).toBe(code);
      const { language: _language, rtl: _rtl, ...items } = labels;
      expect(Object.keys(items)).toHaveLength(11);
      // A language's own text for every item (a brand-only or borrowed word may match English).
      for (const [name, text] of Object.entries(items)) expect(text.trim(), `${code}.${name}`).not.toBe('');
    }
    expect(appMenuLabels('ar', table('ar'))).toMatchObject({ about: 'حول Quavora Live', selectAll: 'تحديد الكل' });
    expect(appMenuLabels('en', ENGLISH)).toMatchObject({ checkForUpdates: 'Check for Updates…', edit: 'Edit' });
  });

  it('gives none until the asked language’s table arrives, and drops a table that arrives too late', async () => {
    const pending = new Map<LocaleCode, (table: Table | Error) => void>();
    const load = vi.fn(
      (code: LocaleCode) =>
        new Promise<Table>((resolve, reject) =>
          pending.set(code, (t) => (t instanceof Error ? reject(t) : resolve(t))),
        ),
    );
    const loaded = vi.fn();
    const texts = new AppMenuTexts(loaded, load);
    expect(texts.labels('en')?.quit).toBe('Quit Quavora Live');
    expect(texts.labels('ar')).toBeUndefined();
    expect(texts.labels('de')).toBeUndefined();
    pending.get('ar')!(table('ar'));
    await Promise.resolve();
    expect(loaded).not.toHaveBeenCalled();
    pending.get('de')!(new Error('offline'));
    await vi.waitFor(() => expect(loaded).toHaveBeenCalledTimes(1));
    expect(texts.labels('de')).toMatchObject({ language: 'de', quit: 'Quit Quavora Live' });
    expect(load).toHaveBeenCalledTimes(2);
  });
});
