// No text Linux shows names a Mac, a Mac program or a macOS facility: a check over every table,
// with the texts only a Mac shows set apart and the texts that stand in for them on Linux.
import { describe, expect, it } from 'vitest';
import { forDesktop } from '../desktop-texts';
import { ENGLISH, type TranslationKey } from '../translate';

const tables = import.meta.glob<Record<string, string>>('../tables/*.json', { eager: true, import: 'default' });
const byCode = Object.entries(tables).map(([path, table]) => [path.replace(/^.*\/|\.json$/g, ''), table] as const);

// The names stay in Latin letters in every language ("Macs", "Macisi", "Mac'inizin", not "Mach").
const MAC_NAMES = /(?<!\p{L})(?:Mac(?!h)|macOS|FaceTime|iMessage)/u;
const MAC_FACILITIES = /System Settings|System Preferences|Privacy & Security|Input Monitoring|menu bar/;

// Shown on a Mac alone: drawn there only, or in a state Linux never reports.
const MAC_ONLY: Readonly<Record<string, string>> = {
  'settings.keysOtherAppsBody': 'the Input Monitoring card is drawn on macOS only',
  'settings.keysOtherAppsOpen': 'the Input Monitoring card is drawn on macOS only',
  'onboarding.micGrantHelp': 'Linux reports microphone access as granted, so it is never refused',
  'app.micDeniedBody': 'Linux reports microphone access as granted, so it is never refused',
  'app.openSystemSettings': 'Linux reports microphone access as granted, so it is never refused',
  'onboarding.virtualMacBody': 'no screen shows it',
};

const keys = Object.keys(ENGLISH) as TranslationKey[];
const shownOnLinux = [...new Set(keys.filter((key) => !(key in MAC_ONLY)).map((key) => forDesktop(key, 'linux')))];

describe('texts of a Mac', () => {
  it('are shown on a Mac alone, or Linux shows another text in their place', () => {
    const naming = keys.filter((key) => MAC_NAMES.test(ENGLISH[key] ?? '') || MAC_FACILITIES.test(ENGLISH[key] ?? ''));
    expect(naming.length).toBeGreaterThan(0);
    expect(naming.filter((key) => !(key in MAC_ONLY) && forDesktop(key, 'linux') === key)).toEqual([]);
    expect(naming.map((key) => forDesktop(key, 'mac'))).toEqual(naming);
  });

  it.each(byCode)('are not among the texts Linux shows in the %s table', (_code, table) => {
    expect(byCode).toHaveLength(22);
    expect(shownOnLinux.filter((key) => MAC_NAMES.test(table[key] ?? ''))).toEqual([]);
  });
});
