// What the engine preparation banner counts: the engine build as a user property, when a
// preparation starts, downloads, fails or completes. Statuses from a development runtime are
// not counted.
import type { Analytics } from '../../services/analytics/client';
import type { EngineRuntimeStatus } from '../../services/voice-changer/controller';

export const COMPLETION_DELAY_MS = 1_500;
const MIB = 1_048_576;

// The error code of a preparation message, first match.
const ERROR_CODES: readonly [readonly string[], string][] = [
  [['disk space'], 'insufficient_disk_space'],
  [['manifest'], 'manifest_download_failed'],
  [['does not have a build'], 'unsupported_variant'],
  [['protocol'], 'incompatible_protocol'],
  [['integrity check'], 'integrity_check_failed'],
  [['incomplete'], 'incomplete_package'],
  [['network', 'download'], 'download_failed'],
];

export function preparationErrorCode(message: string): string {
  const text = message.toLowerCase();
  return (
    ERROR_CODES.find(([patterns]) => patterns.some((pattern) => text.includes(pattern)))?.[1] ?? 'preparation_failed'
  );
}

const text = (value: string | null | undefined): string | undefined => value || undefined;
const seconds = (ms: number) => Math.max(0, Math.round(ms / 1000));

function downloadSizeMb(status: EngineRuntimeStatus): number {
  const total = status.totalBytes ?? 0;
  return Math.round((total / MIB) * 10) / 10;
}

export interface EngineAnalytics {
  observe(status: EngineRuntimeStatus): void;
  dispose(): void;
}

export function createEngineAnalytics(
  analytics: Pick<Analytics, 'trackEvent' | 'setUserProperties'>,
  now: () => number = Date.now,
): EngineAnalytics {
  let variant: string | undefined;
  let previousPhase: string | undefined;
  // The preparation since the last completion or failure, and its download.
  let preparation: { startedAt: number; includedDownload: boolean } | null = null;
  let download: { startedAt: number; sizeMb: number; done: boolean } | null = null;
  let completion: ReturnType<typeof setTimeout> | undefined;
  let lastReady: EngineRuntimeStatus | null = null;

  const variantOf = (status: EngineRuntimeStatus) => text(status.variant) ?? 'unknown';
  const versions = (status: EngineRuntimeStatus) => ({
    engine_version: text(status.engineVersion) ?? 'unknown',
    model_version: text(status.modelVersion) ?? 'unknown',
  });
  const cancelCompletion = () => {
    clearTimeout(completion);
    completion = undefined;
  };

  function complete(): void {
    completion = undefined;
    const status = lastReady;
    if (!preparation || !status) return;
    analytics.trackEvent('engine_preparation_completed', {
      variant: variantOf(status),
      ...versions(status),
      duration_seconds: seconds(now() - preparation.startedAt),
      included_download: preparation.includedDownload,
      model_source: text(status.modelSource) ?? 'unknown',
    });
    preparation = null;
    download = null;
  }

  return {
    observe(status) {
      if (status.usingDevelopmentRuntime === true) return;
      const phase = status.phase ?? '';
      const shownVariant = text(status.variant);
      if (shownVariant !== undefined && shownVariant !== variant) {
        variant = shownVariant;
        analytics.setUserProperties({ engine_variant: shownVariant });
      }
      if (phase !== 'ready') cancelCompletion();

      if (phase !== 'ready' && phase !== 'error' && !preparation) {
        preparation = { startedAt: now(), includedDownload: false };
        analytics.trackEvent('engine_preparation_started', { variant: variantOf(status), initial_phase: phase });
      }
      if (phase === 'downloading' && !download) {
        download = { startedAt: now(), sizeMb: downloadSizeMb(status), done: false };
        if (preparation) preparation.includedDownload = true;
        analytics.trackEvent('engine_download_started', {
          variant: variantOf(status),
          ...versions(status),
          download_size_mb: download.sizeMb,
        });
      } else if (download && !download.done && phase !== 'downloading' && phase !== 'error') {
        download.done = true;
        analytics.trackEvent('engine_download_completed', {
          variant: variantOf(status),
          duration_seconds: seconds(now() - download.startedAt),
          download_size_mb: download.sizeMb,
        });
      }

      if (phase === 'error' && previousPhase !== 'error') {
        const errorCode = text(status.errorCode);
        analytics.trackEvent('engine_preparation_failed', {
          variant: variantOf(status),
          stage: text(status.failurePhase) ?? text(previousPhase) ?? 'checking',
          error_code: errorCode ?? preparationErrorCode(status.message ?? ''),
          retryable: status.retryable === true,
        });
        preparation = null;
        download = null;
      }
      if (phase === 'ready' && preparation) {
        lastReady = status;
        completion ??= setTimeout(complete, COMPLETION_DELAY_MS);
      }
      previousPhase = phase;
    },
    dispose: cancelCompletion,
  };
}
