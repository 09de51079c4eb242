// Voice sample preparation: a voice's reference sample is looked for on disk against the
// library's checksum and otherwise downloaded (a fresh link from the REST client, two tries, the
// second after a library refresh when the first failed its integrity check), with progress per
// voice for the voice cards. One preparation per voice at a time; callers share it.
import type { StoreApi } from 'zustand/vanilla';
import type { ElectronBridge } from '../../lib/bridge/types';
import { errorText, type FailureReporter } from '../../lib/reporting/failure-reporter';
import type { AccountStore } from '../api/account-store';
import { expectedChecksum, isEffectOnlyVoice, type VoiceEntry } from '../api/library';
import { fetchVoiceLibrary, fetchVoiceSampleLink } from '../api/voices';
import type { Analytics } from '../analytics/client';
import type { ResolvedVoice } from '../voice-changer/controller';
import { Trace, type Clock } from './trace';

export const MISSING_INTEGRITY = 'This voice is missing valid integrity metadata. Please refresh the voice library.';
export const DOWNLOAD_FAILED = 'Voice sample download failed.';
const FAILED_INTEGRITY = 'voice sample failed its integrity check';
const SHA256_HEX = /^[0-9a-f]{64}$/;
const ATTEMPTS = 2;

export type DownloadPhase = 'downloading' | 'extracting' | 'done' | 'error';

export interface DownloadState {
  phase: DownloadPhase;
  // 0..1
  progress: number;
  error: string | null;
}

export type LogLevel = 'info' | 'warning' | 'error';

export interface SamplePreparerOptions {
  bridge: Pick<ElectronBridge, 'checkVoiceModel' | 'downloadVoiceModel' | 'subscribeVoiceModelDownloadProgress'>;
  account: StoreApi<AccountStore>;
  analytics: Pick<Analytics, 'trackEvent' | 'recordPerformance'>;
  reporter: FailureReporter;
  log(level: LogLevel, message: string): void;
  // A voice's download state changed; null drops it.
  onDownload(voiceId: string, state: DownloadState | null): void;
  clock: Clock;
}

export interface SamplePreparer {
  selectVoice(voiceId: string): Promise<ResolvedVoice | null>;
  dispose(): void;
}

interface LocalSample {
  exists: boolean;
  checksumMatch: boolean;
  refWav: string;
}

const shown = (value: unknown) => (typeof value === 'string' && value !== '' ? value : 'none');

export function createSamplePreparer(options: SamplePreparerOptions): SamplePreparer {
  const { bridge, account, analytics, reporter, onDownload, clock } = options;
  const inflight = new Map<string, Promise<ResolvedVoice | null>>();
  // Voices whose download runs: only their progress events count.
  const downloading = new Set<string>();

  const libraryVoice = (voiceId: string): VoiceEntry | undefined =>
    account.getState().voiceLibrary.find((voice) => voice.id === voiceId);

  const unsubscribe = bridge.subscribeVoiceModelDownloadProgress((payload) => {
    const { voiceId, phase, progress, error } = payload;
    if (typeof voiceId !== 'string' || !downloading.has(voiceId)) return;
    if (phase !== 'downloading' && phase !== 'extracting') return;
    onDownload(voiceId, {
      phase,
      progress: typeof progress === 'number' && Number.isFinite(progress) ? progress : 0,
      error: typeof error === 'string' ? error : null,
    });
  });

  async function checkLocal(voiceId: string, checksum: string | undefined): Promise<LocalSample> {
    const reply = await bridge.checkVoiceModel({ voiceId, expectedChecksum: checksum ?? null });
    return {
      exists: reply['exists'] === true,
      checksumMatch: reply['checksumMatch'] === true,
      refWav: typeof reply['refWav'] === 'string' ? reply['refWav'] : '',
    };
  }
  const ready = (sample: LocalSample) => sample.exists && sample.checksumMatch && sample.refWav !== '';

  // The library fetched again and stored; the voice's checksum in it (none when it is gone), or
  // null when the fetch failed.
  async function refreshedChecksum(
    voiceId: string,
    log: SamplePreparerOptions['log'],
  ): Promise<{ checksum?: string } | null> {
    try {
      account.getState().setVoiceLibrary(await fetchVoiceLibrary());
    } catch (error) {
      log('warning', `Could not refresh voice list: ${errorText(error)}`);
      return null;
    }
    const voice = libraryVoice(voiceId);
    const checksum = voice ? expectedChecksum(voice) : undefined;
    return checksum === undefined ? {} : { checksum };
  }

  async function download(
    voiceId: string,
    initial: string | undefined,
    log: SamplePreparerOptions['log'],
  ): Promise<string> {
    let checksum = initial;
    for (let attempt = 1; ; attempt += 1) {
      if (checksum === undefined || !SHA256_HEX.test(checksum)) throw new Error(MISSING_INTEGRITY);
      const downloadUrl = await fetchVoiceSampleLink(voiceId);
      const reply = await bridge.downloadVoiceModel({ voiceId, downloadUrl, expectedChecksum: checksum });
      if (reply['ok'] === true && typeof reply['refWav'] === 'string' && reply['refWav'] !== '') return reply['refWav'];
      const text = typeof reply['error'] === 'string' && reply['error'] !== '' ? reply['error'] : DOWNLOAD_FAILED;
      if (attempt === ATTEMPTS || !text.includes(FAILED_INTEGRITY)) throw new Error(text);
      const refreshed = await refreshedChecksum(voiceId, log);
      if (refreshed) checksum = refreshed.checksum;
    }
  }

  async function prepare(voiceId: string): Promise<ResolvedVoice | null> {
    const log: SamplePreparerOptions['log'] = (level, message) => options.log(level, `[${voiceId}] ${message}`);
    const voice = libraryVoice(voiceId);
    if (!voice) {
      log('warning', 'Voice not found in library.');
      return null;
    }
    // A voice can have both a sample and an effect.
    const prepared = (refWav: string): ResolvedVoice => {
      const effect = (libraryVoice(voiceId) ?? voice).effect;
      return effect ? { voiceId, refWav, effect } : { voiceId, refWav };
    };
    let checksum = expectedChecksum(voice);
    log(
      'info',
      `Checking local sample (expectedChecksum=${shown(checksum)}, sample=${shown(voice.realtime_sample_checksum)}, checksum=${shown(voice.realtime_checksum)})...`,
    );
    let trace: Trace | undefined;
    try {
      let local = await checkLocal(voiceId, checksum);
      if (!ready(local) && checksum === undefined) {
        const refreshed = await refreshedChecksum(voiceId, log);
        if (refreshed) {
          checksum = refreshed.checksum;
          log('info', `Refreshed library checksum=${shown(checksum)}.`);
          local = await checkLocal(voiceId, checksum);
        }
      }
      if (ready(local)) {
        log('info', 'Voice sample found locally.');
        onDownload(voiceId, null);
        return prepared(local.refWav);
      }

      log(
        'info',
        `Voice sample not found locally (exists=${local.exists}, checksumMatch=${local.checksumMatch}). Starting download...`,
      );
      trace = new Trace('voice_sample_preparation', 'unknown', 'cold', analytics, clock);
      const startedAt = clock.wall();
      analytics.trackEvent('voice_model_download_started', { voice_id: voiceId });
      downloading.add(voiceId);
      onDownload(voiceId, { phase: 'downloading', progress: 0, error: null });

      const refWav = await download(voiceId, checksum, log);
      trace.end('success');
      analytics.trackEvent('voice_model_download_completed', {
        voice_id: voiceId,
        duration_seconds: Math.round((clock.wall() - startedAt) / 1000),
      });
      onDownload(voiceId, { phase: 'done', progress: 1, error: null });
      log('info', 'Voice sample ready.');
      return prepared(refWav);
    } catch (error) {
      const message = errorText(error);
      trace?.end('failure');
      reporter.report('voice-download', reporter.classify(message, 'download_failed'), {}, 60_000, message);
      log('error', `Download exception: ${message}`);
      analytics.trackEvent('voice_model_download_failed', { voice_id: voiceId, error: message.slice(0, 100) });
      onDownload(voiceId, { phase: 'error', progress: 0, error: message });
      return null;
    } finally {
      downloading.delete(voiceId);
    }
  }

  function selectVoice(voiceId: string): Promise<ResolvedVoice | null> {
    const voice = libraryVoice(voiceId);
    if (voice?.effect && isEffectOnlyVoice(voice))
      return Promise.resolve({ voiceId, refWav: '', effect: voice.effect });
    const running = inflight.get(voiceId);
    if (running) {
      options.log('info', `[${voiceId}] Download already in progress; waiting for it to finish.`);
      return running;
    }
    const preparation = prepare(voiceId).finally(() => inflight.delete(voiceId));
    inflight.set(voiceId, preparation);
    return preparation;
  }

  return { selectVoice, dispose: unsubscribe };
}
