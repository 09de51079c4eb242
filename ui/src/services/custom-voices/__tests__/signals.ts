// Test signals at 16 kHz: low noise, and speech-like bursts (140 ms of a voiced tone, 60 ms of
// nothing) at a given level, optionally driven into clipping.
export const RATE = 16_000;

export function noise(seconds: number, level = 0.002, seed = 7): Float32Array<ArrayBuffer> {
  let state = seed;
  const out = new Float32Array(Math.round(seconds * RATE));
  for (let i = 0; i < out.length; i += 1) {
    state = (state * 1_103_515_245 + 12_345) % 2 ** 31;
    out[i] = ((state / 2 ** 31) * 2 - 1) * level;
  }
  return out;
}

// Writes bursts over `signal` from `from` to `to` seconds.
export function speak(signal: Float32Array, from: number, to: number, amplitude = 0.3, clip = false): Float32Array {
  for (let i = Math.round(from * RATE); i < Math.round(to * RATE) && i < signal.length; i += 1) {
    const inBurst = (i - Math.round(from * RATE)) % (0.2 * RATE) < 0.14 * RATE;
    if (!inBurst) continue;
    const t = i / RATE;
    const voice = amplitude * (0.7 * Math.sin(2 * Math.PI * 180 * t) + 0.3 * Math.sin(2 * Math.PI * 540 * t));
    signal[i] = clip ? Math.max(-1, Math.min(1, voice * 6)) : voice;
  }
  return signal;
}

export const peakOf = (samples: Float32Array) => samples.reduce((largest, v) => Math.max(largest, Math.abs(v)), 0);
