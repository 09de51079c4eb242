// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatGigabytes, formatList } from '../numbers';

const tables = import.meta.glob<Record<string, string>>('../tables/*.json', { eager: true, import: 'default' });
const codeOf = (path: string) => path.replace(/^.*\/|\.json$/g, '');

describe('sizes and lists in the interface language', () => {
  // The unit keeps to its number with a no-break space.
  it.each([
    ['en', 4_500_000_000, 'up', '4.5\u00a0GB'],
    ['fr', 4_500_000_000, 'up', '4,5\u00a0Go'],
    ['ru', 4_500_000_000, 'up', '4,5\u00a0ГБ'],
    ['ja', 4_500_000_000, 'up', '4.5\u00a0GB'],
    ['ko', 4_500_000_000, 'up', '4.5\u00a0GB'],
    // Latin digits, as the Arabic table writes them, and the unit's name as the table spells megabytes.
    ['ar', 4_500_000_000, 'up', '4.5\u00a0غيغابايت'],
    ['en', 4_510_000_000, 'up', '4.6\u00a0GB'],
    ['en', 4_590_000_000, 'down', '4.5\u00a0GB'],
    ['en', 0, 'down', '0.0\u00a0GB'],
  ] as const)('%s: %d bytes rounded %s read "%s"', (locale, bytes, rounding, text) => {
    expect(formatGigabytes(locale, bytes, rounding)).toBe(text);
  });

  it('each language names gigabytes as its table names megabytes', () => {
    for (const [path, table] of Object.entries(tables)) {
      const code = codeOf(path);
      const unit = formatGigabytes(code, 4_500_000_000, 'up').split('\u00a0')[1] ?? '';
      const megabytes = unit.replace(/^G/, 'M').replace(/^Г/, 'М').replace(/^غيغا/, 'ميغا');
      expect(table['customVoice.errorTooLarge'], code).toMatch(new RegExp(`256[\\s\\u00a0\\u202f]${megabytes}`));
    }
  });

  it.each([
    ['en', 'Air Horn, Laser, and Drum Roll'],
    ['fr', 'Air Horn, Laser et Drum Roll'],
    ['ru', 'Air Horn, Laser и Drum Roll'],
    ['ja', 'Air Horn、Laser、Drum Roll'],
    ['ar', 'Air Horn وLaser وDrum Roll'],
    // Names with spaces stay apart, as the Thai table lists them.
    ['th', 'Air Horn, Laser และ Drum Roll'],
    ['hi', 'Air Horn, Laser और Drum Roll'],
    // The maqaf, and a right-to-left mark before a comma between Latin names.
    ['he', 'Air Horn\u200f, Laser ו\u05beDrum Roll'],
  ])('%s lists names as "%s"', (locale, text) => {
    expect(formatList(locale, ['Air Horn', 'Laser', 'Drum Roll'])).toBe(text);
    expect(formatList(locale, ['Air Horn'])).toBe('Air Horn');
  });

  it.each([
    ['th', ['Air Horn', 'Sad Trombone'], 'Air Horn และ Sad Trombone'],
    // "ו" joins a Hebrew word directly.
    ['he', ['Laser', 'צופר'], 'Laser וצופר'],
    ['he', ['צופר', 'Laser'], 'צופר ו\u05beLaser'],
  ])('%s lists %j as "%s"', (locale, items, text) => {
    expect(formatList(locale, items)).toBe(text);
  });
});
