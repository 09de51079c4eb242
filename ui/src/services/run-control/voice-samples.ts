// Voice sample preparation: a voice's reference sample is looked for on disk against the
// library's checksum and otherwise downloaded (a fresh link from the REST client, two tries, the
// second after a library refresh when the first failed its integrity check), with progress per
// voice for the voice cards: a download that receives nothing for DOWNLOAD_STALL_MS says it waits,
// and a download can be cancelled (the backend ends it, no later try follows). One preparation
// per voice at a time; callers share it.
import type { VoiceModelCheck } from '../../lib/bridge/replies';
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
// How long a running download may receive nothing before its card says that it waits.
export const DOWNLOAD_STALL_MS = 10_000;

export type DownloadPhase = 'downloading' | 'extracting' | 'done' | 'error';

export interface DownloadState {
  phase: DownloadPhase;
  // 0..1
  progress: number;
  error: string | null;
  // Downloading, and nothing has arrived for DOWNLOAD_STALL_MS.
  stalled?: true;
}

export const isDownloading = (state: DownloadState | undefined): boolean =>
  state?.phase === 'downloading' || state?.phase === 'extracting';

export type LogLevel = 'info' | 'warning' | 'error';

export interface SamplePreparerOptions {
  bridge: Pick<
    ElectronBridge,
    'checkVoiceModel' | 'downloadVoiceModel' | 'cancelVoiceModelDownload' | 'subscribeVoiceModelDownloadProgress'
  >;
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
  // Ends the voice's running download: its preparation gives nothing and its card state is dropped.
  cancel(voiceId: string): void;
  dispose(): void;
}

// A download under way: what its card shows, what arrived last, and how it is cancelled.
interface ActiveDownload {
  state: DownloadState;
  received: number;
  progress: number;
  stallTimer?: ReturnType<typeof setTimeout>;
  cancelled: boolean;
  // Settles when the download is cancelled.
  aborted: Promise<void>;
  abort(): void;
}

class Cancelled extends Error {}

type LocalSample = VoiceModelCheck;

const shown = (value: unknown) => (typeof value === 'string' && value !== '' ? value : 'none');

export function createSamplePreparer(options: SamplePreparerOptions): SamplePreparer {
  const { bridge, account, analytics, reporter, onDownload, clock } = options;
  const inflight = new Map<string, Promise<ResolvedVoice | null>>();
  // Voices whose download runs: only their progress events count.
  const active = new Map<string, ActiveDownload>();

  const libraryVoice = (voiceId: string): VoiceEntry | undefined =>
    account.getState().voiceLibrary.find((voice) => voice.id === voiceId);

  function show(voiceId: string, download: ActiveDownload, state: DownloadState): void {
    download.state = state;
    onDownload(voiceId, state);
  }

  // Something arrived (or the download began): the card shows the ring again, and says that it
  // waits once nothing more arrives for DOWNLOAD_STALL_MS.
  function armStall(voiceId: string, download: ActiveDownload): void {
    clearTimeout(download.stallTimer);
    download.stallTimer = setTimeout(() => {
      if (active.get(voiceId) !== download || download.state.phase !== 'downloading') return;
      show(voiceId, download, { ...download.state, stalled: true });
    }, DOWNLOAD_STALL_MS);
  }

  const unsubscribe = bridge.subscribeVoiceModelDownloadProgress((payload) => {
    if (!payload) return;
    const { voiceId, phase, error, progress, receivedBytes: received } = payload;
    const download = active.get(voiceId);
    if (!download || download.cancelled) return;
    if (phase !== 'downloading' && phase !== 'extracting') return;
    // Bytes arrived (a new try starts again from none, which is no progress by itself).
    const moved =
      phase === 'extracting' ||
      (received !== undefined && received > download.received) ||
      (progress !== undefined && progress > download.progress);
    if (received !== undefined) download.received = received;
    if (progress !== undefined) download.progress = progress;
    const state: DownloadState = { phase, progress: progress ?? 0, error: error ?? null };
    if (phase === 'extracting') clearTimeout(download.stallTimer);
    else if (moved) armStall(voiceId, download);
    else if (download.state.stalled) state.stalled = true;
    show(voiceId, download, state);
  });

  const checkLocal = (voiceId: string, checksum: string | undefined): Promise<LocalSample> =>
    bridge.checkVoiceModel({ voiceId, expectedChecksum: checksum ?? null });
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
    current: ActiveDownload,
    log: SamplePreparerOptions['log'],
  ): Promise<string> {
    // Each step ends early once the download is cancelled.
    const step = async <T>(work: Promise<T>): Promise<T> => {
      const result = await Promise.race([work, current.aborted.then(() => undefined)]);
      if (current.cancelled) throw new Cancelled();
      return result as T;
    };
    let checksum = initial;
    for (let attempt = 1; ; attempt += 1) {
      if (checksum === undefined || !SHA256_HEX.test(checksum)) throw new Error(MISSING_INTEGRITY);
      const downloadUrl = await step(fetchVoiceSampleLink(voiceId));
      const reply = await step(bridge.downloadVoiceModel({ voiceId, downloadUrl, expectedChecksum: checksum }));
      if (reply.ok && reply.refWav) return reply.refWav;
      const text = reply.error ?? DOWNLOAD_FAILED;
      if (attempt === ATTEMPTS || !text.includes(FAILED_INTEGRITY)) throw new Error(text);
      const refreshed = await step(refreshedChecksum(voiceId, log));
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
    let current: ActiveDownload | undefined;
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
      let abort!: () => void;
      const aborted = new Promise<void>((resolve) => (abort = resolve));
      current = {
        state: { phase: 'downloading', progress: 0, error: null },
        received: 0,
        progress: 0,
        cancelled: false,
        aborted,
        abort,
      };
      active.set(voiceId, current);
      show(voiceId, current, current.state);
      armStall(voiceId, current);

      const refWav = await download(voiceId, checksum, current, log);
      trace.end('success');
      analytics.trackEvent('voice_model_download_completed', {
        voice_id: voiceId,
        duration_seconds: Math.round((clock.wall() - startedAt) / 1000),
      });
      onDownload(voiceId, { phase: 'done', progress: 1, error: null });
      log('info', 'Voice sample ready.');
      return prepared(refWav);
    } catch (error) {
      if (error instanceof Cancelled) {
        trace?.end('cancelled');
        log('info', 'Download cancelled.');
        return null;
      }
      const message = errorText(error);
      trace?.end('failure');
      reporter.report('voice-download', reporter.classify(message, 'download_failed'), {}, 60_000, message);
      log('error', `Download exception: ${message}`);
      analytics.trackEvent('voice_model_download_failed', { voice_id: voiceId, error: message.slice(0, 100) });
      onDownload(voiceId, { phase: 'error', progress: 0, error: message });
      return null;
    } finally {
      if (current) {
        clearTimeout(current.stallTimer);
        if (active.get(voiceId) === current) active.delete(voiceId);
      }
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
    const preparation: Promise<ResolvedVoice | null> = prepare(voiceId).finally(() => {
      if (inflight.get(voiceId) === preparation) inflight.delete(voiceId);
    });
    inflight.set(voiceId, preparation);
    return preparation;
  }

  function cancel(voiceId: string): void {
    const download = active.get(voiceId);
    if (!download || download.cancelled) return;
    download.cancelled = true;
    clearTimeout(download.stallTimer);
    active.delete(voiceId);
    inflight.delete(voiceId);
    onDownload(voiceId, null);
    download.abort();
    bridge
      .cancelVoiceModelDownload({ voiceId })
      .catch((error: unknown) =>
        options.log('warning', `[${voiceId}] Could not cancel the download: ${errorText(error)}`),
      );
  }

  return {
    selectVoice,
    cancel,
    dispose() {
      unsubscribe();
      for (const download of active.values()) clearTimeout(download.stallTimer);
    },
  };
}
