// Every language table present is held against the English one.
import { describe, expect, it } from 'vitest';
import { checkTable, pluralForm } from '../check-table';
import { flagUrl } from '../flags';
import { LANGUAGES, directionOf, isLocaleCode } from '../languages';
import { ENGLISH } from '../translate';
import broken from './fixtures/broken.json';
import reference from './fixtures/reference.json';

const tables = import.meta.glob<Record<string, unknown>>('../tables/*.json', { eager: true, import: 'default' });
const flags = import.meta.glob<string>('../flags/*.svg', { eager: true, query: '?raw', import: 'default' });
const baseName = (path: string) => path.replace(/^.*\/|\.[a-z]+$/g, '');

describe('locale tables', () => {
  it.each(Object.entries(tables).map(([path, table]) => [baseName(path), table] as const))(
    'the %s table has exactly the English keys, their placeholders and no empty text',
    (code, table) => {
      expect(isLocaleCode(code)).toBe(true);
      expect(checkTable(ENGLISH, table, code)).toEqual([]);
    },
  );

  it('the English table holds every key of the 23 areas', () => {
    const areas: Record<string, number> = {};
    for (const key of Object.keys(ENGLISH)) {
      if (pluralForm(key)) continue;
      expect(key).toMatch(/^[a-z][a-zA-Z]*\.[a-z0-9][a-zA-Z0-9]*$/);
      const area = key.slice(0, key.indexOf('.'));
      areas[area] = (areas[area] ?? 0) + 1;
    }
    expect(areas).toEqual({
      customVoice: 102,
      storage: 2,
      window: 4,
      auth: 45,
      onboarding: 65,
      language: 1,
      common: 20,
      nav: 14,
      soundboard: 144,
      settings: 93,
      voice: 27,
      effects: 31,
      dock: 27,
      startup: 5,
      hardware: 9,
      engine: 18,
      app: 9,
      voiceError: 9,
      dev: 23,
      virtualMic: 8,
      setupVideo: 6,
      feedback: 5,
      community: 67,
    });
  });

  it('the checker names every kind of fault in a broken table', () => {
    expect(checkTable(reference, broken, 'fr')).toEqual([
      'common.close: missing',
      'app.updateVersion: lacks {{version}}',
      'app.updateVersion: has {{numero}}, which English lacks',
      'auth.agreement: lacks {{privacy}}',
      'common.cancel: empty',
      'engine.downloadedOf: empty',
      'common.done: not an English key',
      // French "one" is 0 and 1: its form must show the count.
      'dev.logsOmitted.one: lacks {{count}}',
      'dev.logsOmitted.few: few is not a plural category of fr',
      'common.cancel.one: a plural form of a text without {{count}}',
      'dev.logsOmitted.other: has {{extra}}, which English lacks',
    ]);
    // Forms are optional, and one for a single count may spell it out.
    const { ['dev.logsOmitted.one']: _one, ...plain } = reference;
    expect(checkTable(reference, plain, 'ja')).toEqual([]);
    expect(checkTable(reference, { ...plain, 'dev.logsOmitted.one': 'רשומה אחת הושמטה…' }, 'he')).toEqual([]);
  });

  it('every language has a flag of its own, a self-contained SVG picture', () => {
    expect(Object.keys(flags).map(baseName).sort()).toEqual(LANGUAGES.map((l) => l.code).sort());
    for (const [path, text] of Object.entries(flags)) {
      const svg = new DOMParser().parseFromString(text, 'image/svg+xml').documentElement;
      expect(svg.nodeName, path).toBe('svg');
      expect(svg.getAttribute('viewBox'), path).toBe('0 0 24 18');
      expect(svg.querySelector('script, foreignObject, image, style, [href]'), path).toBeNull();
    }
    expect(flagUrl('pt-BR')).toMatch(/pt-BR.*\.svg$/);
  });
});

// Typography each language's texts must follow; each rule finds the faulty spot in a text.
interface Rule {
  fault: string;
  applies(code: string): boolean;
  find: RegExp;
}

const RULES: Rule[] = [
  { fault: 'an ASCII double quote', applies: () => true, find: /"/ },
  { fault: 'an ASCII single quote opening a quotation', applies: () => true, find: /(^|[\s(])'\p{L}/u },
  // Hebrew joins a prefix letter to a Latin word or number with the maqaf, which keeps them on one line.
  { fault: 'an ASCII hyphen after a Hebrew letter', applies: () => true, find: /[\u05d0-\u05ea]-/ },
  // Between two left-to-right words a comma takes the line's direction only with a right-to-left mark.
  {
    fault: 'a comma between Latin words without U+200F',
    applies: (code) => directionOf(code) === 'rtl',
    find: /[A-Za-z0-9],\s*[A-Za-z]/,
  },
  { fault: 'a breaking space before French punctuation', applies: (code) => code === 'fr', find: / [:;?!»]|« / },
];

function typographyFaults(code: string, table: Readonly<Record<string, unknown>>): string[] {
  return Object.entries(table).flatMap(([key, text]) =>
    RULES.filter((rule) => rule.applies(code) && typeof text === 'string' && rule.find.test(text)).map(
      (rule) => `${key}: ${rule.fault}`,
    ),
  );
}

describe('typography of the locale tables', () => {
  it.each(Object.entries(tables).map(([path, table]) => [baseName(path), table] as const))(
    'the %s table has none of the faults',
    (code, table) => {
      expect(typographyFaults(code, table)).toEqual([]);
    },
  );

  it('every rule finds its fault', () => {
    expect(
      typographyFaults('he', { a: 'ב-Discord', b: 'יש לבחור ב"הצלילים שלי"', c: 'JPEG, PNG או WebP', d: "'x'" }),
    ).toEqual([
      'a: an ASCII hyphen after a Hebrew letter',
      'b: an ASCII double quote',
      'c: a comma between Latin words without U+200F',
      'd: an ASCII single quote opening a quotation',
    ]);
    expect(typographyFaults('fr', { a: 'Voix : {{count}}', b: 'Voix\u00a0: {{count}}', c: 'JPEG, PNG' })).toEqual([
      'a: a breaking space before French punctuation',
    ]);
  });

  it('a menu entry uses the same term as the page it opens', () => {
    for (const [path, table] of Object.entries(tables)) {
      expect(table['nav.accountPlan'], baseName(path)).toBe(table['settings.accountTitle']);
    }
  });
});
