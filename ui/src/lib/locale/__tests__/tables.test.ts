// Every language table present is held against the English one.
import { describe, expect, it } from 'vitest';
import { checkTable } from '../check-table';
import { flagUrl } from '../flags';
import { LANGUAGES, isLocaleCode } from '../languages';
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
      expect(checkTable(ENGLISH, table)).toEqual([]);
    },
  );

  it('the English table holds every key of the 23 areas', () => {
    const areas: Record<string, number> = {};
    for (const key of Object.keys(ENGLISH)) {
      expect(key).toMatch(/^[a-z][a-zA-Z]*\.[a-z0-9][a-zA-Z0-9]*$/);
      const area = key.slice(0, key.indexOf('.'));
      areas[area] = (areas[area] ?? 0) + 1;
    }
    expect(areas).toEqual({
      customVoice: 101, storage: 2, window: 4, auth: 37, onboarding: 65, language: 1, common: 20,
      nav: 13, soundboard: 145, settings: 92, voice: 19, effects: 31, dock: 26, startup: 5,
      hardware: 9, engine: 17, app: 7, voiceError: 7, dev: 23, virtualMic: 8, setupVideo: 6,
      feedback: 5, community: 67,
    });
  });

  it('the checker names every kind of fault in a broken table', () => {
    expect(checkTable(reference, broken)).toEqual([
      'common.close: missing',
      'app.updateVersion: lacks {{version}}',
      'app.updateVersion: has {{numero}}, which English lacks',
      'auth.agreement: lacks {{privacy}}',
      'common.cancel: empty',
      'engine.downloadedOf: empty',
      'common.done: not an English key',
    ]);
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
