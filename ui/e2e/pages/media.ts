// Test page: the custom-voice converter and sample preparation in the webview that shows it, for
// the real-window tests. `window.mediaTest.convert` takes a file's bytes in base64 and answers
// what the converter wrote (the WAV header's format and the length of its audio) or the error code.
import { CustomVoiceError } from '../../src/services/custom-voices/errors';
import { convertLocalMediaToWav } from '../../src/services/custom-voices/media';
import { prepareCustomVoiceSample } from '../../src/services/custom-voices/sample';

export interface ConvertedWav {
  progress: number[];
  format: number;
  channels: number;
  sampleRate: number;
  bitsPerSample: number;
  seconds: number;
  // The length of the sample prepared from the file itself (at its own rate), when asked for.
  sampleSeconds?: number;
}

declare global {
  interface Window {
    mediaTest?: { convert(base64: string, fileName: string, prepare?: boolean): Promise<ConvertedWav | { error: string; format?: string }> };
  }
}

function bytesOf(base64: string): Uint8Array<ArrayBuffer> {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return bytes;
}

window.mediaTest = {
  async convert(base64, fileName, prepare = false) {
    const progress: number[] = [];
    const file = new Blob([bytesOf(base64)]);
    try {
      const wav = await convertLocalMediaToWav(file, fileName, (value) => progress.push(value));
      const view = new DataView(await wav.arrayBuffer());
      const byteRate = view.getUint32(28, true);
      const answer: ConvertedWav = {
        progress,
        format: view.getUint16(20, true),
        channels: view.getUint16(22, true),
        sampleRate: view.getUint32(24, true),
        bitsPerSample: view.getUint16(34, true),
        seconds: view.getUint32(40, true) / byteRate,
      };
      if (prepare) answer.sampleSeconds = (await prepareCustomVoiceSample(file)).durationMs / 1000;
      return answer;
    } catch (error) {
      if (!(error instanceof CustomVoiceError)) return { error: String(error) };
      return error.format === undefined ? { error: error.code } : { error: error.code, format: error.format };
    }
  },
};
