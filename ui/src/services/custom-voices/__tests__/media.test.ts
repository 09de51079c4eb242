// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { CustomVoiceError, customVoiceErrorText } from '../errors';
import { convertLocalMediaToWav, MAX_MEDIA_BYTES, mediaExtension, type MediaAudio } from '../media';

const silentSecond: MediaAudio = { decodeToMono16k: async () => new Float32Array(16_000) };

describe('convertLocalMediaToWav', () => {
  it('writes 16 kHz mono WAV of the decoded audio, reporting progress from 0 to 1', async () => {
    const progress: number[] = [];
    const wav = await convertLocalMediaToWav(new Blob(['x']), 'clip.MP4', (p) => progress.push(p), silentSecond);
    expect(wav.type).toBe('audio/wav');
    expect(wav.size).toBe(44 + 32_000);
    expect(progress).toEqual([0, 0.9, 1]);
  });

  it('refuses the formats the webview cannot read by name, huge files, and undecodable or empty audio', async () => {
    const fail = (blob: Blob, name: string, media = silentSecond) =>
      convertLocalMediaToWav(blob, name, undefined, media).catch((error: CustomVoiceError) => customVoiceErrorText(error));
    expect(await fail(new Blob(['x']), 'Voice Memo.caf')).toEqual({ key: 'customVoice.errorFormat', params: { format: 'CAF' } });
    expect(await fail(new Blob(['x']), 'talk.WMA')).toEqual({ key: 'customVoice.errorFormat', params: { format: 'WMA' } });
    const huge = { size: MAX_MEDIA_BYTES + 1, arrayBuffer: () => Promise.reject(new Error('read')) } as unknown as Blob;
    expect(await fail(huge, 'long.wav')).toEqual({ key: 'customVoice.errorTooLarge' });
    expect(await fail(new Blob(['x']), 'a.mp3', { decodeToMono16k: () => Promise.reject(new Error('EncodingError')) })).toEqual({
      key: 'customVoice.errorUnsupported',
    });
    expect(await fail(new Blob(['x']), 'a.mp3', { decodeToMono16k: async () => new Float32Array(0) })).toEqual({ key: 'customVoice.errorUnsupported' });
    // An empty recording never reaches the decoder, which would not settle on it in WebKitGTK.
    expect(await fail(new Blob([]), 'recording.m4a', { decodeToMono16k: () => new Promise(() => undefined) })).toEqual({
      key: 'customVoice.errorUnsupported',
    });
  });

  it('runs conversions one after another', async () => {
    const order: string[] = [];
    let release!: () => void;
    const slow: MediaAudio = {
      decodeToMono16k: () => new Promise((resolve) => (release = () => (order.push('first'), resolve(new Float32Array(1))))),
    };
    const fast: MediaAudio = { decodeToMono16k: async () => (order.push('second'), new Float32Array(1)) };
    const first = convertLocalMediaToWav(new Blob(['a']), 'a.wav', undefined, slow);
    const second = convertLocalMediaToWav(new Blob(['b']), 'b.wav', undefined, fast);
    await new Promise((resolve) => setTimeout(resolve, 10));
    release();
    await Promise.all([first, second]);
    expect(order).toEqual(['first', 'second']);
  });

  it.each([
    ['talk.MP3', 'mp3'],
    ['archive.tar.gz', 'gz'],
    ['no-extension', 'media'],
    ['weird.abcdefghi', 'media'],
    ['dots.', 'media'],
  ])('takes the extension of %s as %s', (name, extension) => {
    expect(mediaExtension(name)).toBe(extension);
  });
});
