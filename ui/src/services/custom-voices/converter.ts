// The page's media converter: FFmpeg built for WebAssembly (single thread), run in a module
// worker of its own. Its core script and module are files of the page set, loaded by the worker
// from this origin when the converter is first loaded.
import { FFmpeg } from '@ffmpeg/ffmpeg';
import coreUrl from '@ffmpeg/core?url';
import wasmUrl from '@ffmpeg/core/wasm?url';
import type { Converter } from './media';

export async function loadConverter(): Promise<Converter> {
  const converter = new FFmpeg();
  try {
    await converter.load({ coreURL: new URL(coreUrl, location.href).href, wasmURL: new URL(wasmUrl, location.href).href });
  } catch (error) {
    converter.terminate();
    throw error;
  }
  return converter;
}
