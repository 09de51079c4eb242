// @vitest-environment node
// Preparing a custom voice's sample from a 10-minute recording: the page's own work on the
// converter's 16 kHz mono WAV (reading it, the 20 ms frames, the window scores, normalising,
// writing the 15 s WAV and its SHA-256). The webview's decoder is replaced by a plain reader of
// 16-bit WAV. Run: bench/custom-voice-sample/run
import { bench, describe } from 'vitest';
import { noise, RATE, speak } from '../../ui/src/services/custom-voices/__tests__/signals';
import { prepareCustomVoiceSample, type SampleAudio } from '../../ui/src/services/custom-voices/sample';
import { encodeWav } from '../../ui/src/services/custom-voices/wav';

const wavAudio: SampleAudio = {
  async decode(bytes) {
    const view = new DataView(bytes);
    const count = view.getUint32(40, true) / 2;
    const samples = new Float32Array(count);
    for (let i = 0; i < count; i += 1) samples[i] = view.getInt16(44 + i * 2, true) / 32768;
    return { sampleRate: view.getUint32(24, true), channels: [samples] };
  },
  resample: async () => {
    throw new Error('the converter writes 16 kHz');
  },
};

// Ten minutes of speech-like bursts over low noise, with a pause every minute.
const recording = noise(600);
for (let minute = 0; minute < 10; minute += 1) speak(recording, minute * 60 + 2, minute * 60 + 58, 0.2 + 0.02 * minute);
const file = new Blob([encodeWav(recording)], { type: 'audio/wav' });

describe(`a 10-minute recording (${(file.size / 1e6).toFixed(1)} MB at ${RATE} Hz)`, () => {
  bench('prepareCustomVoiceSample', async () => {
    await prepareCustomVoiceSample(file, wavAudio);
  }, { iterations: 10, warmupIterations: 2 });
});
