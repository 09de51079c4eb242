// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { directionOf, parsePreference, systemLocale, toLocaleCode } from '../languages';

describe('language tags', () => {
  it.each([
    ['de', 'de'],
    [' DE-at ', 'de'],
    ['es-ES', 'es-MX'],
    ['pt_PT', 'pt-BR'],
    ['zh-TW', 'zh-CN'],
    ['no', 'nb'],
    ['nn-NO', 'nb'],
    ['iw-IL', 'he'],
    ['in', 'id'],
    ['en-GB', 'en'],
    ['fa-IR', 'en'],
    ['xx-YY', 'en'],
    ['', 'en'],
  ])('%j maps to %s', (tag, code) => {
    expect(toLocaleCode(tag)).toBe(code);
  });

  it.each([
    [['xx-YY', 'fr-CA'], 'fr'],
    [['xx-YY'], 'en'],
    [['en-GB', 'de'], 'en'],
    [['yy', 'zh-HK', 'de'], 'zh-CN'],
    [[], 'en'],
  ])('the system language of %j is %s', (preferred, code) => {
    expect(systemLocale(preferred)).toBe(code);
  });

  it('writes Arabic, Persian, Hebrew and Urdu right to left', () => {
    expect(['ar', 'he', 'fa-IR', 'ur', 'en', 'de', 'arn'].map(directionOf)).toEqual([
      'rtl',
      'rtl',
      'rtl',
      'rtl',
      'ltr',
      'ltr',
      'ltr',
    ]);
  });

  it('reads a stored preference that is not one of the codes as "system"', () => {
    expect(['ja', 'zh-CN', 'system', 'JA', 'es', '', null, 42].map(parsePreference)).toEqual([
      'ja',
      'zh-CN',
      'system',
      'system',
      'system',
      'system',
      'system',
      'system',
    ]);
  });
});
