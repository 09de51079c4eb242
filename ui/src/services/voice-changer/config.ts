// The voice configuration: devices, quality mode, monitoring, levels and pitch, persisted as the
// JSON text of the whole object without the voice's sample path and effect.
import { isQualityMode } from '../../lib/bridge/replies';
import type { QualityMode } from '../../lib/bridge/types';
import type { DeviceChoices } from '../devices/matching';

export const VOICE_CONFIG_KEY = 'quavora-voice-config-v1';

export interface VoiceEffect {
  id: string;
  preset: unknown;
}

export type VoiceGate = number | 'auto';

export interface VoiceConfig extends DeviceChoices {
  refWav: string;
  qualityMode: QualityMode;
  inputVolume: number;
  outputVolume: number;
  monitorVolume: number;
  voiceGate: VoiceGate;
  pitchSemitones: number;
  effect: VoiceEffect | null;
}

export type Levels = Pick<VoiceConfig, 'inputVolume' | 'outputVolume' | 'monitorVolume' | 'voiceGate'>;

export const DEFAULT_VOICE_CONFIG: Readonly<VoiceConfig> = {
  refWav: '',
  inputDevice: '',
  chosenInputDevice: '',
  chosenInputDeviceName: '',
  outputDevice: '',
  qualityMode: 'adaptive',
  monitorEnabled: false,
  monitorDevice: '',
  lastMonitorDevice: '',
  lastMonitorDeviceName: '',
  inputVolume: 1,
  outputVolume: 1,
  monitorVolume: 1,
  voiceGate: 'auto',
  pitchSemitones: 0,
  effect: null,
};

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export const volumeOf = (value: unknown): number => (isNumber(value) ? clamp(value, 0, 2) : 1);
export const voiceGateOf = (value: unknown): VoiceGate =>
  isNumber(value) ? clamp(Math.round(value), -70, -20) : 'auto';
export const pitchOf = (value: unknown): number => (isNumber(value) ? clamp(Math.round(value), -12, 12) : 0);

export function effectOf(value: unknown): VoiceEffect | null {
  if (value === null || typeof value !== 'object') return null;
  const { id, preset } = value as Record<string, unknown>;
  return typeof id === 'string' ? { id, preset } : null;
}

const textOf = (value: unknown) => (typeof value === 'string' ? value : '');

// Every field of the right type, else its default. The sample path and the effect are kept
// only when `withVoice` (they are never read back from the store).
export function normalizeVoiceConfig(value: unknown, withVoice: boolean): VoiceConfig {
  const fields = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  return {
    refWav: withVoice ? textOf(fields['refWav']) : '',
    inputDevice: textOf(fields['inputDevice']),
    chosenInputDevice: textOf(fields['chosenInputDevice']),
    chosenInputDeviceName: textOf(fields['chosenInputDeviceName']),
    outputDevice: textOf(fields['outputDevice']),
    qualityMode: isQualityMode(fields['qualityMode']) ? fields['qualityMode'] : 'adaptive',
    monitorEnabled: fields['monitorEnabled'] === true,
    monitorDevice: textOf(fields['monitorDevice']),
    lastMonitorDevice: textOf(fields['lastMonitorDevice']),
    lastMonitorDeviceName: textOf(fields['lastMonitorDeviceName']),
    inputVolume: volumeOf(fields['inputVolume']),
    outputVolume: volumeOf(fields['outputVolume']),
    monitorVolume: volumeOf(fields['monitorVolume']),
    voiceGate: voiceGateOf(fields['voiceGate']),
    pitchSemitones: pitchOf(fields['pitchSemitones']),
    effect: withVoice ? effectOf(fields['effect']) : null,
  };
}

export function loadVoiceConfig(text: string | null): VoiceConfig {
  if (!text) return { ...DEFAULT_VOICE_CONFIG };
  try {
    return normalizeVoiceConfig(JSON.parse(text), false);
  } catch {
    return { ...DEFAULT_VOICE_CONFIG };
  }
}

export function serializeVoiceConfig(config: VoiceConfig): string {
  return JSON.stringify({ ...config, refWav: '', effect: null });
}

// The pitch applied to an effect: only the pitch effect changes, each of its pitch blocks.
export function withPitch(effect: VoiceEffect | null, semitones: number): VoiceEffect | null {
  if (!effect || effect.id !== 'pitch') return effect;
  const preset = effect.preset;
  if (preset === null || typeof preset !== 'object' || !Array.isArray((preset as { chain?: unknown }).chain))
    return effect;
  const chain = (preset as { chain: unknown[] }).chain.map((block) =>
    block !== null && typeof block === 'object' && (block as { type?: unknown }).type === 'pitch'
      ? { ...block, semitones }
      : block,
  );
  return { ...effect, preset: { ...preset, chain } };
}
