// The tray's voice list and audio controls, sent when they changed.
import type { ElectronBridge, TrayVoiceOption } from '../../lib/bridge/types';
import type { VoiceEntry } from '../api/library';
import type { VoiceChangerController } from '../voice-changer/controller';
import { TRAY_VOICE_COUNT } from './selection';

// Up to five library voices: the recent ones still in the library first, then the library's order.
export function trayVoices(
  recent: readonly string[],
  library: readonly VoiceEntry[],
  name: (voice: VoiceEntry) => string,
): TrayVoiceOption[] {
  const byId = new Map(library.map((voice) => [voice.id, voice]));
  const ordered = [...recent.flatMap((id) => byId.get(id) ?? []), ...library];
  const ids = [...new Set(ordered.map((voice) => voice.id))].slice(0, TRAY_VOICE_COUNT);
  return ids.map((id) => ({ id, name: name(byId.get(id)!) }));
}

export interface TraySync {
  // Sends the voice list unless it is what was sent last.
  voices(selectedVoiceId: string, recentVoiceIds: readonly string[]): void;
  audio(): void;
}

export interface TraySyncOptions {
  bridge: Pick<ElectronBridge, 'setTrayVoiceOptions' | 'setTrayAudioControls'>;
  controller: VoiceChangerController;
  library(): readonly VoiceEntry[];
  voiceName(voice: VoiceEntry): string;
}

export function createTraySync({ bridge, controller, library, voiceName }: TraySyncOptions): TraySync {
  let sentVoices = '';
  return {
    voices(selectedVoiceId, recentVoiceIds) {
      const voices = trayVoices(recentVoiceIds, library(), voiceName);
      const text = JSON.stringify([selectedVoiceId, voices]);
      if (text === sentVoices) return;
      sentVoices = text;
      // The tray is the backend's: a backend that does not take its options has no tray to show them.
      bridge.setTrayVoiceOptions({ selectedVoiceId: selectedVoiceId || null, voices }).catch(() => undefined);
    },
    audio() {
      const { qualityMode, monitorEnabled } = controller.getState().config;
      // As above: the tray lives in the backend that refused.
      bridge.setTrayAudioControls({ qualityMode, monitorEnabled }).catch(() => undefined);
    },
  };
}
