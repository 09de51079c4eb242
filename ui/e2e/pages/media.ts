// Test page: the custom-voice converter in the webview that shows it, for
// the real-window tests. `window.mediaTest.convert` takes a file's bytes in base64 and answers
// what the converter wrote (the WAV header's format and the length of its audio, with the
// progress it reported) or the error code.
import { CustomVoiceError } from '../../src/services/custom-voices/errors';
import { convertLocalMediaToWav } from '../../src/services/custom-voices/media';

export interface ConvertedWav {
  progress: number[];
  format: number;
  channels: number;
  sampleRate: number;
  bitsPerSample: number;
  // Where the samples begin (44 in the plain layout) and how long they last.
  dataOffset: number;
  seconds: number;
}

declare global {
  interface Window {
    mediaTest?: { convert(base64: string, fileName: string): Promise<ConvertedWav | { error: string }> };
  }
}

function bytesOf(base64: string): Uint8Array<ArrayBuffer> {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return bytes;
}

window.mediaTest = {
  async convert(base64, fileName) {
    const progress: number[] = [];
    try {
      const wav = await convertLocalMediaToWav(new Blob([bytesOf(base64)]), fileName, (value) => progress.push(value));
      const bytes = new Uint8Array(await wav.arrayBuffer());
      const view = new DataView(bytes.buffer);
      const dataOffset = String.fromCharCode(...bytes.subarray(36, 40)) === 'data' ? 44 : -1;
      return {
        progress,
        format: view.getUint16(20, true),
        channels: view.getUint16(22, true),
        sampleRate: view.getUint32(24, true),
        bitsPerSample: view.getUint16(34, true),
        dataOffset,
        seconds: view.getUint32(40, true) / view.getUint32(28, true),
      };
    } catch (error) {
      return { error: error instanceof CustomVoiceError ? error.code : String(error) };
    }
  },
};
