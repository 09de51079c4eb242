import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../../../testing/fake-shell';
import { createAccountStore } from '../account-store';
import {
  cleanMicToggle,
  expectedChecksum,
  isEffectOnlyVoice,
  normaliseChecksum,
  voiceDisplayName,
  voicePictureLink,
  type VoiceEntry,
} from '../library';
import { mergeVoiceLibrary } from '../merge';
import { preloadVoicePictures, resetPictureCache, shownPicture, usePictureCache } from '../picture-cache';
import english from '../../../lib/locale/tables/en.json';
import {
  BUILT_IN_EFFECTS,
  builtInPreset,
  effectNameKey,
  effectPicture,
  GENERIC_EFFECT_PICTURE,
} from '../presets/builtin';

const CDN = 'https://cdn.quavora.test';
const voice = (id: string, extra: Partial<VoiceEntry> = {}): VoiceEntry => ({ id, name: id, ...extra });
const ids = (list: VoiceEntry[]) => list.map((v) => v.id);

describe('built-in presets', () => {
  it('31 effects with their own pictures, monster_stack only for the monster voice', () => {
    expect(BUILT_IN_EFFECTS).toHaveLength(31);
    expect(BUILT_IN_EFFECTS).not.toContain('monster_stack');
    for (const name of BUILT_IN_EFFECTS) {
      expect(english).toHaveProperty([effectNameKey(name)!]);
      expect(effectPicture(name)).toMatch(/^data:image\/webp;base64,/);
      expect(effectPicture(name)).not.toBe(GENERIC_EFFECT_PICTURE);
    }
    expect(effectPicture('monster_stack')).toBe(GENERIC_EFFECT_PICTURE);
    expect(builtInPreset('robot').name).toBe('Robot');
    expect(() => builtInPreset('kazoo')).toThrow('Missing effect preset kazoo');
    expect(() => builtInPreset('toString')).toThrow('Missing effect preset toString');
  });
});

describe('merging the voice list with the effects', () => {
  it('built-in effects: server fx_ voices dropped, 31 appended, monster stacked, clean mic first', () => {
    const merged = mergeVoiceLibrary([voice('aria'), voice('fx_old'), voice('monster'), voice('bram')], undefined);
    expect(ids(merged).slice(0, 5)).toEqual(['fx_clean_mic', 'aria', 'monster', 'bram', 'fx_studio_mic']);
    expect(merged).toHaveLength(3 + 31);
    expect(merged.find((v) => v.id === 'monster')?.effect).toEqual({
      id: 'monster_stack',
      preset: builtInPreset('monster_stack'),
    });
    expect(merged.find((v) => v.id === 'fx_robot')).toEqual({
      id: 'fx_robot',
      name: 'Robot',
      category: 'effects',
      image: effectPicture('robot'),
      realtime_updatedAt: null,
      realtime_checksum: null,
      median_f0: null,
      effect: { id: 'robot', preset: builtInPreset('robot') },
    });
    // A custom voice named "monster" keeps its own sound.
    expect(
      mergeVoiceLibrary([voice('monster', { isCustom: true })]).find((v) => v.id === 'monster')?.effect,
    ).toBeUndefined();
  });

  it('server presets count only with at most one block level', () => {
    const robot = { name: 'Server Robot', chain: [{ type: 'gain', db: 1 }] };
    const withLevels = (blocks: number) =>
      mergeVoiceLibrary([voice('aria')], { presets: { robot }, blocks }).find((v) => v.id === 'fx_robot');
    expect(withLevels(1)?.effect?.preset).toBe(robot);
    expect(withLevels(2)?.effect?.preset).toEqual(builtInPreset('robot'));
  });

  it('the server drives the effects when one of its fx_ voices names a preset', () => {
    const server = [
      voice('aria'),
      voice('fx_echo', { fx: 'echo' }),
      voice('fx_custom', { fx: 'server_only', image: 'voice_images/x.webp' }),
      voice('fx_gone', { fx: 'nowhere' }),
      voice('fx_plain'),
      voice('singer', { fx: 'cave' }),
      voice('mine', { fx: 'cave', isCustom: true }),
      voice('fx_clean_mic', { fx: 'clean_mic' }),
    ];
    const merged = mergeVoiceLibrary(server, { presets: { server_only: { name: 'S', chain: [] } }, blocks: 0 });
    expect(ids(merged)).toEqual(['fx_clean_mic', 'aria', 'fx_echo', 'fx_custom', 'singer', 'mine']);
    expect(merged.find((v) => v.id === 'fx_echo')).toMatchObject({
      effect: { id: 'echo' },
      image: effectPicture('echo'),
    });
    expect(merged.find((v) => v.id === 'fx_custom')).toMatchObject({
      effect: { id: 'server_only' },
      image: 'voice_images/x.webp',
    });
    expect(merged.find((v) => v.id === 'singer')?.effect?.id).toBe('cave');
    expect(merged.find((v) => v.id === 'mine')?.effect).toBeUndefined();
  });
});

describe('library helpers', () => {
  it('effect-only voices and the clean-mic toggle', () => {
    const merged = mergeVoiceLibrary([voice('monster')]);
    expect(isEffectOnlyVoice(merged.find((v) => v.id === 'fx_echo'))).toBe(true);
    expect(isEffectOnlyVoice(merged.find((v) => v.id === 'monster'))).toBe(false);
    expect(isEffectOnlyVoice(voice('fx_bare'))).toBe(false);
    expect(cleanMicToggle('fx_clean_mic', 'aria')).toBe('aria');
    expect(cleanMicToggle('aria', 'bram')).toBe('fx_clean_mic');
  });

  it.each([
    [' SHA256:ABC ', 'abc'],
    ['sha-256:Ff', 'ff'],
    ['sha256:', undefined],
    [null, undefined],
  ])('normalises the checksum %j', (given, expected) => {
    expect(normaliseChecksum(given)).toBe(expected);
  });

  it('the expected checksum is the first present of the three', () => {
    expect(expectedChecksum(voice('a', { realtime_sample_checksum: 'sha256:AA', sample_checksum: 'bb' }))).toBe('aa');
    expect(expectedChecksum(voice('a', { sample_checksum: 'BB', realtime_checksum: 'cc' }))).toBe('bb');
    expect(expectedChecksum(voice('a', { realtime_sample_checksum: null, realtime_checksum: 'cc' }))).toBe('cc');
    expect(expectedChecksum(voice('a'))).toBeUndefined();
  });

  it.each([
    ['no image', voice('aria'), 'voice_images/aria.webp'],
    ['a custom voice without image', voice('c1', { isCustom: true }), 'voice_images/default.webp'],
    ['a path', voice('a', { image: '/voice_images/dir/p.webp' }), 'voice_images/dir/p.webp'],
    ['a CDN link', voice('a', { image: `${CDN}/voice_images/q.webp?v=2` }), 'voice_images/q.webp'],
  ])('picture link for %s', (_case, entry, file) => {
    expect(voicePictureLink(entry, 60)).toBe(`${CDN}/cdn-cgi/image/width=120,height=120,fit=cover,format=auto/${file}`);
  });

  it('pictures used as they are: data URLs and links elsewhere', () => {
    expect(voicePictureLink(voice('a', { image: 'data:image/png;base64,AA' }))).toBe('data:image/png;base64,AA');
    expect(voicePictureLink(voice('a', { image: 'https://elsewhere.test/voice_images/a.webp' }))).toBe(
      'https://elsewhere.test/voice_images/a.webp',
    );
    expect(voicePictureLink(voice('a'))).toContain('width=188,height=188');
  });

  it('built-in effect names come from the locale table', () => {
    const t = (key: string) => `T(${key})`;
    const merged = mergeVoiceLibrary([voice('aria')]);
    expect(
      voiceDisplayName(
        merged.find((v) => v.id === 'fx_eight_bit')!,
        t,
      ),
    ).toBe('T(effects.eightBit)');
    expect(
      voiceDisplayName(
        merged.find((v) => v.id === 'aria')!,
        t,
      ),
    ).toBe('aria');
  });
});

describe('account store', () => {
  const memory = () => {
    const values = new Map<string, string>();
    return {
      values,
      loadStoreSync: (k: string) => values.get(k) ?? null,
      saveStore: async (k: string, v: string) => void values.set(k, v),
    };
  };

  it('persists {state, version: 0} and keeps favourites when the user data is cleared', () => {
    const storage = memory();
    const store = createAccountStore(storage, () => 1000);
    store.getState().setServerUser({ uid: 'u1' });
    store.getState().setVoiceLibrary([voice('a'), voice('b')]);
    store.getState().updateLibraryVoice(voice('b', { name: 'B2' }));
    store.getState().toggleFavourite('a');
    store.getState().toggleFavourite('b');
    store.getState().toggleFavourite('a');
    expect(JSON.parse(storage.values.get('quavora-app-store')!)).toEqual({
      state: {
        serverUser: { uid: 'u1' },
        serverUserFetchedAt: 1000,
        voiceLibrary: [voice('a'), voice('b', { name: 'B2' })],
        voiceLibraryFetchedAt: 1000,
        favouriteVoiceIds: ['b'],
      },
      version: 0,
    });
    store.getState().clearUserData();
    expect(JSON.parse(storage.values.get('quavora-app-store')!).state).toEqual({
      serverUser: null,
      serverUserFetchedAt: null,
      voiceLibrary: [],
      voiceLibraryFetchedAt: null,
      favouriteVoiceIds: ['b'],
    });
  });

  it('starts from the stored state, dropping members of the wrong shape', () => {
    const storage = memory();
    storage.values.set(
      'quavora-app-store',
      JSON.stringify({
        state: { voiceLibrary: [voice('a'), 7], favouriteVoiceIds: 'a', serverUserFetchedAt: 'x' },
        version: 0,
      }),
    );
    const state = createAccountStore(storage).getState();
    expect(state.voiceLibrary).toEqual([voice('a')]);
    expect(state.favouriteVoiceIds).toEqual([]);
    expect(state.serverUserFetchedAt).toBeNull();
  });
});

describe('picture cache', () => {
  let uninstall = () => {};
  afterEach(() => {
    uninstall();
    resetPictureCache();
    vi.useRealTimers();
  });

  it('paints what is on disk, then fetches the rest; the same list again only marks ready', async () => {
    vi.useFakeTimers();
    const shell = new FakeShell();
    uninstall = shell.install();
    let releaseDisk: (answer: unknown) => void = () => {};
    const aria = voicePictureLink(voice('aria'));
    const bram = voicePictureLink(voice('bram'));
    shell.method('voiceImagesCached', (payload: unknown) =>
      (payload as { fetch: boolean }).fetch
        ? { images: { [bram]: 'data:image/png;base64,Ag==' } }
        : new Promise((resolve) => (releaseDisk = resolve)),
    );
    const voices = [voice('bram'), voice('aria'), voice('x', { image: 'data:image/png;base64,AA' }), voice('aria')];
    const done = preloadVoicePictures(voices);
    await vi.advanceTimersByTimeAsync(199);
    expect(usePictureCache.getState().ready).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(usePictureCache.getState().ready).toBe(true);
    releaseDisk({ images: { [aria]: 'data:image/png;base64,AQ==' } });
    await done;
    expect(shell.methodCalls('voiceImagesCached')).toEqual([
      { urls: [aria, bram].sort(), fetch: false },
      { urls: [aria, bram].sort(), fetch: true },
    ]);
    expect(usePictureCache.getState().version).toBe(2);
    expect(shownPicture(voice('aria'))).toBe('data:image/png;base64,AQ==');
    expect(shownPicture(voice('nova'))).toBe(voicePictureLink(voice('nova')));

    await preloadVoicePictures([voice('aria'), voice('bram')]);
    expect(shell.methodCalls('voiceImagesCached')).toHaveLength(2);
  });
});
