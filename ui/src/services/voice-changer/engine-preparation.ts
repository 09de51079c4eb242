// What the interface says about the engine package's preparation: the progress line of the
// engine preparation strip, whether a status is worth a banner, and the failure text of a
// preparation that ended in "error".
import { formatGigabytes } from '../../lib/locale/numbers';
import type { Translate } from '../../lib/locale/translate';
import type { EngineRuntimeStatus } from './controller';

const PHASE_KEYS = {
  downloading: 'engine.downloading',
  verifying: 'engine.verifying',
  extracting: 'engine.installing',
} as const;

type Status = EngineRuntimeStatus | null | undefined;

const fromDevelopmentRuntime = (status: EngineRuntimeStatus) => status.usingDevelopmentRuntime === true;

function preparingPhase(status: Status): keyof typeof PHASE_KEYS | undefined {
  if (!status || fromDevelopmentRuntime(status)) return undefined;
  const phase = status.phase;
  return phase !== undefined && Object.hasOwn(PHASE_KEYS, phase) ? (phase as keyof typeof PHASE_KEYS) : undefined;
}

// A package status's progress in whole percent, or null while it is not known.
export function progressPercent(progress: number | null | undefined): number | null {
  if (progress === null || progress === undefined) return null;
  return Math.min(100, Math.max(0, Math.round(progress * 100)));
}

// "Downloading · 42%" while a download, verification or installation runs; else empty.
export function preparationLine(status: Status, t: Translate): string {
  const phase = preparingPhase(status);
  if (!phase) return '';
  const label = t(PHASE_KEYS[phase]);
  const percent = progressPercent(status?.progress);
  return percent === null ? label : `${label} · ${t('customVoice.progress', { percent })}`;
}

export function engineStatusWorthShowing(status: Status): boolean {
  if (!status || fromDevelopmentRuntime(status)) return false;
  return status.phase === 'error' || preparingPhase(status) !== undefined;
}

const bytes = (value: number | null | undefined): number | undefined =>
  value !== null && value !== undefined && value >= 0 ? value : undefined;

// Failures of a package that arrived damaged (its own words stay in the log).
const DAMAGED_CODES: readonly unknown[] = ['integrity_check_failed', 'incomplete_package'];

// The text of a preparation that failed: the disk-space texts with the sizes when known (the
// required size rounded up, the available one down; a required size of 0 is not known), a damaged
// download, else the general failure (which asks to check the connection).
export function engineFailureText(status: EngineRuntimeStatus, t: Translate, locale: string): string {
  if (DAMAGED_CODES.includes(status.errorCode)) return t('engine.damaged');
  if (status.errorCode !== 'insufficient_disk_space') return t('engine.failed');
  const required = bytes(status.requiredBytes);
  if (!required) return t('engine.diskSpace');
  const requiredText = formatGigabytes(locale, required, 'up');
  const available = bytes(status.availableBytes);
  if (available === undefined) return t('engine.diskSpaceNeeded', { required: requiredText });
  return t('engine.diskSpaceNeededFree', {
    required: requiredText,
    available: formatGigabytes(locale, available, 'down'),
  });
}
