// The microphone level meter's arithmetic: the level read from one analyser frame, the speech
// evidence behind "Good. Aim to stay mostly in green.", and how the drawn bar follows a level.

export const FFT_SIZE = 512;
export const ANALYSER_SMOOTHING = 0.15;
export const RISE_MS = 48;
export const FALL_MS = 240;
// Speech counts once this much evidence has gathered; it then stays detected.
export const SPEECH_EVIDENCE_MS = 420;
const SPEECH_SCALE = 0.26;
const SPEECH_FLOOR = 0.06;
const EVIDENCE_DECAY = 0.35;

export const DRAW_RISE_MS = 35;
export const DRAW_FALL_MS = 140;
const EMPTY_BELOW = 0.012;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export interface MeterState {
  smooth: number;
  level: number;
  evidenceMs: number;
  detected: boolean;
}

export const QUIET: Readonly<MeterState> = { smooth: 0, level: 0, evidenceMs: 0, detected: false };

// One animation frame: the analyser's time-domain samples and the frame's time.
export function meterStep(state: MeterState, samples: ArrayLike<number>, frameMs: number): MeterState {
  const dt = clamp(frameMs, 8, 64);
  let sum = 0;
  let peak = 0;
  for (let index = 0; index < samples.length; index += 1) {
    const sample = samples[index] ?? 0;
    sum += sample * sample;
    peak = Math.max(peak, Math.abs(sample));
  }
  const rms = samples.length > 0 ? Math.sqrt(sum / samples.length) : 0;
  const raw = rms * 2.2 + peak * 0.08;
  const tau = raw > state.smooth ? RISE_MS : FALL_MS;
  const smooth = state.smooth + (raw - state.smooth) * (1 - Math.exp(-dt / tau));
  const level = clamp(smooth, 0, 1);
  const speaking = Math.min(level / SPEECH_SCALE, 1) >= SPEECH_FLOOR;
  const evidenceMs = speaking ? state.evidenceMs + dt : Math.max(0, state.evidenceMs - EVIDENCE_DECAY * dt);
  return { smooth, level, evidenceMs, detected: state.detected || evidenceMs >= SPEECH_EVIDENCE_MS };
}

// How full the plain meter is for a level.
export function plainFill(level: number): number {
  return level < EMPTY_BELOW ? 0 : clamp(level / SPEECH_SCALE, 0, 1);
}

// A gate level in dB (-70..-20) on the sensitivity meter's scale.
export function decibelFill(db: number): number {
  return clamp((db + 70) / 50, 0, 1);
}

// How full the sensitivity meter is: the level in dB after the input volume.
export function sensitivityFill(level: number, inputVolume: number): number {
  if (level < EMPTY_BELOW) return 0;
  const db = 20 * Math.log10(Math.max(level / 2.45, 0.00001)) + 20 * Math.log10(Math.max(inputVolume, 0.001));
  return decibelFill(db);
}

// The drawn fill one frame later, following the target quickly up and slowly down.
export function followFill(drawn: number, target: number, frameMs: number): number {
  const dt = Math.min(Math.max(frameMs, 0), 64);
  const tau = target > drawn ? DRAW_RISE_MS : DRAW_FALL_MS;
  return drawn + (target - drawn) * (1 - Math.exp(-dt / tau));
}
