// Every language table present is held against the English one.
import { describe, expect, it } from 'vitest';
import { checkTable, pluralForm } from '../check-table';
import { checkWording } from '../check-wording';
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

  it('the English table holds every key of the 27 areas', () => {
    const areas: Record<string, number> = {};
    for (const key of Object.keys(ENGLISH)) {
      if (pluralForm(key)) continue;
      expect(key).toMatch(/^[a-z][a-zA-Z]*\.[a-z0-9][a-zA-Z0-9]*$/);
      const area = key.slice(0, key.indexOf('.'));
      areas[area] = (areas[area] ?? 0) + 1;
    }
    expect(areas).toEqual({
      customVoice: 103,
      storage: 8,
      window: 4,
      auth: 47,
      onboarding: 65,
      language: 1,
      common: 20,
      nav: 14,
      soundboard: 152,
      settings: 93,
      voice: 27,
      effects: 31,
      dock: 27,
      startup: 5,
      hardware: 9,
      engine: 18,
      app: 12,
      voiceError: 9,
      dev: 23,
      virtualMic: 8,
      setupVideo: 6,
      feedback: 5,
      community: 67,
      menu: 11,
      tray: 9,
      update: 12,
      about: 4,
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

describe('wording of the locale tables', () => {
  it.each(Object.entries(tables).map(([path, table]) => [baseName(path), table] as const))(
    'the %s table keeps its wording',
    (code, table) => {
      expect(checkWording(ENGLISH, table, code)).toEqual([]);
    },
  );

  // Each rule against the texts that once broke it.
  it.each([
    [
      'ko',
      { 'auth.browserNotOpened': '브라우저가 열리지 않았습니다. 로그인 링크를 복사해 브라우저에서 여세요.' },
      ['auth.browserNotOpened: a 합니다체 ending in a 해요체 table'],
    ],
    [
      'hi',
      { 'customVoice.errorMicrophoneDenied': 'सिस्टम सेटिंग्स में इसकी अनुमति दें, फिर से कोशिश करें।' },
      ['customVoice.errorMicrophoneDenied: "then try again" after a comma is फिर दोबारा कोशिश'],
    ],
    [
      'pt-BR',
      { 'settings.youHearBody': 'Ouça você mesmo sua voz modificada e seus sons.' },
      ['settings.youHearBody: a gendered "você mesmo"'],
    ],
    [
      'ar',
      {
        'onboarding.virtualSuccess': 'تم تثبيت الميكروفون الافتراضي.',
        'dock.defaultMicSwitchedComputer': 'يكون Quavora Mic هو الميكروفون الافتراضي لجهاز الكمبيوتر',
      },
      [
        'dock.defaultMicSwitchedComputer: افتراضي names the virtual microphone and the default one (onboarding.virtualSuccess)',
      ],
    ],
    [
      'th',
      {
        'customVoice.save': 'บันทึก',
        'customVoice.discardHint': 'การบันทึกและรายละเอียดของคุณจะหายไป',
      },
      ['customVoice.discardHint: บันทึก stands for save and for record in one dialog (customVoice.save)'],
    ],
    [
      'th',
      { 'settings.volume': 'ระดับเสียง', 'dock.pitch': 'ระดับเสียงสูงต่ำ', 'dock.pitchReset': 'รีเซ็ตระดับเสียง' },
      ['dock.pitchReset: ระดับเสียง stands for volume and for pitch (settings.volume)'],
    ],
    [
      'tr',
      { 'customVoice.save': 'Kaydet', 'customVoice.record': 'Kaydet', 'customVoice.stopRecording': 'Kaydı durdur' },
      ['customVoice.record: Kaydet is the label of save and of record in one dialog (customVoice.save)'],
    ],
    // The mended texts.
    [
      'tr',
      {
        'customVoice.save': 'Kaydet',
        'customVoice.record': 'Kayda başla',
        'customVoice.recordAgain': 'Yeniden kaydet',
      },
      [],
    ],
    ['th', { 'customVoice.save': 'บันทึก', 'customVoice.discardHint': 'เสียงที่คุณอัดจะหายไป' }, []],
  ])('%s: %j answers %j', (code, table, faults) => {
    expect(checkWording(ENGLISH, table, code)).toEqual(faults);
  });
});
