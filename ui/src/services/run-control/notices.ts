// The notices above the dock: the default microphone taken over, for a while once per run; and the
// error notice, a failed or broken run's until dismissed, or a start the run control refused
// itself (the voice's sample is downloading or failed to), shown in its place until the next
// start, a change of the run's state or of the selection, or (still downloading) the end of that
// download.
import type { StoreApi } from 'zustand/vanilla';
import type { TranslationKey } from '../../lib/locale/translate';
import type { EngineState } from '../voice-changer/controller';
import { voiceErrorKey } from './error-text';
import type { ErrorNotice, Log, RunControlState } from './state';
import { isDownloading, type DownloadState } from './voice-samples';

export const DEFAULT_MIC_NOTICE_MS = 6000;

export interface Notices {
  // Refuses a start of the voice with the message (logged) and its text.
  refuseStart(voiceId: string, message: string, textKey: TranslationKey): void;
  clearStartNotice(): void;
  // A voice's download state changed: a "still downloading" notice is answered once it ended.
  downloadChanged(voiceId: string, state: DownloadState | null): void;
  // The run's status changed.
  statusChanged(next: EngineState, previous: EngineState | null): void;
  dismiss(): void;
  dispose(): void;
}

export interface NoticesOptions {
  store: StoreApi<Pick<RunControlState, 'defaultMicNotice' | 'errorNotice'>>;
  status(): EngineState;
  log: Log;
  now(): number;
}

export function createNotices({ store, status, log, now }: NoticesOptions): Notices {
  let noticeStartedAt: number | null | undefined;
  let noticeTimer: ReturnType<typeof setTimeout> | undefined;
  let dismissedErrorAt: number | undefined;
  let startNotice: (ErrorNotice & { voiceId: string }) | null = null;

  function showErrorNotice(): void {
    const current = status();
    let errorNotice: ErrorNotice | null = null;
    if (startNotice) {
      const { message, textKey, updatedAt } = startNotice;
      errorNotice = { message, textKey, updatedAt };
    } else if (current.state === 'error' && current.updatedAt !== dismissedErrorAt) {
      errorNotice = { message: current.message, textKey: voiceErrorKey(current.message), updatedAt: current.updatedAt };
    }
    const shown = store.getState().errorNotice;
    if (shown?.updatedAt !== errorNotice?.updatedAt || shown?.message !== errorNotice?.message)
      store.setState({ errorNotice });
  }

  function clearStartNotice(): void {
    if (!startNotice) return;
    startNotice = null;
    showErrorNotice();
  }

  return {
    refuseStart(voiceId, message, textKey) {
      log('error', message);
      startNotice = { voiceId, message, textKey, updatedAt: now() };
      showErrorNotice();
    },
    clearStartNotice,
    downloadChanged(voiceId, state) {
      if (startNotice?.voiceId === voiceId && !isDownloading(state ?? undefined)) clearStartNotice();
    },
    statusChanged(next, previous) {
      if (previous && next.state !== previous.state) startNotice = null;
      if (next.state !== 'running') {
        clearTimeout(noticeTimer);
        if (store.getState().defaultMicNotice) store.setState({ defaultMicNotice: false });
      } else if (next.defaultMicSwitched === true && next.startedAt !== noticeStartedAt) {
        noticeStartedAt = next.startedAt;
        store.setState({ defaultMicNotice: true });
        clearTimeout(noticeTimer);
        noticeTimer = setTimeout(() => store.setState({ defaultMicNotice: false }), DEFAULT_MIC_NOTICE_MS);
      }
      showErrorNotice();
    },
    dismiss() {
      const notice = store.getState().errorNotice;
      if (!notice) return;
      if (startNotice) startNotice = null;
      else dismissedErrorAt = notice.updatedAt;
      store.setState({ errorNotice: null });
    },
    dispose: () => clearTimeout(noticeTimer),
  };
}
