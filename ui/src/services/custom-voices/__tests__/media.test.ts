// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeConverter, fakeLoader } from '../../../testing/fake-converter';
import { CustomVoiceError } from '../errors';
import { CONVERTER_LIMITS, createMediaConversion, MAX_MEDIA_BYTES, mediaExtension } from '../media';
import { encodeWav } from '../wav';

// The code a conversion failed with, "AbortError" when cancelled, or "none".
const code = (run: Promise<unknown>) =>
  run.then(
    () => 'none',
    (error: Error) => (error instanceof CustomVoiceError ? error.code : error.name),
  );

describe('convertLocalMediaToWav', () => {
  it('converts the first audio stream to 16 kHz mono PCM under random names, then deletes both files', async () => {
    const converter = new FakeConverter({ progress: [-0.5, Number.NaN, 0.3, 0.2, 1.7, Infinity] });
    const convert = createMediaConversion(async () => converter);
    const progress: number[] = [];
    const wav = await convert(new Blob(['video bytes']), 'Holiday clip.MP4', (p) => progress.push(p));

    expect(wav.byteLength).toBe(44 + 32_000);
    // 0, the converter's finite values clamped and never going back, then 1.
    expect(progress).toEqual([0, 0, 0.3, 0.3, 1, 1]);
    const [args] = converter.runs;
    const input = args![args!.indexOf('-i') + 1]!;
    expect(input).toMatch(/^[0-9a-f]{32}\.mp4$/);
    expect(args!.at(-1)).toMatch(/^[0-9a-f]{32}-output\.wav$/);
    expect(args!.join(' ')).toContain('-map 0:a:0 -vn');
    expect(args!.join(' ')).toContain('-t 1800');
    expect(args!.join(' ')).toContain('-ac 1 -ar 16000 -c:a pcm_s16le');
    expect(converter.files.size).toBe(0);

    // Bytes given are handed to the converter as they are.
    const bytes = new ArrayBuffer(3);
    converter.writeFile = async (path, data) => {
      expect(data.buffer).toBe(bytes);
      converter.files.set(path, data);
    };
    await convert(bytes, 'no-extension');
    expect(converter.runs[1]![1]).toMatch(/^[0-9a-f]{32}\.media$/);
    expect(converter.runs[1]![1]).not.toBe(input);
  });

  it.each([
    ['a non-zero exit status', { status: 1 }],
    ['no output at all', { output: null }],
    ['an output without samples', { output: encodeWav(new Float32Array(0)) }],
    ['an output that is no WAV', { output: 'text' }],
  ])('refuses %s as unsupported media and deletes what it wrote', async (_, run) => {
    const converter = new FakeConverter(run);
    const convert = createMediaConversion(async () => converter);
    expect(await code(convert(new Blob(['x']), 'a.mp3'))).toBe('unsupported_media');
    expect(converter.files.size).toBe(0);
    expect(converter.terminated).toBe(false);
    expect(await code(convert(new Blob(['x']), 'b.mp3'))).toBe('unsupported_media');
    expect(converter.runs).toHaveLength(2);
  });

  it('loads the converter again after a failed load or a converter that failed, and refuses huge files unread', async () => {
    const loaded: FakeConverter[] = [];
    let loads = 0;
    const convert = createMediaConversion(async () => {
      loads += 1;
      if (loads === 1) throw new Error('wasm streaming compile failed');
      const converter = new FakeConverter({ fail: loads === 2 });
      loaded.push(converter);
      return converter;
    });
    expect(await code(convert(new Blob(['x']), 'a.wav'))).toBe('unsupported_media');
    expect(await code(convert(new Blob(['x']), 'a.wav'))).toBe('unsupported_media');
    expect(loaded[0]!.terminated).toBe(true);
    expect(await code(convert(new Blob(['x']), 'a.wav'))).toBe('none');
    expect(await code(convert(new Blob(['x']), 'b.wav'))).toBe('none');
    expect(loads).toBe(3);

    const huge = { size: MAX_MEDIA_BYTES + 1, arrayBuffer: () => Promise.reject(new Error('read')) } as unknown as Blob;
    expect(await code(convert(huge, 'long.wav'))).toBe('file_too_large');
    expect(loaded[1]!.runs).toHaveLength(2);
  });

  it('runs conversions one after another', async () => {
    const order: string[] = [];
    let release!: () => void;
    const converter = new FakeConverter();
    const exec = converter.exec.bind(converter);
    converter.exec = async (args) => {
      if (order.length === 0) await new Promise<void>((resolve) => (release = resolve));
      order.push(args[1]!.slice(-3));
      return exec(args);
    };
    const convert = createMediaConversion(async () => converter);
    const first = convert(new Blob(['a']), 'a.wav');
    const second = convert(new Blob(['b']), 'b.ogg');
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(order).toEqual([]);
    release();
    await Promise.all([first, second]);
    expect(order).toEqual(['wav', 'ogg']);
  });

  it.each([
    ['talk.MP3', 'mp3'],
    ['archive.tar.gz', 'gz'],
    ['no-extension', 'media'],
    ['weird.abcdefghi', 'media'],
    ['dots.', 'media'],
    ['space. mp3', 'media'],
  ])('takes the extension of %s as %s', (name, extension) => {
    expect(mediaExtension(name)).toBe(extension);
  });
});

describe("the converter's worker", () => {
  // Files up to 8 bytes keep the worker; a run may take 1 s plus 1 ms a byte.
  const limits = { ...CONVERTER_LIMITS, releaseAboveBytes: 8, execFloorMs: 1_000, execMsPerMiB: 1024 * 1024 };
  const bytes = (count: number) => new ArrayBuffer(count);
  // Every promise settled that can be (the timers that count are the fake ones).
  const flush = () => new Promise((resolve) => setImmediate(resolve));

  afterEach(() => {
    vi.useRealTimers();
  });

  it('is ended after a minute unused and after a file over the size, and loaded anew for the next', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { load, loaded } = fakeLoader();
    const convert = createMediaConversion(load, limits);
    await convert(bytes(8), 'a.wav');
    await vi.advanceTimersByTimeAsync(CONVERTER_LIMITS.idleMs - 1);
    // A conversion starts the minute again.
    await convert(bytes(8), 'b.wav');
    await vi.advanceTimersByTimeAsync(CONVERTER_LIMITS.idleMs - 1);
    expect(loaded).toHaveLength(1);
    expect(loaded[0]!.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(loaded[0]!.terminated).toBe(true);

    await convert(bytes(9), 'c.wav');
    expect(loaded).toHaveLength(2);
    expect(loaded[1]!.terminated).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
    await convert(bytes(1), 'd.wav');
    expect(loaded).toHaveLength(3);
    expect(loaded.map((converter) => converter.runs.length)).toEqual([2, 1, 1]);
  });

  it('ends a running conversion when cancelled; one cancelled while it waits never starts', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { load, loaded } = fakeLoader({ hang: true }, {});
    const convert = createMediaConversion(load, limits);
    const running = new AbortController();
    const waiting = new AbortController();
    const first = code(convert(bytes(1), 'a.mp3', undefined, running.signal));
    const second = code(convert(bytes(1), 'b.ogg', undefined, waiting.signal));
    const third = code(convert(bytes(1), 'c.wav'));
    await flush();
    expect(loaded[0]!.runs).toHaveLength(1);

    waiting.abort();
    expect(await second).toBe('AbortError');
    expect(loaded[0]!.terminated).toBe(false);
    running.abort();
    expect(await first).toBe('AbortError');
    expect(loaded[0]!.terminated).toBe(true);

    expect(await third).toBe('none');
    expect(loaded).toHaveLength(2);
    expect(loaded[1]!.runs.map((args) => args[1]!.slice(-3))).toEqual(['wav']);
    // The idle minute alone: no run left a time-out behind.
    expect(vi.getTimerCount()).toBe(1);
  });

  it('ends a load at once when cancelled; a converter that loads after all is ended unused', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const late = new FakeConverter();
    let finishLoad!: () => void;
    const signals: AbortSignal[] = [];
    const { load: loadNext, loaded } = fakeLoader();
    const load = vi.fn((signal: AbortSignal) => {
      signals.push(signal);
      if (signals.length > 1) return loadNext();
      return new Promise<FakeConverter>((resolve) => (finishLoad = () => resolve(late)));
    });
    const convert = createMediaConversion(load, limits);
    const cancel = new AbortController();
    const cancelled = code(convert(bytes(1), 'a.wav', undefined, cancel.signal));
    const next = code(convert(bytes(1), 'b.wav'));
    await flush();
    cancel.abort();
    expect(signals[0]!.aborted).toBe(true);
    expect(await cancelled).toBe('AbortError');
    expect(await next).toBe('none');
    expect(loaded[0]!.runs).toHaveLength(1);

    finishLoad();
    await flush();
    expect(late.terminated).toBe(true);
    expect(late.runs).toHaveLength(0);
  });

  it('ends a run past its time-out (the floor plus the factor of the input) with its own error', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { load, loaded } = fakeLoader({ hang: true }, {});
    const convert = createMediaConversion(load, limits);
    let outcome = 'pending';
    void code(convert(bytes(5), 'a.wav')).then((result) => (outcome = result));
    await flush();
    await vi.advanceTimersByTimeAsync(1_004);
    expect(outcome).toBe('pending');
    expect(loaded[0]!.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBe('conversion_timed_out');
    expect(loaded[0]!.terminated).toBe(true);

    expect(await code(convert(bytes(5), 'b.wav'))).toBe('none');
    expect(loaded).toHaveLength(2);
  });

  // Where a run stalls: a step of the first converter loaded that never settles (the clean-up:
  // the deletions after the output was read).
  type Stall = 'load' | 'writeFile' | 'deleteFile' | 'readFile' | 'clean-up';
  const never = () => new Promise<never>(() => undefined);
  function stallingLoader(stall: Stall) {
    const loaded: FakeConverter[] = [];
    const signals: AbortSignal[] = [];
    const load = async (signal: AbortSignal) => {
      signals.push(signal);
      const converter = new FakeConverter();
      if (signals.length === 1) {
        if (stall === 'load') return never();
        if (stall === 'clean-up') {
          const remove = converter.deleteFile.bind(converter);
          let deletions = 0;
          converter.deleteFile = (path) => ((deletions += 1) > 1 ? never() : remove(path));
        } else converter[stall] = never;
      }
      loaded.push(converter);
      return converter;
    };
    // Whether the first converter's work was ended: its load aborted, or its worker ended.
    const ended = () => (stall === 'load' ? signals[0]!.aborted : loaded[0]!.terminated);
    return { load, loaded, ended };
  }

  // Steps take 500 ms plus 1 ms per KiB moved; a load 2 s; the worker is kept after 5 KiB.
  const stepLimits = {
    ...CONVERTER_LIMITS,
    loadMs: 2_000,
    stepFloorMs: 500,
    stepMsPerMiB: 1024,
    releaseAboveBytes: 1024 * 1024,
  };
  const OUTPUT_KIB = Math.ceil((44 + 30 * 60 * 16_000 * 2) / 1024);

  it.each([
    ['load', 2_000, 'converter_timed_out'],
    ['writeFile', 500 + 5, 'conversion_timed_out'],
    ['deleteFile', 500, 'conversion_timed_out'],
    // Bounded by the largest output (30 minutes at 16 kHz), whatever the input.
    ['readFile', 500 + OUTPUT_KIB, 'conversion_timed_out'],
    // The result stands; the worker is not trusted with the next run.
    ['clean-up', 500, 'none'],
  ] as const)(
    'ends a %s that never settles at its bound, and the next conversion runs',
    async (stall, bound, outcome) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      const { load, loaded, ended } = stallingLoader(stall);
      const convert = createMediaConversion(load, stepLimits);
      let first = 'pending';
      void code(convert(bytes(5 * 1024), 'a.mp3')).then((result) => (first = result));
      const next = code(convert(bytes(1), 'b.wav'));
      await flush();
      await vi.advanceTimersByTimeAsync(bound - 1);
      expect(first).toBe('pending');
      expect(ended()).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(first).toBe(outcome);
      expect(ended()).toBe(true);

      expect(await next).toBe('none');
      // On a converter of its own.
      expect(loaded.at(-1)!.runs.map((args) => args[1]!.slice(-3))).toEqual(['wav']);
      expect(loaded.at(-1)!.terminated).toBe(false);
    },
  );

  it.each(['load', 'writeFile', 'deleteFile', 'readFile', 'clean-up'] as const)(
    'ends a run stalled in its %s at once when cancelled, and the next conversion runs',
    async (stall) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      const { load, loaded, ended } = stallingLoader(stall);
      const convert = createMediaConversion(load, stepLimits);
      const cancel = new AbortController();
      const first = code(convert(bytes(5 * 1024), 'a.mp3', undefined, cancel.signal));
      const next = code(convert(bytes(1), 'b.wav'));
      await flush();
      expect(ended()).toBe(false);
      cancel.abort();
      expect(ended()).toBe(true);
      expect(await first).toBe('AbortError');
      expect(await next).toBe('none');
      expect(loaded.at(-1)!.runs.map((args) => args[1]!.slice(-3))).toEqual(['wav']);
      // The idle minute alone: no step left its bound behind.
      expect(vi.getTimerCount()).toBe(1);
    },
  );
});
