// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { CustomVoiceError } from '../errors';
import { createMediaConversion, MAX_MEDIA_BYTES, mediaExtension, type Converter } from '../media';
import { encodeWav } from '../wav';

// A converter with an in-memory file system whose run writes `output` (a second of silence by
// default) and reports `progress` on the way.
class FakeConverter implements Converter {
  files = new Map<string, Uint8Array>();
  runs: string[][] = [];
  terminated = false;
  private listeners = new Set<(event: { progress: number }) => void>();
  constructor(
    private readonly run: {
      status?: number;
      output?: Uint8Array | string | null;
      progress?: number[];
      fail?: boolean;
    } = {},
  ) {}
  async writeFile(path: string, data: Uint8Array) {
    this.files.set(path, data);
  }
  async exec(args: string[]) {
    this.runs.push(args);
    if (this.run.fail) throw new Error('RuntimeError: memory access out of bounds');
    for (const progress of this.run.progress ?? []) this.listeners.forEach((listener) => listener({ progress }));
    const output = this.run.output === undefined ? encodeWav(new Float32Array(16_000)) : this.run.output;
    if (output !== null)
      this.files.set(args.at(-1)!, typeof output === 'string' ? new TextEncoder().encode(output) : output);
    return this.run.status ?? 0;
  }
  async readFile(path: string) {
    const file = this.files.get(path);
    if (!file) throw new Error('ErrnoError: FS error');
    return typeof this.run.output === 'string' ? this.run.output : file;
  }
  async deleteFile(path: string) {
    if (!this.files.delete(path)) throw new Error('ErrnoError: FS error');
  }
  on(_: 'progress', callback: (event: { progress: number }) => void) {
    this.listeners.add(callback);
  }
  off(_: 'progress', callback: (event: { progress: number }) => void) {
    this.listeners.delete(callback);
  }
  terminate() {
    this.terminated = true;
  }
}

const code = (run: Promise<unknown>) =>
  run.then(
    () => 'none',
    (error: CustomVoiceError) => error.code,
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
