// Texts of the tray menu and the update dialogs in the interface language: the keys of its table,
// the dock's and the application menu's own where the tray says the same.
import type { LocaleCode } from '../locale/languages';
import { translate, type Table, type TranslationKey } from '../locale/translate';

export const TRAY_KEYS = {
  voice: 'onboarding.readyVoice',
  quality: 'tray.quality',
  adaptive: 'dock.adaptive',
  highQuality: 'dock.highQuality',
  lowLatency: 'dock.lowLatency',
  monitoring: 'dock.hearYourself',
  ready: 'tray.statusReady',
  active: 'tray.statusActive',
  starting: 'tray.statusStarting',
  stopping: 'tray.statusStopping',
  attention: 'tray.statusAttention',
  startingAction: 'dock.starting',
  stoppingAction: 'dock.stopping',
  start: 'tray.start',
  stop: 'tray.stop',
  open: 'tray.open',
  quit: 'menu.quit',
  updatesTitle: 'update.title',
  updateAvailableTitle: 'update.availableTitle',
  latest: 'update.latest',
  currentVersion: 'update.currentVersion',
  readyToInstall: 'update.readyToInstall',
  versionAvailable: 'update.versionAvailable',
  downloading: 'update.downloading',
  checkFailed: 'update.checkFailed',
  ok: 'update.ok',
  applyNow: 'update.applyNow',
  later: 'update.later',
  downloadPage: 'update.downloadPage',
} as const satisfies Record<string, TranslationKey>;

export type TrayTexts = Record<keyof typeof TRAY_KEYS, string>;

// `{{version}}` stays in the texts that hold it, for fillVersion.
export function trayTexts(language: LocaleCode, table: Table): TrayTexts {
  return Object.fromEntries(
    Object.entries(TRAY_KEYS).map(([name, key]) => [name, translate(table, key, undefined, language)]),
  ) as TrayTexts;
}

export function fillVersion(text: string, version: string): string {
  return text.replaceAll('{{version}}', version);
}

// What the tray shows for a voice-changer state.
export function trayStateLabels(texts: TrayTexts, state: string) {
  const busy = state === 'running' || state === 'starting';
  const status =
    { running: texts.active, starting: texts.starting, stopping: texts.stopping, error: texts.attention }[state] ??
    texts.ready;
  return {
    voice: texts.voice,
    quality: texts.quality,
    adaptive: texts.adaptive,
    highQuality: texts.highQuality,
    lowLatency: texts.lowLatency,
    monitoring: texts.monitoring,
    status,
    pendingStatus: busy ? texts.stopping : texts.starting,
    pendingAction: busy ? texts.stoppingAction : texts.startingAction,
    start: texts.start,
    stop: texts.stop,
    open: texts.open,
    quit: texts.quit,
  };
}

export function trayAudioLabels(texts: TrayTexts) {
  const { quality, adaptive, highQuality, lowLatency, monitoring } = texts;
  return { quality, adaptive, highQuality, lowLatency, monitoring };
}
