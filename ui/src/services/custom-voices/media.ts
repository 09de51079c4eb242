// Any audio or video file the webview can decode, to 16 kHz mono 16-bit WAV: the webview's own
// decoder (decodeAudioData, which takes one audio stream, the first once the others of an MP4 are
// hidden, and resamples to the context's rate) and an offline renderer that mixes the channels
// down. Conversions run one at a time.
import { CustomVoiceError } from './errors';
import { firstAudioTrackOnly } from './first-audio-track';
import { encodeWav, SAMPLE_RATE } from './wav';

// Larger files are refused before they are read: decoding holds the whole file and its audio.
export const MAX_MEDIA_BYTES = 256 * 1024 * 1024;

// Containers the desktop webview's decoder has no reader for (README, "Audio and video files"):
// refused by name, so the user learns which files to use instead.
export const UNREADABLE_FORMATS: ReadonlySet<string> = new Set(['caf', 'wma', 'wmv', 'asf', 'mpeg', 'mpg', 'vob']);

// Lower-case, 1 to 8 letters or digits after the last dot; else "media".
export function mediaExtension(fileName: string): string {
  const match = /\.([a-z0-9]{1,8})$/i.exec(fileName);
  return match ? match[1]!.toLowerCase() : 'media';
}

export interface MediaAudio {
  // The file's first audio stream at 16 kHz, mixed to one channel.
  decodeToMono16k(bytes: ArrayBuffer): Promise<Float32Array>;
}

function browserMedia(): MediaAudio {
  return {
    async decodeToMono16k(bytes) {
      const decoded = await new OfflineAudioContext(1, 1, SAMPLE_RATE).decodeAudioData(bytes);
      if (decoded.numberOfChannels === 1) return decoded.getChannelData(0);
      const context = new OfflineAudioContext(1, decoded.length, SAMPLE_RATE);
      const source = context.createBufferSource();
      source.buffer = decoded;
      source.connect(context.destination);
      source.start();
      return (await context.startRendering()).getChannelData(0);
    },
  };
}

let queue: Promise<unknown> = Promise.resolve();

export function convertLocalMediaToWav(
  file: Blob,
  fileName: string,
  onProgress: (progress: number) => void = () => undefined,
  media: MediaAudio = browserMedia(),
): Promise<Blob> {
  const run = queue.then(async () => {
    const extension = mediaExtension(fileName);
    if (UNREADABLE_FORMATS.has(extension)) throw new CustomVoiceError('unsupported_media', extension);
    if (file.size > MAX_MEDIA_BYTES) throw new CustomVoiceError('file_too_large');
    // WebKitGTK's decoder never settles on no bytes at all (an empty recording).
    if (file.size === 0) throw new CustomVoiceError('unsupported_media');
    onProgress(0);
    let samples: Float32Array;
    try {
      samples = await media.decodeToMono16k(firstAudioTrackOnly(await file.arrayBuffer()));
    } catch {
      throw new CustomVoiceError('unsupported_media');
    }
    if (samples.length === 0) throw new CustomVoiceError('unsupported_media');
    onProgress(0.9);
    const wav = new Blob([encodeWav(samples)], { type: 'audio/wav' });
    onProgress(1);
    return wav;
  });
  queue = run.catch(() => undefined);
  return run;
}
