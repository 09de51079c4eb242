// The reference sample of a custom voice, prepared in the page: the clearest stretch of speech of
// at most 15 s, cut from a decoded file by 20 ms frames, brought to 16 kHz, normalised and
// written as WAV with its SHA-256.
import { CustomVoiceError } from './errors';
import { firstAudioTrackOnly } from './first-audio-track';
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

export interface DecodedAudio {
  sampleRate: number;
  channels: readonly Float32Array[];
}

// The browser's audio facilities the preparation uses (injectable for tests).
export interface SampleAudio {
  decode(bytes: ArrayBuffer): Promise<DecodedAudio>;
  // Brings samples at `rate` to 16 kHz.
  resample(samples: Float32Array<ArrayBuffer>, rate: number): Promise<Float32Array>;
}

export interface PreparedSample {
  wav: Blob; // audio/wav
  checksum: string; // SHA-256 of the WAV bytes, lower-case hex
  durationMs: number;
}

export function mixToMono(channels: readonly Float32Array[]): Float32Array<ArrayBuffer> {
  const first = channels[0];
  if (!first || channels.length === 1) return Float32Array.from(first ?? []);
  const mono = new Float32Array(first.length);
  for (const channel of channels) for (let i = 0; i < mono.length; i += 1) mono[i]! += channel[i] ?? 0;
  for (let i = 0; i < mono.length; i += 1) mono[i]! /= channels.length;
  return mono;
}

export interface SampleWindow {
  // Sample indices, end excluded.
  start: number;
  end: number;
}

// The best window of speech: frames of 20 ms with their RMS and peak; voiced frames reach
// max(0.008, 2.8 × the 20th-percentile RMS); the region spans the voiced frames with 10 frames
// each side; of the windows of at most 750 frames inside it (every 10 frames), the first with the
// highest score of voicing, loudness and (negatively) clipping wins.
export function chooseSampleWindow(samples: Float32Array, rate: number): SampleWindow {
  const frameLength = Math.max(1, Math.round(rate * FRAME_SECONDS));
  const count = Math.ceil(samples.length / frameLength);
  const rms = new Float64Array(count);
  const peak = new Float64Array(count);
  for (let f = 0; f < count; f += 1) {
    const from = f * frameLength;
    const to = Math.min(samples.length, from + frameLength);
    let energy = 0;
    let largest = 0;
    for (let i = from; i < to; i += 1) {
      const v = samples[i]!;
      energy += v * v;
      largest = Math.max(largest, Math.abs(v));
    }
    rms[f] = Math.sqrt(energy / (to - from));
    peak[f] = largest;
  }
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
  return { start: best * frameLength, end: Math.min(samples.length, (best + m) * frameLength) };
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

export async function sampleFromAudio(decoded: DecodedAudio, resample: SampleAudio['resample']): Promise<PreparedSample> {
  const mono = mixToMono(decoded.channels);
  const { start, end } = chooseSampleWindow(mono, decoded.sampleRate);
  const window = mono.slice(start, end);
  const at16k = decoded.sampleRate === SAMPLE_RATE ? window : await resample(window, decoded.sampleRate);
  const samples = normaliseSample(at16k);
  const bytes = encodeWav(samples);
  return {
    wav: new Blob([bytes], { type: 'audio/wav' }),
    checksum: await sha256Hex(bytes),
    durationMs: Math.round((samples.length / SAMPLE_RATE) * 1000),
  };
}

function browserAudio(): SampleAudio {
  return {
    async decode(bytes) {
      const context = new AudioContext();
      try {
        const buffer = await context.decodeAudioData(firstAudioTrackOnly(bytes));
        return {
          sampleRate: buffer.sampleRate,
          channels: Array.from({ length: buffer.numberOfChannels }, (_, i) => buffer.getChannelData(i)),
        };
      } finally {
        await context.close().catch((error: unknown) => console.warn('Could not release audio context', error));
      }
    },
    async resample(samples, rate) {
      const length = Math.max(1, Math.round((samples.length / rate) * SAMPLE_RATE));
      const source = new OfflineAudioContext(1, samples.length, rate).createBuffer(1, samples.length, rate);
      source.copyToChannel(samples, 0);
      const context = new OfflineAudioContext(1, length, SAMPLE_RATE);
      const node = context.createBufferSource();
      node.buffer = source;
      node.connect(context.destination);
      node.start();
      return (await context.startRendering()).getChannelData(0);
    },
  };
}

// A decodable audio file (the converter's WAV) to the sample a custom voice is made from.
// "no_clear_speech" and "sample_too_short" pass through; any other failure is "unsupported_audio".
export async function prepareCustomVoiceSample(file: Blob, audio: SampleAudio = browserAudio()): Promise<PreparedSample> {
  try {
    return await sampleFromAudio(await audio.decode(await file.arrayBuffer()), (samples, rate) => audio.resample(samples, rate));
  } catch (error) {
    if (error instanceof CustomVoiceError && (error.code === 'no_clear_speech' || error.code === 'sample_too_short')) throw error;
    throw new CustomVoiceError('unsupported_audio');
  }
}
