// Test page: the custom-voice converter in the webview that shows it, for the real-window tests
// and benchmarks. `window.mediaTest.convert` takes a file's bytes in base64 and answers what the
// converter wrote (the WAV header's format and the length of its audio, with the progress it
// reported) or the error code; a file too large for one script comes in parts (`receive`) and is
// converted from its bytes by `convertReceived`, which also answers the time taken and the
// longest pause of the page's thread meanwhile.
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

type Answer = ConvertedWav | { error: string };

declare global {
  interface Window {
    mediaTest?: {
      convert(base64: string, fileName: string): Promise<Answer>;
      // Keeps a part of a file; answers the bytes kept so far.
      receive(base64: string): number;
      convertReceived(fileName: string): Promise<Answer & { milliseconds?: number; longestPauseMs?: number }>;
    };
  }
}

function bytesOf(base64: string): Uint8Array<ArrayBuffer> {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return bytes;
}

async function convert(file: Blob | ArrayBuffer, fileName: string): Promise<Answer> {
  const progress: number[] = [];
  try {
    const wav = await convertLocalMediaToWav(file, fileName, (value) => progress.push(value));
    const bytes = new Uint8Array(wav, 0, 44);
    const view = new DataView(wav);
    return {
      progress,
      format: view.getUint16(20, true),
      channels: view.getUint16(22, true),
      sampleRate: view.getUint32(24, true),
      bitsPerSample: view.getUint16(34, true),
      dataOffset: String.fromCharCode(...bytes.subarray(36, 40)) === 'data' ? 44 : -1,
      seconds: view.getUint32(40, true) / view.getUint32(28, true),
    };
  } catch (error) {
    return { error: error instanceof CustomVoiceError ? error.code : String(error) };
  }
}

let received: Uint8Array<ArrayBuffer>[] = [];

window.mediaTest = {
  convert: (base64, fileName) => convert(new Blob([bytesOf(base64)]), fileName),
  receive(base64) {
    received.push(bytesOf(base64));
    return received.reduce((sum, part) => sum + part.length, 0);
  },
  async convertReceived(fileName) {
    // One buffer, as the local API's file reaches the page.
    const file = new Uint8Array(received.reduce((sum, part) => sum + part.length, 0));
    received.reduce((at, part) => (file.set(part, at), at + part.length), 0);
    received = [];
    let longestPauseMs = 0;
    let last = performance.now();
    const timer = setInterval(() => {
      const now = performance.now();
      longestPauseMs = Math.max(longestPauseMs, now - last);
      last = now;
    }, 10);
    const started = performance.now();
    const answer = await convert(file.buffer, fileName);
    const milliseconds = performance.now() - started;
    clearInterval(timer);
    // The progress of a long file is thousands of values: its count only.
    return { ...answer, progress: 'progress' in answer ? [answer.progress.length] : [], milliseconds, longestPauseMs };
  },
};
