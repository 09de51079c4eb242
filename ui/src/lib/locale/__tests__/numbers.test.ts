// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatGigabytes, formatList } from '../numbers';

describe('sizes and lists in the interface language', () => {
  it.each([
    ['en', 4_500_000_000, 'up', '4.5 GB'],
    ['fr', 4_500_000_000, 'up', '4,5 Go'],
    ['ru', 4_500_000_000, 'up', '4,5 ГБ'],
    ['ja', 4_500_000_000, 'up', '4.5 GB'],
    // Latin digits, as the Arabic table writes them, and the Arabic unit.
    ['ar', 4_500_000_000, 'up', '4.5 غ.ب'],
    ['en', 4_510_000_000, 'up', '4.6 GB'],
    ['en', 4_590_000_000, 'down', '4.5 GB'],
    ['en', 0, 'down', '0.0 GB'],
  ] as const)('%s: %d bytes rounded %s read "%s"', (locale, bytes, rounding, text) => {
    expect(formatGigabytes(locale, bytes, rounding).replace(/\s/g, ' ')).toBe(text);
  });

  it.each([
    ['en', 'Air Horn, Laser, and Drum Roll'],
    ['fr', 'Air Horn, Laser et Drum Roll'],
    ['ru', 'Air Horn, Laser и Drum Roll'],
    ['ja', 'Air Horn、Laser、Drum Roll'],
    ['ar', 'Air Horn وLaser وDrum Roll'],
  ])('%s lists names as "%s"', (locale, text) => {
    expect(formatList(locale, ['Air Horn', 'Laser', 'Drum Roll'])).toBe(text);
    expect(formatList(locale, ['Air Horn'])).toBe('Air Horn');
  });
});
