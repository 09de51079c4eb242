// The reference sample of a custom voice, prepared in the page from the converter's WAV (16 kHz
// mono 16-bit PCM, at most 30 minutes of it): the clearest stretch of speech of at most 15 s,
// found by 20 ms frames, normalised and written as WAV with its SHA-256. The work runs in a worker
// (sample-worker.ts), which is handed the converter's bytes (no copy, and no Blob: WebKitGTK
// moves a Blob's bytes through its network process at tens of MB/s).
import { CustomVoiceError } from './errors';
import { encodeWav, SAMPLE_RATE, sha256Hex } from './wav';

export const FRAME_SECONDS = 0.02;
export const MIN_SPEECH_THRESHOLD = 0.008;
export const NOISE_FLOOR_FACTOR = 2.8;
export const NOISE_FLOOR_QUANTILE = 0.2;
export const MARGIN_FRAMES = 10;
export const MIN_REGION_FRAMES = 250; // 5 s
export const MAX_WINDOW_FRAMES = 750; // 15 s
export const WINDOW_STEP_FRAMES = 10;
export const CLIP_PEAK = 0.985;
export const MIN_DEVIATION = 0.01;
export const MAX_GAIN = 8;
export const TARGET_PEAK = 0.9;

export interface PreparedSample {
  wav: Blob; // audio/wav
  checksum: string; // SHA-256 of the WAV bytes, lower-case hex
  durationMs: number;
}

// Each frame's RMS and peak (largest absolute value).
export interface FrameLevels {
  rms: Float64Array;
  peak: Float64Array;
}

// The levels of the frames of `samples` (times `scale`); the last frame may be shorter.
function measureFrames(samples: ArrayLike<number>, scale: number, frameLength: number): FrameLevels {
  const count = Math.ceil(samples.length / frameLength);
  const levels: FrameLevels = { rms: new Float64Array(count), peak: new Float64Array(count) };
  for (let f = 0; f < count; f += 1) {
    const from = f * frameLength;
    const to = Math.min(samples.length, from + frameLength);
    let energy = 0;
    let largest = 0;
    for (let i = from; i < to; i += 1) {
      const v = samples[i]! * scale;
      energy += v * v;
      largest = Math.max(largest, Math.abs(v));
    }
    levels.rms[f] = Math.sqrt(energy / (to - from));
    levels.peak[f] = largest;
  }
  return levels;
}

// The best frames of speech: voiced frames reach max(0.008, 2.8 × the 20th-percentile RMS); the
// region spans the voiced frames with 10 frames each side; of the windows of at most 750 frames
// inside it (every 10 frames), the first with the highest score of voicing, loudness and
// (negatively) clipping wins.
export function chooseSampleFrames({ rms, peak }: FrameLevels): { start: number; length: number } {
  const count = rms.length;
  const sorted = Float64Array.from(rms).sort();
  const noiseFloor = count === 0 ? 0 : sorted[Math.floor(NOISE_FLOOR_QUANTILE * count)]!;
  const threshold = Math.max(MIN_SPEECH_THRESHOLD, NOISE_FLOOR_FACTOR * noiseFloor);

  let first = -1;
  let last = -1;
  for (let f = 0; f < count; f += 1) {
    if (rms[f]! < threshold) continue;
    if (first < 0) first = f;
    last = f;
  }
  if (first < 0) throw new CustomVoiceError('no_clear_speech');
  const regionStart = Math.max(0, first - MARGIN_FRAMES);
  const regionEnd = Math.min(count, last + MARGIN_FRAMES + 1);
  const regionLength = regionEnd - regionStart;
  if (regionLength < MIN_REGION_FRAMES) throw new CustomVoiceError('sample_too_short');

  // Running sums over the frames, so each window costs a subtraction.
  const voiced = new Float64Array(count + 1);
  const loudness = new Float64Array(count + 1);
  const clipped = new Float64Array(count + 1);
  for (let f = 0; f < count; f += 1) {
    voiced[f + 1] = voiced[f]! + (rms[f]! >= threshold ? 1 : 0);
    loudness[f + 1] = loudness[f]! + Math.log10(Math.max(rms[f]!, 0.0001));
    clipped[f + 1] = clipped[f]! + (peak[f]! >= CLIP_PEAK ? 1 : 0);
  }
  const m = Math.min(regionLength, MAX_WINDOW_FRAMES);
  let best = regionStart;
  let bestScore = -Infinity;
  for (let start = regionStart; start <= regionEnd - m; start += WINDOW_STEP_FRAMES) {
    const end = start + m;
    const score =
      (4 * (voiced[end]! - voiced[start]!)) / m +
      (loudness[end]! - loudness[start]!) / m -
      (8 * (clipped[end]! - clipped[start]!)) / m;
    if (score > bestScore) [best, bestScore] = [start, score];
  }
  return { start: best, length: m };
}

export interface SampleWindow {
  // Sample indices, end excluded.
  start: number;
  end: number;
}

// The best window of speech in samples at `rate`, by frames of 20 ms.
export function chooseSampleWindow(samples: Float32Array, rate: number): SampleWindow {
  const frameLength = Math.max(1, Math.round(rate * FRAME_SECONDS));
  const { start, length } = chooseSampleFrames(measureFrames(samples, 1, frameLength));
  return { start: start * frameLength, end: Math.min(samples.length, (start + length) * frameLength) };
}

// Removes the mean and brings the largest deviation to 0.9, amplifying by at most 8.
export function normaliseSample(samples: Float32Array): Float32Array {
  let sum = 0;
  for (const v of samples) sum += v;
  const mean = samples.length === 0 ? 0 : sum / samples.length;
  let largest = 0;
  for (const v of samples) largest = Math.max(largest, Math.abs(v - mean));
  if (largest < MIN_DEVIATION) throw new CustomVoiceError('no_clear_speech');
  const gain = Math.min(MAX_GAIN, TARGET_PEAK / largest);
  return samples.map((v) => Math.max(-1, Math.min(1, (v - mean) * gain)));
}

// Where a WAV file of 16 kHz mono 16-bit PCM keeps its samples (bytes, an even count), read
// from its chunks; "unsupported_audio" for any other file. A data chunk that claims more than
// the file holds ends with the file.
export function pcmDataOf(wav: ArrayBuffer): { start: number; bytes: number } {
  const view = new DataView(wav);
  const tag = (at: number) => String.fromCharCode(...new Uint8Array(wav, at, 4));
  if (wav.byteLength < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') throw new CustomVoiceError('unsupported_audio');
  let format = false;
  for (let at = 12; at + 8 <= wav.byteLength;) {
    const size = view.getUint32(at + 4, true);
    if (tag(at) === 'fmt ') {
      format =
        size >= 16 &&
        at + 24 <= wav.byteLength &&
        view.getUint16(at + 8, true) === 1 &&
        view.getUint16(at + 10, true) === 1 &&
        view.getUint32(at + 12, true) === SAMPLE_RATE &&
        view.getUint16(at + 22, true) === 16;
    } else if (tag(at) === 'data') {
      if (!format) break;
      const bytes = Math.min(size, wav.byteLength - at - 8);
      return { start: at + 8, bytes: bytes - (bytes % 2) };
    }
    at += 8 + size + (size % 2);
  }
  throw new CustomVoiceError('unsupported_audio');
}

// The preparation itself, on a WAV of 16 kHz mono 16-bit PCM (what the converter writes).
export async function prepareSampleFromWav(wav: ArrayBuffer): Promise<PreparedSample> {
  const data = pcmDataOf(wav);
  // Chunks keep an even length, so the samples begin at an even offset.
  const pcm = new Int16Array(wav, data.start, data.bytes / 2);
  const frameLength = Math.round(SAMPLE_RATE * FRAME_SECONDS);
  const { start, length } = chooseSampleFrames(measureFrames(pcm, 1 / 32768, frameLength));
  const window = pcm.subarray(start * frameLength, Math.min(pcm.length, (start + length) * frameLength));
  const samples = normaliseSample(Float32Array.from(window, (v) => v / 32768));
  const bytes = encodeWav(samples);
  return {
    wav: new Blob([bytes], { type: 'audio/wav' }),
    checksum: await sha256Hex(bytes),
    durationMs: Math.round((samples.length / SAMPLE_RATE) * 1000),
  };
}

// What the worker answers.
export type PreparationReply = { bytes: ArrayBuffer; checksum: string; durationMs: number } | { error: string };

function prepareInWorker(wav: ArrayBuffer | Blob): Promise<PreparedSample> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./sample-worker.ts', import.meta.url), { type: 'module' });
    const fail = (event: Event) => {
      event.preventDefault();
      worker.terminate();
      reject(new CustomVoiceError('unsupported_audio'));
    };
    worker.onerror = fail;
    worker.onmessageerror = fail;
    worker.onmessage = ({ data }: MessageEvent<PreparationReply>) => {
      worker.terminate();
      if ('error' in data) reject(new Error(data.error));
      else
        resolve({
          wav: new Blob([data.bytes], { type: 'audio/wav' }),
          checksum: data.checksum,
          durationMs: data.durationMs,
        });
    };
    worker.postMessage(wav, wav instanceof ArrayBuffer ? [wav] : []);
  });
}

// The converter's WAV (its bytes, which the worker takes over, or a file) to the sample a custom
// voice is made from, worked out off the page's thread. "no_clear_speech" and "sample_too_short"
// pass through; any other failure is "unsupported_audio".
export async function prepareCustomVoiceSample(
  wav: ArrayBuffer | Blob,
  prepare: (wav: ArrayBuffer | Blob) => Promise<PreparedSample> = prepareInWorker,
): Promise<PreparedSample> {
  try {
    return await prepare(wav);
  } catch (error) {
    const code = error instanceof Error ? error.message : '';
    if (code === 'no_clear_speech' || code === 'sample_too_short') throw new CustomVoiceError(code);
    throw new CustomVoiceError('unsupported_audio');
  }
}
