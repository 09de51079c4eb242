import { describe, expect, it } from 'vitest';
import {
  bandBins,
  bandTargets,
  followBands,
  isTooQuiet,
  levelDb,
  LiveMeter,
  voicedWeight,
  type MeterReading,
} from '../live-meter';

describe('the live meter', () => {
  it('weighs voiced time by loudness and calls a voice too quiet after 3 s below a tenth voiced', () => {
    expect([-40, -35, -30, -25, -10].map(voicedWeight)).toEqual([0, 0.5, 0.75, 1, 1]);
    expect(levelDb(new Float32Array(16))).toBe(-100);
    expect(levelDb(new Float32Array(16).fill(0.1))).toBeCloseTo(-20, 6);
    expect([isTooQuiet(0.39, 4), isTooQuiet(0.41, 4), isTooQuiet(0, 3)]).toEqual([true, false, false]);
  });

  it('spaces 12 bands from 80 Hz to 8 kHz (or half the rate) over the analyser bins', () => {
    const bins = bandBins(48_000);
    expect(bins).toHaveLength(12);
    expect(bins[0]).toEqual([3, 5]);
    expect(bins[11]).toEqual([232, 341]);
    for (let k = 1; k < 12; k += 1) expect(bins[k]![0]).toBeGreaterThanOrEqual(bins[k - 1]![0]);
    expect(bandBins(8000)[11]![1]).toBe(1024);
    const levels = new Float32Array(1024).fill(-Infinity);
    levels[3] = -20;
    levels[300] = -75;
    expect(bandTargets(levels, bins).map((v) => Math.round(v * 100) / 100)).toEqual([
      1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    ]);
  });

  it('rises with 40 ms and falls with 160 ms, showing tiny values as 0', () => {
    const [up] = followBands([0], [1], 40);
    const [down] = followBands([1], [0], 160);
    expect(up).toBeCloseTo(1 - Math.exp(-1), 6);
    expect(down).toBeCloseTo(Math.exp(-1), 6);
    expect(followBands([0.0005], [0], 16)).toEqual([0]);
  });

  it('publishes readings every 80 ms and bars every 32 ms of frames', () => {
    const readings: MeterReading[] = [];
    let bars = 0;
    const loud = {
      getFloatTimeDomainData: (b: Float32Array) => b.fill(0.2),
      getFloatFrequencyData: (b: Float32Array) => b.fill(-40),
    };
    const meter = new LiveMeter(
      loud,
      48_000,
      0,
      (r) => readings.push(r),
      () => (bars += 1),
    );
    for (let time = 0; time <= 160; time += 16) meter.step(time, time);
    expect(readings.map((r) => r.elapsedSeconds)).toEqual([0, 0.08, 0.16]);
    expect(readings.at(-1)!.voicedSeconds).toBeCloseTo(0.16, 6);
    expect(bars).toBe(6);
  });
});
