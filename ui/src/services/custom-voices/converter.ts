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

export async function loadConverter(): Promise<Converter> {
  const converter = new FFmpeg();
  try {
    await converter.load({
      coreURL: new URL(coreUrl, location.href).href,
      wasmURL: new URL(wasmUrl, location.href).href,
    });
  } catch (error) {
    converter.terminate();
    throw error;
  }
  return converter;
}
