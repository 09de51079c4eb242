// Levels and pitch: clamped into the configuration and sent whatever the run's state, one call at
// a time each, what arrives meanwhile merged into the next.
import type { ElectronBridge } from '../../lib/bridge/types';
import { pitchOf, voiceGateOf, volumeOf, withPitch, type Levels, type VoiceEffect } from './config';
import { CoalescingSender } from './senders';
import type { ControllerCore } from './state';

export interface LevelControls {
  setVolumes(levels: Partial<Levels>): void;
  setPitch(semitones: number): void;
  // Sends the configuration's levels as they are.
  sendLevels(): void;
}

export function createLevelControls(
  core: ControllerCore,
  bridge: Pick<ElectronBridge, 'setVoiceTransformLevels' | 'setVoiceTransformEffect'>,
): LevelControls {
  const levelSender = new CoalescingSender<Partial<Levels>>(
    (levels) => bridge.setVoiceTransformLevels(levels),
    (pending, next) => ({ ...pending, ...next }),
  );
  const pitchSender = new CoalescingSender<VoiceEffect>((effect) =>
    bridge.setVoiceTransformEffect({ effect, voiceId: 'fx_pitch' }),
  );

  return {
    setVolumes(levels) {
      const clean: Partial<Levels> = {};
      if ('inputVolume' in levels) clean.inputVolume = volumeOf(levels.inputVolume);
      if ('outputVolume' in levels) clean.outputVolume = volumeOf(levels.outputVolume);
      if ('monitorVolume' in levels) clean.monitorVolume = volumeOf(levels.monitorVolume);
      if ('voiceGate' in levels) clean.voiceGate = voiceGateOf(levels.voiceGate);
      core.setConfig({ ...core.config(), ...clean });
      levelSender.push(clean);
    },
    setPitch(semitones) {
      const pitch = pitchOf(semitones);
      const current = core.config();
      const effect = withPitch(current.effect, pitch);
      core.setConfig({ ...current, pitchSemitones: pitch, effect });
      if (effect?.id === 'pitch') pitchSender.push(effect);
    },
    sendLevels() {
      const { inputVolume, outputVolume, monitorVolume, voiceGate } = core.config();
      levelSender.push({ inputVolume, outputVolume, monitorVolume, voiceGate });
    },
  };
}
