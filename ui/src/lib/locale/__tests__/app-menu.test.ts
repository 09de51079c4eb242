import { describe, expect, it } from 'vitest';
import { appMenuLabels, interfaceLanguage } from '../app-menu';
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

  it('every language gives the menu’s and the About dialog’s labels, right to left in Arabic and Hebrew only', () => {
    for (const [path, texts] of Object.entries(tables)) {
      const code = path.replace(/^.*\/|\.json$/g, '') as LocaleCode;
      const labels = appMenuLabels(code, texts);
      expect(labels.rtl, code).toBe(code === 'ar' || code === 'he');
      expect(labels.language).toBe(code);
      const { language: _language, rtl: _rtl, aboutDialog, ...items } = labels;
      expect(Object.keys(items)).toHaveLength(11);
      expect(Object.keys(aboutDialog)).toEqual(['tagline', 'notices', 'close', 'warranty', 'licence']);
    }
    expect(appMenuLabels('ar', table('ar'))).toMatchObject({
      about: 'حول Quavora Live',
      selectAll: 'تحديد الكل',
      aboutDialog: { notices: 'إشعارات الجهات الخارجية', close: 'إغلاق' },
    });
    expect(appMenuLabels('en', ENGLISH)).toMatchObject({ checkForUpdates: 'Check for Updates…', edit: 'Edit' });
  });
});
