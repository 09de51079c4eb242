// Any audio or video file to 16 kHz mono 16-bit WAV with the page's media converter (converter.ts):
// the file's first audio stream only, no video. The converter is loaded on first use; its worker
// is ended after a conversion of a large file, after a minute unused, when a run is cancelled,
// when any of its steps outlasts its bound, and when it failed; the next call loads it anew.
// Conversions run one at a time.
import { releaseFailed } from '../../lib/dropped-failures';
import { CustomVoiceError, type CustomVoiceErrorCode } from './errors';
import type { Converter } from './converter';
import { SAMPLE_RATE } from './wav';

// Larger files are refused before they are read: the converter holds the whole file, and the
// page reads it whole to hand it over (bench/README.md, "custom-voice media").
export const MAX_MEDIA_BYTES = 256 * 1024 * 1024;
// The converter writes at most the first 30 minutes (57.6 MB of WAV, held twice while it is read
// back), however long the recording: the 15 s sample is chosen from them.
export const MAX_CONVERTED_SECONDS = 30 * 60;
const MAX_OUTPUT_BYTES = 44 + MAX_CONVERTED_SECONDS * SAMPLE_RATE * 2;
// The converter's worker is kept after inputs up to this size and ended after larger ones: its
// memory never shrinks (a 259 MB WAV left the web process 1.2 GB above where it started), while
// loading it again takes 17-33 s (bench/README.md). 32 MiB is 30 minutes of 128 kbit/s audio.
export const RELEASE_ABOVE_BYTES = 32 * 1024 * 1024;
// A converter unused this long is ended.
export const CONVERTER_IDLE_MS = 60_000;
// The run's time-out: this floor plus EXEC_MS_PER_MIB for each MiB of input. On a loaded machine
// 10 minutes of MP3 (9.6 MB) took 5.9 s, and a voice made from a 115 MB WAV through the local
// API 22-126 s, conversion and all.
export const EXEC_TIMEOUT_FLOOR_MS = 120_000;
export const EXEC_MS_PER_MIB = 1_000;
// Loading the converter: 17-33 s on a loaded machine, most of it fetching and compiling the 32 MB
// core.
export const LOAD_TIMEOUT_MS = 120_000;
// Handing the input over, reading the output back and deleting a file: this floor plus
// STEP_MS_PER_MIB for each MiB moved (the whole input, at most 57.6 MB of output). These are
// memory copies in the worker; the slowest copy measured in the web view, its Blobs, ran at 25-110
// ms per MB. At most 94 s for a 256 MB input.
export const STEP_TIMEOUT_FLOOR_MS = 30_000;
export const STEP_MS_PER_MIB = 250;

// Tests shrink these.
export interface ConverterLimits {
  releaseAboveBytes: number;
  idleMs: number;
  execFloorMs: number;
  execMsPerMiB: number;
  loadMs: number;
  stepFloorMs: number;
  stepMsPerMiB: number;
}

export const CONVERTER_LIMITS: ConverterLimits = {
  releaseAboveBytes: RELEASE_ABOVE_BYTES,
  idleMs: CONVERTER_IDLE_MS,
  execFloorMs: EXEC_TIMEOUT_FLOOR_MS,
  execMsPerMiB: EXEC_MS_PER_MIB,
  loadMs: LOAD_TIMEOUT_MS,
  stepFloorMs: STEP_TIMEOUT_FLOOR_MS,
  stepMsPerMiB: STEP_MS_PER_MIB,
};

const mebibytes = (bytes: number) => bytes / (1024 * 1024);

export function execTimeoutMs(bytes: number, limits: ConverterLimits = CONVERTER_LIMITS): number {
  return limits.execFloorMs + Math.ceil(mebibytes(bytes) * limits.execMsPerMiB);
}

// The bound of a step that moves `bytes` between the page and the converter.
export function stepTimeoutMs(bytes: number, limits: ConverterLimits = CONVERTER_LIMITS): number {
  return limits.stepFloorMs + Math.ceil(mebibytes(bytes) * limits.stepMsPerMiB);
}

export type { Converter } from './converter';

// Loads a converter; an abort of `signal` ends it at once, loaded or not.
export type LoadConverter = (signal: AbortSignal) => Promise<Converter>;

const loadBrowserConverter: LoadConverter = async (signal) => (await import('./converter')).loadConverter(signal);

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

// A cancelled conversion rejects with this.
export const cancelledConversion = () => new DOMException('The conversion was cancelled.', 'AbortError');

const isCancelled = (error: unknown) => error instanceof DOMException && error.name === 'AbortError';

// Settles as `work` does, or rejects at once when `signal` aborts.
function untilAborted<T>(work: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (!signal) return work;
  return new Promise<T>((resolve, reject) => {
    const abort = () => reject(cancelledConversion());
    if (signal.aborted) abort();
    signal.addEventListener('abort', abort, { once: true });
    void work.then(resolve, reject).finally(() => signal.removeEventListener('abort', abort));
  });
}

// One run's way out: `step` races a step of the run against the caller's abort and against the
// step's bound; either stops the run, which calls the `onStop` callback at once (or when it is
// given, if the run stopped first).
function runGuard(signal: AbortSignal | undefined) {
  let reject!: (reason: unknown) => void;
  const stopped = new Promise<never>((_, rejectStopped) => (reject = rejectStopped));
  // Only for the races it joins, which take its rejection; alone it is never awaited.
  stopped.catch(() => undefined);
  let hasStopped = false;
  let stopWork: (() => void) | undefined;
  const stop = (reason: unknown) => {
    reject(reason);
    hasStopped = true;
    stopWork?.();
  };
  const abort = () => stop(cancelledConversion());
  if (signal?.aborted) abort();
  signal?.addEventListener('abort', abort, { once: true });
  return {
    async step<T>(work: Promise<T>, ms: number, timedOut: CustomVoiceErrorCode = 'conversion_timed_out'): Promise<T> {
      const timer = setTimeout(() => stop(new CustomVoiceError(timedOut)), ms);
      try {
        return await Promise.race([work, stopped]);
      } finally {
        clearTimeout(timer);
      }
    },
    onStop(callback: () => void) {
      stopWork = callback;
      if (hasStopped) callback();
    },
    dispose() {
      signal?.removeEventListener('abort', abort);
    },
  };
}

// The conversion of one page: one converter, loaded by `load` when needed, and one queue.
export function createMediaConversion(load: LoadConverter, limits: ConverterLimits = CONVERTER_LIMITS) {
  // The converter kept between runs.
  let kept: Converter | null = null;
  let queue: Promise<unknown> = Promise.resolve();
  // Conversions running or waiting.
  let pending = 0;
  let idleTimer: ReturnType<typeof setTimeout> | undefined;

  // Ends the worker of `instance` and forgets it.
  function release(instance: Converter): void {
    if (kept === instance) kept = null;
    instance.terminate();
  }

  // A converter loaded for this run; a stop of the run ends the load at once, and a converter
  // that loads only after the run stopped is ended.
  async function loadFor(guard: ReturnType<typeof runGuard>): Promise<Converter> {
    const loading = new AbortController();
    guard.onStop(() => loading.abort());
    const fresh = load(loading.signal).then((instance) => {
      if (loading.signal.aborted) {
        instance.terminate();
        throw cancelledConversion();
      }
      return instance;
    });
    return guard.step(fresh, limits.loadMs, 'converter_timed_out');
  }

  async function convert(
    file: Blob | ArrayBuffer,
    fileName: string,
    onProgress: (progress: number) => void,
    signal: AbortSignal | undefined,
  ): Promise<ArrayBuffer> {
    if (signal?.aborted) throw cancelledConversion();
    const size = file instanceof ArrayBuffer ? file.byteLength : file.size;
    if (size > MAX_MEDIA_BYTES) throw new CustomVoiceError('file_too_large');
    onProgress(0);
    let bytes: Uint8Array<ArrayBuffer>;
    try {
      bytes = new Uint8Array(file instanceof ArrayBuffer ? file : await file.arrayBuffer());
    } catch {
      throw new CustomVoiceError('unsupported_media');
    }
    if (signal?.aborted) throw cancelledConversion();
    const guard = runGuard(signal);
    let instance: Converter;
    try {
      instance = kept ?? (await loadFor(guard));
    } catch (error) {
      guard.dispose();
      if (isCancelled(error)) throw error;
      if (error instanceof CustomVoiceError && error.code === 'converter_timed_out') throw error;
      throw new CustomVoiceError('unsupported_media');
    }
    kept = instance;
    const input = `${randomHex()}.${mediaExtension(fileName)}`;
    const output = `${randomHex()}-output.wav`;
    const remove = (name: string) => instance.deleteFile(name).catch(releaseFailed);
    let reported = 0;
    const progress = ({ progress: value }: { progress: number }) => {
      if (!Number.isFinite(value)) return;
      // Clamped, and never back: the converter's estimate wanders on some containers.
      reported = Math.max(reported, Math.min(1, Math.max(0, value)));
      onProgress(reported);
    };
    instance.on('progress', progress);
    // Ending the worker is what stops a run; a run stopped or failed, rather than one that refused
    // the file, also leaves a converter not trusted with the next.
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      release(instance);
    };
    guard.onStop(end);
    try {
      // Handed over, not copied: the page keeps no copy of the file (an ArrayBuffer given is
      // detached).
      await guard.step(instance.writeFile(input, bytes), stepTimeoutMs(size, limits));
      const status = await guard
        .step(instance.exec(conversionArguments(input, output)), execTimeoutMs(size, limits))
        .catch((error: unknown) => {
          end();
          throw error;
        });
      // The input goes before the output is read, so the two are never held at once.
      await guard.step(remove(input), stepTimeoutMs(0, limits));
      if (status !== 0) throw new CustomVoiceError('unsupported_media');
      const wav = await guard.step(instance.readFile(output), stepTimeoutMs(MAX_OUTPUT_BYTES, limits));
      if (typeof wav === 'string' || !hasAudio(wav)) throw new CustomVoiceError('unsupported_media');
      onProgress(1);
      // The bytes as they came from the worker, not a Blob: WebKitGTK moves a Blob's bytes through
      // its network process at tens of MB/s, on the page's thread.
      const whole = wav.byteOffset === 0 && wav.byteLength === wav.buffer.byteLength;
      return whole ? (wav.buffer as ArrayBuffer) : wav.slice().buffer;
    } catch (error) {
      if (isCancelled(error)) throw error;
      if (error instanceof CustomVoiceError && error.code === 'conversion_timed_out') throw error;
      throw new CustomVoiceError('unsupported_media');
    } finally {
      instance.off('progress', progress);
      if (size > limits.releaseAboveBytes) end();
      // A clean-up that outlasts its bound, or is cancelled, ends the worker; the run's outcome stands.
      else if (!ended)
        await guard.step(Promise.all([remove(input), remove(output)]), stepTimeoutMs(0, limits)).catch(releaseFailed);
      guard.dispose();
    }
  }

  function settled(): void {
    pending -= 1;
    if (pending > 0 || kept === null) return;
    const idle = kept;
    idleTimer = setTimeout(() => release(idle), limits.idleMs);
  }

  // A conversion cancelled while it waits rejects at once and, when its turn comes, does nothing.
  return (
    file: Blob | ArrayBuffer,
    fileName: string,
    onProgress: (progress: number) => void = () => undefined,
    signal?: AbortSignal,
  ): Promise<ArrayBuffer> => {
    clearTimeout(idleTimer);
    pending += 1;
    const run = queue.then(() => convert(file, fileName, onProgress, signal)).finally(settled);
    // The caller gets this conversion's failure; the next one only waits for it to end.
    queue = run.catch(() => undefined);
    return untilAborted(run, signal);
  };
}

// Any media file (or its bytes, which it takes over) to the bytes of the WAV a sample is prepared
// from; progress 0..1.
export const convertLocalMediaToWav = createMediaConversion(loadBrowserConverter);
