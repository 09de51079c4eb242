// Previews in the page and the accelerators of key presses.
import { describe, expect, it } from 'vitest';
import { createPreview, mediaTypeOf, PREVIEW_ADDRESSES_KEPT, PREVIEW_VOLUME } from '../preview';

class FakeAudio {
  src = '';
  volume = 1;
  currentTime = 0;
  paused = true;
  onended: (() => void) | null = null;
  ontimeupdate: (() => void) | null = null;
  onerror: (() => void) | null = null;
  async play() {
    this.paused = false;
  }
  pause() {
    this.paused = true;
  }
}

function setUp() {
  const audios: FakeAudio[] = [];
  const created: string[] = [];
  const revoked: string[] = [];
  const read: string[] = [];
  const preview = createPreview({
    readFile: async (path) => {
      read.push(path);
      if (path.includes('broken')) throw new Error('file_not_found');
      return btoa('RIFF');
    },
    createAudio: () => {
      const audio = new FakeAudio();
      audios.push(audio);
      return audio as unknown as HTMLAudioElement;
    },
    urls: {
      createObjectURL: (blob: Blob) => {
        const url = `blob:${created.length}:${blob.type}`;
        created.push(url);
        return url;
      },
      revokeObjectURL: (url: string) => void revoked.push(url),
    },
  });
  return { preview, audios, created, revoked, read };
}

describe('page preview', () => {
  it('plays between the clip’s bounds, stops on a second toggle, and stops the one before on another', async () => {
    const { preview, audios, read } = setUp();
    await preview.toggle({ key: 'a', file: async () => '/s/a.ogg', start: 1.5, end: 3 });
    expect(preview.getState().previewing).toBe('a');
    const [a] = audios;
    expect(a).toMatchObject({ src: 'blob:0:audio/ogg', volume: PREVIEW_VOLUME, currentTime: 1.5, paused: false });
    a!.currentTime = 3;
    a!.ontimeupdate?.();
    expect(preview.getState().previewing).toBeNull();
    expect(a!.paused).toBe(true);

    await preview.toggle({ key: 'a', file: async () => '/s/a.ogg' });
    await preview.toggle({ key: 'b', file: async () => '/s/b.m4a' });
    expect(audios[1]!.paused).toBe(true);
    expect(audios[2]!.src).toBe('blob:1:audio/mp4');
    await preview.toggle({ key: 'b', file: async () => '/s/b.m4a' });
    expect(preview.getState().previewing).toBeNull();
    expect(read).toEqual(['/s/a.ogg', '/s/b.m4a']); // the address of a.ogg was kept

    await preview.toggle({ key: 'c', file: async () => '/s/broken.wav' });
    await preview.toggle({ key: 'd', file: async () => null });
    expect(preview.getState().previewing).toBeNull();
  });

  it('keeps the last 30 addresses', async () => {
    const { preview, created, revoked } = setUp();
    for (let i = 0; i <= PREVIEW_ADDRESSES_KEPT; i++)
      await preview.toggle({ key: `k${i}`, file: async () => `/s/${i}.wav` });
    expect(created).toHaveLength(PREVIEW_ADDRESSES_KEPT + 1);
    expect(revoked).toEqual([created[0]]);
    preview.dispose();
    expect(revoked).toHaveLength(created.length);
  });

  it.each([
    ['x.wav', 'audio/wav'],
    ['x.FLAC', 'audio/flac'],
    ['x.aac', 'audio/mp4'],
    ['x.mp3', 'audio/mpeg'],
    ['x', 'audio/mpeg'],
  ])('gives %s the media type %s', (path, type) => expect(mediaTypeOf(path)).toBe(type));
});
