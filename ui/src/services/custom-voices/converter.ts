// The page's media converter: FFmpeg built for WebAssembly (single thread), run in a module
// worker of its own. Its core script and module are files of the page set, loaded by the worker
// from this origin when the converter is first loaded.
import { FFmpeg } from '@ffmpeg/ffmpeg';
import coreUrl from '@ffmpeg/core?url';
import wasmUrl from '@ffmpeg/core/wasm?url';

// What the page uses of the converter (FFmpeg's WebAssembly build in its worker).
export interface Converter {
  writeFile(path: string, data: Uint8Array): Promise<unknown>;
  exec(args: string[]): Promise<number>;
  readFile(path: string): Promise<Uint8Array | string>;
  deleteFile(path: string): Promise<unknown>;
  on(event: 'progress', callback: (event: { progress: number }) => void): void;
  off(event: 'progress', callback: (event: { progress: number }) => void): void;
  terminate(): void;
}

// An abort of `signal` ends the worker at once, loaded or not (its load then rejects).
export async function loadConverter(signal: AbortSignal): Promise<Converter> {
  signal.throwIfAborted();
  const converter = new FFmpeg();
  const stop = () => converter.terminate();
  signal.addEventListener('abort', stop, { once: true });
  try {
    await converter.load({
      coreURL: new URL(coreUrl, location.href).href,
      wasmURL: new URL(wasmUrl, location.href).href,
    });
  } catch (error) {
    converter.terminate();
    throw error;
  } finally {
    signal.removeEventListener('abort', stop);
  }
  return converter;
}
