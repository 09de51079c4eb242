// The worker that prepares a custom voice's sample (sample.ts) off the page's thread: the
// converter's WAV in, the prepared WAV (handed over, not copied) or the failure's code out.
import { CustomVoiceError } from './errors';
import { prepareSampleFromWav, type PreparationReply } from './sample';

onmessage = async ({ data: wav }: MessageEvent<ArrayBuffer | Blob>) => {
  let reply: PreparationReply;
  try {
    const sample = await prepareSampleFromWav(wav instanceof Blob ? await wav.arrayBuffer() : wav);
    reply = { bytes: await sample.wav.arrayBuffer(), checksum: sample.checksum, durationMs: sample.durationMs };
  } catch (error) {
    reply = { error: error instanceof CustomVoiceError ? error.code : 'unsupported_audio' };
  }
  postMessage(reply, { transfer: 'bytes' in reply ? [reply.bytes] : [] });
};
