// The voice library the screens show: the server's voice list merged with the effect presets.
import { CLEAN_MIC_ID, type VoiceEntry } from './library';
import {
  BUILT_IN_EFFECTS,
  MONSTER_STACK,
  builtInPreset,
  effectPicture,
  hasBuiltInPreset,
  type EffectPreset,
} from './presets/builtin';

// The server's effect presets: used only while the server's chains fit in one block level.
export interface EffectPresetReply {
  presets: Record<string, EffectPreset>;
  blocks: number;
}

const fxName = (voice: VoiceEntry): string | undefined => voice.fx || undefined;

export function mergeVoiceLibrary(server: readonly VoiceEntry[], effects?: EffectPresetReply | null): VoiceEntry[] {
  const serverPresets = effects && effects.blocks <= 1 ? effects.presets : undefined;
  const lookup = (name: string): EffectPreset | undefined => {
    if (serverPresets && Object.hasOwn(serverPresets, name)) return serverPresets[name];
    return hasBuiltInPreset(name) ? builtInPreset(name) : undefined;
  };

  let merged: VoiceEntry[];
  if (server.some((voice) => voice.id.startsWith('fx_') && fxName(voice))) {
    // The server drives the effects.
    merged = server.flatMap((voice) => {
      const name = fxName(voice);
      const preset = name === undefined ? undefined : lookup(name);
      if (voice.id.startsWith('fx_')) {
        if (name === undefined || !preset) return [];
        const withEffect: VoiceEntry = { ...voice, effect: { id: name, preset } };
        if (!voice.image) withEffect.image = effectPicture(name);
        return [withEffect];
      }
      if (name !== undefined && preset && !voice.isCustom) return [{ ...voice, effect: { id: name, preset } }];
      return [voice];
    });
  } else {
    merged = server
      .filter((voice) => !voice.id.startsWith('fx_'))
      .map((voice) =>
        voice.id === 'monster' && !voice.isCustom
          ? { ...voice, effect: { id: MONSTER_STACK, preset: builtInPreset(MONSTER_STACK) } }
          : voice,
      );
    for (const name of BUILT_IN_EFFECTS) {
      const preset = lookup(name) ?? builtInPreset(name);
      merged.push({
        id: `fx_${name}`,
        name: preset.name,
        category: 'effects',
        image: effectPicture(name),
        realtime_updatedAt: null,
        realtime_checksum: null,
        median_f0: null,
        effect: { id: name, preset },
      });
    }
  }

  const cleanMic = merged.findIndex((voice) => voice.id === CLEAN_MIC_ID);
  if (cleanMic > 0) merged.unshift(...merged.splice(cleanMic, 1));
  return merged;
}
