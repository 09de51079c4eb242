// The recorder's live meter: how much speech was captured (voiced time weighted by loudness),
// whether the voice is too quiet, and 12 spectrum bars from 80 Hz up, read from an analyser of
// 2,048 samples every animation frame.
export const ANALYSER_SIZE = 2048;
export const BAND_COUNT = 12;
export const LOW_HZ = 80;
export const HIGH_HZ = 8000;
export const MAX_FRAME_MS = 100;
export const PUBLISH_MS = 80;
export const SPECTRUM_MS = 32;
export const QUIET_AFTER_S = 3;
export const QUIET_RATIO = 0.1;
export const RISE_TAU_MS = 40;
export const FALL_TAU_MS = 160;

// 20 × log10 of the RMS; -100 for silence.
export function levelDb(samples: ArrayLike<number>): number {
  let energy = 0;
  for (let i = 0; i < samples.length; i += 1) energy += samples[i]! * samples[i]!;
  const rms = samples.length === 0 ? 0 : Math.sqrt(energy / samples.length);
  return rms > 0 ? 20 * Math.log10(rms) : -100;
}

// How much of a frame counts as voiced: none below -35 dB, all from -25 dB, linear between.
export function voicedWeight(db: number): number {
  if (db < -35) return 0;
  if (db >= -25) return 1;
  return 0.5 + (0.5 * (db + 35)) / 10;
}

export const isTooQuiet = (voicedSeconds: number, elapsedSeconds: number) =>
  elapsedSeconds > QUIET_AFTER_S && voicedSeconds / elapsedSeconds < QUIET_RATIO;

// The analyser bins of each band, [start, end), spaced logarithmically from 80 Hz to
// min(8 kHz, half the sample rate).
export function bandBins(sampleRate: number, size = ANALYSER_SIZE): [number, number][] {
  const top = Math.min(HIGH_HZ, sampleRate / 2);
  const binWidth = sampleRate / size;
  const edge = (k: number) => (LOW_HZ * (top / LOW_HZ) ** (k / BAND_COUNT)) / binWidth;
  return Array.from({ length: BAND_COUNT }, (_, k) => {
    const start = Math.max(1, Math.floor(edge(k)));
    return [start, Math.min(size / 2, Math.max(start + 1, Math.floor(edge(k + 1))))];
  });
}

// Each band's target: its largest finite bin level in dB, mapped from -75..-20 dB to 0..1.
export function bandTargets(levels: ArrayLike<number>, bins: readonly [number, number][]): number[] {
  return bins.map(([start, end]) => {
    let largest = -Infinity;
    for (let i = start; i < end; i += 1) if (Number.isFinite(levels[i]!)) largest = Math.max(largest, levels[i]!);
    return Number.isFinite(largest) ? Math.max(0, Math.min(1, (largest + 75) / 55)) : 0;
  });
}

// Moves each bar toward its target: quickly up (40 ms), slowly down (160 ms).
export function followBands(bars: readonly number[], targets: readonly number[], elapsedMs: number): number[] {
  return bars.map((bar, i) => {
    const target = targets[i] ?? 0;
    const tau = target > bar ? RISE_TAU_MS : FALL_TAU_MS;
    const next = bar + (target - bar) * (1 - Math.exp(-elapsedMs / tau));
    return next < 0.001 ? 0 : next;
  });
}

export interface MeterReading {
  voicedSeconds: number;
  elapsedSeconds: number;
  tooQuiet: boolean;
}

export interface AnalyserSource {
  getFloatTimeDomainData(buffer: Float32Array<ArrayBuffer>): void;
  getFloatFrequencyData(buffer: Float32Array<ArrayBuffer>): void;
}

// Evaluated once per animation frame with the frame's time; publishes readings every 80 ms and
// bars every 32 ms.
export class LiveMeter {
  private voicedMs = 0;
  private lastFrame: number | null = null;
  private lastPublish = -Infinity;
  private lastSpectrum: number | null = null;
  private bars: number[] = new Array<number>(BAND_COUNT).fill(0);
  private readonly time = new Float32Array(ANALYSER_SIZE);
  private readonly frequency = new Float32Array(ANALYSER_SIZE / 2);
  private readonly bins: [number, number][];

  constructor(
    private readonly analyser: AnalyserSource,
    sampleRate: number,
    private readonly startedAt: number,
    private readonly onReading: (reading: MeterReading) => void,
    private readonly onBars: (bars: readonly number[]) => void,
  ) {
    this.bins = bandBins(sampleRate);
  }

  // `frameTime` orders the frames; `now` is the wall clock the elapsed time is counted on.
  step(frameTime: number, now: number): void {
    this.analyser.getFloatTimeDomainData(this.time);
    const frameMs = this.lastFrame === null ? 0 : Math.min(MAX_FRAME_MS, Math.max(0, frameTime - this.lastFrame));
    this.lastFrame = frameTime;
    this.voicedMs += frameMs * voicedWeight(levelDb(this.time));
    if (frameTime - this.lastPublish >= PUBLISH_MS) {
      this.lastPublish = frameTime;
      const voicedSeconds = this.voicedMs / 1000;
      const elapsedSeconds = Math.max(0, now - this.startedAt) / 1000;
      this.onReading({ voicedSeconds, elapsedSeconds, tooQuiet: isTooQuiet(voicedSeconds, elapsedSeconds) });
    }
    if (this.lastSpectrum === null || frameTime - this.lastSpectrum >= SPECTRUM_MS) {
      const elapsed = this.lastSpectrum === null ? SPECTRUM_MS : frameTime - this.lastSpectrum;
      this.lastSpectrum = frameTime;
      this.analyser.getFloatFrequencyData(this.frequency);
      this.bars = followBands(this.bars, bandTargets(this.frequency, this.bins), elapsed);
      this.onBars(this.bars);
    }
  }
}
