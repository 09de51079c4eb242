// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { CustomVoiceError } from '../errors';
import { chooseSampleWindow, normaliseSample, prepareCustomVoiceSample, type SampleAudio } from '../sample';
import { encodeWav } from '../wav';
import { noise, peakOf, RATE, speak } from './signals';

const seconds = (samples: number) => samples / RATE;
const code = (run: () => unknown) => {
  try {
    run();
  } catch (error) {
    return error instanceof CustomVoiceError ? error.code : String(error);
  }
  return 'none';
};

// Decodes the WAV the preparation writes (16-bit mono), standing in for the browser's decoder.
const wavAudio: SampleAudio = {
  async decode(bytes) {
    const view = new DataView(bytes);
    const rate = view.getUint32(24, true);
    const count = view.getUint32(40, true) / 2;
    const samples = new Float32Array(count);
    for (let i = 0; i < count; i += 1) samples[i] = view.getInt16(44 + i * 2, true) / 32768;
    return { sampleRate: rate, channels: [samples] };
  },
  resample: async () => {
    throw new Error('not at 16 kHz');
  },
};

describe('the sample window', () => {
  it('takes the loudest unclipped 15 s of a minute of speech', () => {
    // Speech from 5 s to 55 s: clipped from 10 s to 25 s, louder from 25 s to 40 s.
    const signal = speak(speak(speak(noise(60), 5, 55), 10, 25, 0.3, true), 25, 40, 0.4);
    const window = chooseSampleWindow(signal, RATE);
    expect([seconds(window.start), seconds(window.end)]).toEqual([25, 40]);
  });

  it.each([
    ['4.9 s of speech (245 frames with the margins clamped)', 4.9, 'sample_too_short'],
    ['5.0 s of speech (250 frames)', 5, 'none'],
  ])('%s', (_, length, expected) => {
    expect(code(() => chooseSampleWindow(speak(new Float32Array(Math.round(length * RATE)), 0, length), RATE))).toBe(expected);
  });

  it('finds no speech in silence or in noise below the floor', () => {
    expect(code(() => chooseSampleWindow(new Float32Array(10 * RATE), RATE))).toBe('no_clear_speech');
    expect(code(() => chooseSampleWindow(noise(10, 0.005), RATE))).toBe('no_clear_speech');
    expect(code(() => chooseSampleWindow(new Float32Array(0), RATE))).toBe('no_clear_speech');
  });

  it('counts frames at the decoder rate: 20 ms are 960 samples at 48 kHz', () => {
    const at48k = new Float32Array(8 * 48_000);
    for (let i = 48_000; i < 7 * 48_000; i += 1) at48k[i] = (i % 9600 < 7680 ? 0.2 : 0) * Math.sin(i / 40);
    const window = chooseSampleWindow(at48k, 48_000);
    // Bursts from 1 s to 6.96 s, with 10 frames of margin each side.
    expect([window.start, window.end]).toEqual([48_000 - 9600, 48_000 * 6.96 + 9600]);
  });
});

describe('normalising', () => {
  it.each([
    ['a loud voice to a peak of 0.9', 0.45, 2, 0.9],
    ['a very quiet voice by 8, not by 18', 0.05, 8, 0.4],
  ])('brings %s', (_, peak, gain, after) => {
    const samples = Float32Array.from({ length: 1600 }, (_, i) => peak * Math.sin(i / 5));
    const result = normaliseSample(samples);
    expect(peakOf(result)).toBeCloseTo(after, 3);
    expect(result[7]! / samples[7]!).toBeCloseTo(gain, 1);
  });

  it('removes the mean and refuses a signal that hardly moves', () => {
    const offset = Float32Array.from({ length: 1000 }, (_, i) => 0.5 + 0.1 * Math.sin(i));
    expect(Math.abs(normaliseSample(offset).reduce((sum, v) => sum + v, 0) / 1000)).toBeLessThan(1e-4);
    expect(code(() => normaliseSample(new Float32Array(1000).fill(0.3)))).toBe('no_clear_speech');
  });
});

describe('prepareCustomVoiceSample', () => {
  // A minute of generated audio: slow on a busy machine.
  it('writes the best 15 s as a 16 kHz WAV with its checksum and duration', async () => {
    const signal = speak(speak(speak(noise(60), 5, 55), 10, 25, 0.3, true), 25, 40, 0.4);
    const sample = await prepareCustomVoiceSample(new Blob([encodeWav(signal)]), wavAudio);
    const bytes = new Uint8Array(await sample.wav.arrayBuffer());
    expect(sample.wav.type).toBe('audio/wav');
    expect(sample.durationMs).toBe(15_000);
    expect(bytes.length).toBe(44 + 15 * RATE * 2);
    expect(sample.checksum).toMatch(/^[0-9a-f]{64}$/);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    expect(sample.checksum).toBe(Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join(''));
    const decoded = (await wavAudio.decode(bytes.buffer)).channels[0]!;
    expect(peakOf(decoded)).toBeCloseTo(0.9, 2);
  }, 30_000);

  it('passes the speech failures through and turns anything else into unsupported audio', async () => {
    const fail = (audio: Partial<SampleAudio>, file = new Blob([encodeWav(new Float32Array(RATE))])) =>
      prepareCustomVoiceSample(file, { ...wavAudio, ...audio }).catch((error: CustomVoiceError) => error.code);
    expect(await fail({})).toBe('no_clear_speech');
    expect(await fail({}, new Blob([encodeWav(speak(new Float32Array(3 * RATE), 0, 3))]))).toBe('sample_too_short');
    expect(await fail({ decode: () => Promise.reject(new DOMException('bad', 'EncodingError')) })).toBe('unsupported_audio');
  });
});
