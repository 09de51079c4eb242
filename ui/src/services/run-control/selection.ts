// The selected voice, persisted with the recent list the tray offers: a selection made here is
// prepared and applied by the call that made it, one made elsewhere (restored, defaulted, the
// library arriving) is prepared and applied unless a run is under way or the selection moved on.
import type { StoreApi } from 'zustand/vanilla';
import type { ElectronBridge } from '../../lib/bridge/types';
import type { AccountStore } from '../api/account-store';
import { CLEAN_MIC_ID } from '../api/library';
import type { Analytics } from '../analytics/client';
import type { VoiceChangerController } from '../voice-changer/controller';
import { ACTIVE_STATES, type ResolvedVoice } from '../voice-changer/state';
import type { Log, RunControlState } from './state';
import { reportedByStoreWriter } from '../../lib/dropped-failures';

export const SELECTED_VOICE_KEY = 'quavora-selected-voice-id-v1';
export const TRAY_RECENT_KEY = 'quavora-tray-recent-voice-ids-v1';
export const TRAY_VOICE_COUNT = 5;
export const NO_SAMPLE_SELECTED =
  'This voice has no sample and cannot be used. The voice changer needs the reference WAV.';

export function parseRecentVoiceIds(text: string | null): string[] {
  let value: unknown;
  try {
    value = JSON.parse(text ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const ids = value.filter((id): id is string => typeof id === 'string' && id !== '');
  return [...new Set(ids)].slice(0, TRAY_VOICE_COUNT);
}

export interface Selection {
  onSelectVoice(voiceId: string): Promise<void>;
  // The library's first voice when none of its voices is selected; otherwise, when `follow` says
  // so (at start, and when the library arrives), the selected one is prepared.
  selectFromLibrary(follow: boolean): void;
  // The selection changed in the store.
  changed(voiceId: string): void;
  // The voice selected last other than the clean microphone; empty before there was one.
  lastOtherThanCleanMic(): string;
  dispose(): void;
}

export interface SelectionOptions {
  store: StoreApi<Pick<RunControlState, 'selectedVoiceId' | 'recentVoiceIds' | 'downloads'>>;
  bridge: Pick<ElectronBridge, 'saveStore'>;
  account: StoreApi<AccountStore>;
  controller: VoiceChangerController;
  analytics: Pick<Analytics, 'trackEvent'>;
  prepare(voiceId: string): Promise<ResolvedVoice | null>;
  log: Log;
}

export function createSelection(options: SelectionOptions): Selection {
  const { store, bridge, controller, analytics, prepare, log } = options;
  const library = () => options.account.getState().voiceLibrary;
  const inLibrary = (voiceId: string) => library().some((voice) => voice.id === voiceId);
  let selectionCounter = 0;
  // The id most recently set by onSelectVoice, whose preparation that call applies itself.
  let selectedBySelection: string | null = null;
  let lastOtherThanCleanMic = '';
  let disposed = false;

  function setSelected(voiceId: string): void {
    const { selectedVoiceId, recentVoiceIds } = store.getState();
    if (voiceId === selectedVoiceId) return;
    const recent =
      voiceId === ''
        ? recentVoiceIds
        : [voiceId, ...recentVoiceIds.filter((id) => id !== voiceId)].slice(0, TRAY_VOICE_COUNT);
    store.setState({ selectedVoiceId: voiceId, recentVoiceIds: recent });
    bridge.saveStore(SELECTED_VOICE_KEY, voiceId).catch(reportedByStoreWriter);
    if (recent !== recentVoiceIds)
      bridge.saveStore(TRAY_RECENT_KEY, JSON.stringify(recent)).catch(reportedByStoreWriter);
  }

  function follow(voiceId: string): void {
    if (!inLibrary(voiceId)) return;
    void prepare(voiceId).then(async (prepared) => {
      if (
        disposed ||
        !prepared ||
        store.getState().selectedVoiceId !== voiceId ||
        ACTIVE_STATES.includes(controller.getState().status.state)
      )
        return;
      await controller.getState().applyResolvedVoiceModel(prepared);
    });
  }

  function remember(voiceId: string): void {
    if (voiceId !== '' && voiceId !== CLEAN_MIC_ID) lastOtherThanCleanMic = voiceId;
  }
  remember(store.getState().selectedVoiceId);

  return {
    async onSelectVoice(voiceId) {
      analytics.trackEvent('voice_selected', { voice_id: voiceId });
      const selection = ++selectionCounter;
      const previous = store.getState().selectedVoiceId;
      if (voiceId !== previous) selectedBySelection = voiceId;
      setSelected(voiceId);
      const prepared = await prepare(voiceId);
      if (disposed || selection !== selectionCounter) return;
      if (prepared) {
        await controller.getState().applyResolvedVoiceModel(prepared);
        return;
      }
      log('error', NO_SAMPLE_SELECTED);
      // A failed download keeps the voice selected: its card says why and offers a retry, and a
      // start says that the voice has no sample. Otherwise (cancelled, gone from the library) the
      // voice before it comes back.
      if (store.getState().downloads[voiceId]?.phase !== 'error') setSelected(previous);
    },
    selectFromLibrary(followSelected) {
      const voices = library();
      const selected = store.getState().selectedVoiceId;
      if (voices.length > 0 && (selected === '' || !inLibrary(selected))) setSelected(voices[0]!.id);
      else if (followSelected && selected !== '') follow(selected);
    },
    changed(voiceId) {
      remember(voiceId);
      if (selectedBySelection === voiceId) selectedBySelection = null;
      else follow(voiceId);
    },
    lastOtherThanCleanMic: () => lastOtherThanCleanMic,
    dispose() {
      disposed = true;
    },
  };
}
