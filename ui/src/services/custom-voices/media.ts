// Any audio or video file to 16 kHz mono 16-bit WAV with the page's media converter (converter.ts):
// the file's first audio stream only, no video. The converter is loaded on first use and kept; a
// failed load, or a converter that failed, is loaded anew at the next call. Conversions run one at
// a time.
import { CustomVoiceError } from './errors';
import type { Converter } from './converter';
import { SAMPLE_RATE } from './wav';

// Larger files are refused before they are read: the converter holds the whole file, and the
// page reads it whole to hand it over (bench/README.md, "custom-voice media").
export const MAX_MEDIA_BYTES = 256 * 1024 * 1024;
// The converter writes at most the first 30 minutes (57.6 MB of WAV, held twice while it is read
// back), however long the recording: the 15 s sample is chosen from them.
export const MAX_CONVERTED_SECONDS = 30 * 60;

export type { Converter } from './converter';

export type LoadConverter = () => Promise<Converter>;

const loadBrowserConverter: LoadConverter = async () => (await import('./converter')).loadConverter();

// Lower-case, 1 to 8 letters or digits after the last dot; else "media".
export function mediaExtension(fileName: string): string {
  const match = /\.([a-z0-9]{1,8})$/i.exec(fileName);
  return match ? match[1]!.toLowerCase() : 'media';
}

function randomHex(): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// The converter's arguments: the first audio stream, one channel at 16 kHz, 16-bit PCM in WAV
// with nothing but the format and data chunks, at most MAX_CONVERTED_SECONDS of it.
export function conversionArguments(input: string, output: string): string[] {
  return [
    '-i',
    input,
    '-map',
    '0:a:0',
    '-vn',
    '-sn',
    '-dn',
    '-t',
    String(MAX_CONVERTED_SECONDS),
    '-ac',
    '1',
    '-ar',
    String(SAMPLE_RATE),
    '-c:a',
    'pcm_s16le',
    '-map_metadata',
    '-1',
    '-fflags',
    '+bitexact',
    '-flags:a',
    '+bitexact',
    '-f',
    'wav',
    output,
  ];
}

// Whether a RIFF/WAVE file holds at least one sample in its data chunk.
function hasAudio(wav: Uint8Array): boolean {
  const view = new DataView(wav.buffer, wav.byteOffset, wav.byteLength);
  const tag = (at: number) => String.fromCharCode(...wav.subarray(at, at + 4));
  if (wav.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return false;
  for (let at = 12; at + 8 <= wav.length; at += 8 + view.getUint32(at + 4, true) + (view.getUint32(at + 4, true) % 2)) {
    if (tag(at) === 'data') return view.getUint32(at + 4, true) > 0 && at + 8 < wav.length;
  }
  return false;
}

// The conversion of one page: one converter, loaded by `load` on first use, and one queue.
export function createMediaConversion(load: LoadConverter) {
  let converter: Promise<Converter> | null = null;
  let queue: Promise<unknown> = Promise.resolve();

  async function convert(
    file: Blob | ArrayBuffer,
    fileName: string,
    onProgress: (progress: number) => void,
  ): Promise<ArrayBuffer> {
    if ((file instanceof ArrayBuffer ? file.byteLength : file.size) > MAX_MEDIA_BYTES)
      throw new CustomVoiceError('file_too_large');
    onProgress(0);
    let bytes: Uint8Array<ArrayBuffer>;
    try {
      bytes = new Uint8Array(file instanceof ArrayBuffer ? file : await file.arrayBuffer());
    } catch {
      throw new CustomVoiceError('unsupported_media');
    }
    const current = (converter ??= load());
    let instance: Converter;
    try {
      instance = await current;
    } catch {
      if (converter === current) converter = null;
      throw new CustomVoiceError('unsupported_media');
    }
    const input = `${randomHex()}.${mediaExtension(fileName)}`;
    const output = `${randomHex()}-output.wav`;
    const remove = (name: string) => instance.deleteFile(name).catch(() => undefined);
    let reported = 0;
    const progress = ({ progress: value }: { progress: number }) => {
      if (!Number.isFinite(value)) return;
      // Clamped, and never back: the converter's estimate wanders on some containers.
      reported = Math.max(reported, Math.min(1, Math.max(0, value)));
      onProgress(reported);
    };
    instance.on('progress', progress);
    try {
      // Handed over, not copied: the page keeps no copy of the file (an ArrayBuffer given is
      // detached).
      await instance.writeFile(input, bytes);
      const status = await instance.exec(conversionArguments(input, output)).catch((error: unknown) => {
        // A run that failed rather than refused the file leaves a converter not trusted with the next.
        if (converter === current) {
          converter = null;
          instance.terminate();
        }
        throw error;
      });
      // The input goes before the output is read, so the two are never held at once.
      await remove(input);
      if (status !== 0) throw new CustomVoiceError('unsupported_media');
      const wav = await instance.readFile(output);
      if (typeof wav === 'string' || !hasAudio(wav)) throw new CustomVoiceError('unsupported_media');
      onProgress(1);
      // The bytes as they came from the worker, not a Blob: WebKitGTK moves a Blob's bytes through
      // its network process at tens of MB/s, on the page's thread.
      const whole = wav.byteOffset === 0 && wav.byteLength === wav.buffer.byteLength;
      return whole ? (wav.buffer as ArrayBuffer) : wav.slice().buffer;
    } catch {
      throw new CustomVoiceError('unsupported_media');
    } finally {
      instance.off('progress', progress);
      if (converter === current) await Promise.all([remove(input), remove(output)]);
    }
  }

  return (
    file: Blob | ArrayBuffer,
    fileName: string,
    onProgress: (progress: number) => void = () => undefined,
  ): Promise<ArrayBuffer> => {
    const run = queue.then(() => convert(file, fileName, onProgress));
    queue = run.catch(() => undefined);
    return run;
  };
}

// Any media file (or its bytes, which it takes over) to the bytes of the WAV a sample is prepared
// from; progress 0..1.
export const convertLocalMediaToWav = createMediaConversion(loadBrowserConverter);
