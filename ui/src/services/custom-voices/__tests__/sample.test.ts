// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { CustomVoiceError } from '../errors';
import {
  chooseSampleWindow,
  normaliseSample,
  pcmDataOf,
  prepareCustomVoiceSample,
  prepareSampleFromWav,
} from '../sample';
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

// The 16-bit samples of a WAV with the canonical 44-byte header, as the webview's decoder gives them.
const samplesOf = (bytes: ArrayBuffer) => Float32Array.from(new Int16Array(bytes.slice(44)), (v) => v / 32768);

// RIFF chunks: a four-letter tag, a little-endian size, the contents and a pad byte when odd.
function riff(...chunks: [string, Uint8Array<ArrayBuffer>][]): ArrayBuffer {
  const parts: Uint8Array<ArrayBuffer>[] = [];
  for (const [tag, body] of chunks) {
    const head = new Uint8Array(8);
    head.set([...tag].map((c) => c.charCodeAt(0)));
    new DataView(head.buffer).setUint32(4, body.length, true);
    parts.push(head, body, new Uint8Array(body.length % 2));
  }
  const size = parts.reduce((sum, part) => sum + part.length, 4);
  const header = new Uint8Array(12);
  header.set([...'RIFF'].map((c) => c.charCodeAt(0)));
  new DataView(header.buffer).setUint32(4, size, true);
  header.set(
    [...'WAVE'].map((c) => c.charCodeAt(0)),
    8,
  );
  const file = new Uint8Array(12 + size - 4);
  let at = 0;
  for (const part of [header, ...parts]) {
    file.set(part, at);
    at += part.length;
  }
  return file.buffer;
}
const fmt = (format: number, channels: number, rate: number, bits: number) => {
  const body = new Uint8Array(16);
  const view = new DataView(body.buffer);
  view.setUint16(0, format, true);
  view.setUint16(2, channels, true);
  view.setUint32(4, rate, true);
  view.setUint32(8, (rate * channels * bits) / 8, true);
  view.setUint16(12, (channels * bits) / 8, true);
  view.setUint16(14, bits, true);
  return body;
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
    expect(code(() => chooseSampleWindow(speak(new Float32Array(Math.round(length * RATE)), 0, length), RATE))).toBe(
      expected,
    );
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
    // Ending in a short frame.
    const signal = speak(speak(speak(noise(60, 0.002), 5, 55), 10, 25, 0.3, true), 25, 40, 0.4);
    const recording = new Float32Array(signal.length + 80);
    recording.set(signal);
    const file = encodeWav(recording).buffer;
    const sample = await prepareCustomVoiceSample(file.slice(0), (wav) => prepareSampleFromWav(wav as ArrayBuffer));
    const bytes = new Uint8Array(await sample.wav.arrayBuffer());
    expect(sample.wav.type).toBe('audio/wav');
    expect(sample.durationMs).toBe(15_000);
    expect(bytes.length).toBe(44 + 15 * RATE * 2);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    expect(sample.checksum).toBe(Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join(''));

    // The same as the whole recording decoded at once and cut by the same rules.
    const whole = samplesOf(file);
    const { start, end } = chooseSampleWindow(whole, RATE);
    expect([seconds(start), seconds(end)]).toEqual([25, 40]);
    expect(Buffer.from(bytes).equals(encodeWav(normaliseSample(whole.slice(start, end))))).toBe(true);
    expect(peakOf(samplesOf(bytes.buffer))).toBeCloseTo(0.9, 2);
  }, 30_000);

  it('passes the speech failures through and turns anything else into unsupported audio', async () => {
    const fail = (
      wav: ArrayBuffer,
      prepare = (bytes: ArrayBuffer | Blob) => prepareSampleFromWav(bytes as ArrayBuffer),
    ) => prepareCustomVoiceSample(wav, prepare).catch((error: CustomVoiceError) => error.code);
    expect(await fail(encodeWav(new Float32Array(RATE)).buffer)).toBe('no_clear_speech');
    expect(await fail(encodeWav(speak(new Float32Array(3 * RATE), 0, 3)).buffer)).toBe('sample_too_short');
    expect(await fail(encodeWav(speak(new Float32Array(6 * RATE), 0, 6), 44_100).buffer)).toBe('unsupported_audio');
    expect(await fail(new TextEncoder().encode('not a wav').buffer)).toBe('unsupported_audio');
    expect(await fail(new ArrayBuffer(0), () => Promise.reject(new Error('the worker stopped')))).toBe(
      'unsupported_audio',
    );
  });
});

describe('the WAV reader', () => {
  const pcm = new Uint8Array(6);
  it.each([
    ['the canonical layout', riff(['fmt ', fmt(1, 1, 16_000, 16)], ['data', pcm]), { start: 44, bytes: 6 }],
    [
      'other chunks, one of odd size, before the data',
      riff(['fmt ', fmt(1, 1, 16_000, 16)], ['LIST', new Uint8Array(5)], ['data', pcm]),
      { start: 58, bytes: 6 },
    ],
    [
      'a data chunk that claims more than the file holds',
      riff(['fmt ', fmt(1, 1, 16_000, 16)], ['data', pcm]).slice(0, 47),
      { start: 44, bytes: 2 },
    ],
  ])('finds the samples in %s', async (_, file, data) => {
    expect(pcmDataOf(file)).toEqual(data);
  });

  it.each([
    ['stereo', riff(['fmt ', fmt(1, 2, 16_000, 16)], ['data', pcm])],
    ['48 kHz', riff(['fmt ', fmt(1, 1, 48_000, 16)], ['data', pcm])],
    ['float samples', riff(['fmt ', fmt(3, 1, 16_000, 32)], ['data', pcm])],
    ['data before its format', riff(['data', pcm], ['fmt ', fmt(1, 1, 16_000, 16)])],
    ['no data', riff(['fmt ', fmt(1, 1, 16_000, 16)])],
    [
      'a chunk size past the end',
      Uint8Array.from('RIFF\x04\0\0\0WAVEfmt \xff\xff\xff\xff', (c) => c.charCodeAt(0)).buffer,
    ],
  ])('refuses %s', async (_, file) => {
    expect(() => pcmDataOf(file)).toThrow('unsupported_audio');
  });
});
