// @vitest-environment node
// Preparing a custom voice's sample from a 10-minute recording: the page's own work on the
// converter's 16 kHz mono WAV (the 20 ms frames, the window scores, normalising, writing the 15 s
// WAV and its SHA-256), as its worker does it. Run: bench/custom-voice-sample/run
import { bench, describe } from 'vitest';
import { noise, RATE, speak } from '../../ui/src/services/custom-voices/__tests__/signals';
import { prepareSampleFromWav } from '../../ui/src/services/custom-voices/sample';
import { encodeWav } from '../../ui/src/services/custom-voices/wav';

// Ten minutes of speech-like bursts over low noise, with a pause every minute.
const recording = noise(600);
for (let minute = 0; minute < 10; minute += 1) speak(recording, minute * 60 + 2, minute * 60 + 58, 0.2 + 0.02 * minute);
const wav = encodeWav(recording).buffer;

describe(`a 10-minute recording (${(wav.byteLength / 1e6).toFixed(1)} MB at ${RATE} Hz)`, () => {
  bench('prepareSampleFromWav', async () => {
    await prepareSampleFromWav(wav);
  }, { iterations: 10, warmupIterations: 2 });
});
