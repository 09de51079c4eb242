// The catalog and the starter board, and remote sound files: the backend's cache, batched and
// prefetched download links, the download queue and own sounds.
import { describe, expect, it } from 'vitest';
import { deferred } from '../../../lib/bridge/__tests__/harness';
import { createCatalog } from '../catalog';
import { DOWNLOADS_AT_ONCE, LINK_LIFETIME_MS } from '../files';
import { board, mount, pad, settle } from './fixture';

const UUID = '2f1c5e2a-8b4d-4c1e-9a3f-0d2b6c7e8f90';

const remote = (id: string, trending: number, extra: Record<string, unknown> = {}) => ({
  id,
  name: id.toUpperCase(),
  image: null,
  duration: 1,
  rev: 'ab12',
  trending,
  ...extra,
});
const CATALOG = {
  sounds: [remote('laser', 2), remote('boing', 1), remote('naughty', 3, { mature: true })],
  boards: [{ id: 'starter', sounds: ['boing', 'naughty', 'laser'] }],
};

describe('catalog', () => {
  it('takes the REST catalog, else the backend’s, shares the request and tries again after a failure', async () => {
    let rest: unknown = undefined;
    let local: () => unknown = () => ({
      sounds: [
        { id: 'beep', name: 'Beep', path: '/dev/beep.wav' },
        { id: 'nofile', name: 'No file' },
      ],
      boards: [],
    });
    let calls = 0;
    const catalog = createCatalog({ rest: async () => (calls++, rest), local: async () => local() });
    const [a, b] = await Promise.all([catalog.load(), catalog.load()]);
    expect(a).toBe(b);
    expect(calls).toBe(1);
    expect(a.sounds).toEqual([expect.objectContaining({ id: 'beep', path: '/dev/beep.wav', remote: false })]);

    const failing = createCatalog({ rest: async () => undefined, local: async () => local() });
    local = () => {
      throw new Error('Unexpected token');
    };
    expect(await failing.load()).toEqual({ loaded: true, failed: true, sounds: [], boards: [], byId: {} });
    rest = CATALOG;
    local = () => ({ sounds: [] });
    const retried = createCatalog({ rest: async () => rest, local: async () => local() });
    expect((await retried.load()).sounds.map((s) => [s.id, s.remote, s.path])).toEqual([
      ['laser', true, null],
      ['boing', true, null],
      ['naughty', true, null],
    ]);
  });

  it('fills the starter board without mature sounds, and refreshes it when the catalog’s set changes', async () => {
    const { soundboard } = mount();
    const catalog = CATALOG;
    soundboard.catalog.setState({ loaded: false });
    Object.assign(soundboard.catalog, {
      load: createCatalog({ rest: async () => catalog, local: async () => ({}) }).load,
    });
    await soundboard.loadCatalog();
    const state = () => soundboard.store.getState();
    expect(
      state()
        .boards[0]!.pads.slice(0, 3)
        .map((p) => p?.catalogId ?? null),
    ).toEqual(['boing', 'laser', null]);
    expect(state()).toMatchObject({ starterFilled: true, starterFilledWith: ['boing', 'naughty', 'laser'] });
  });
});

describe('sound files', () => {
  it('resolves files from the cache, else by links asked for together, and stores them', async () => {
    const links = { laser: 'https://cdn/laser.mp3', boing: 'https://cdn/boing.mp3' };
    const { soundboard, shell, soundFiles } = mount({
      links,
      boards: [
        board('b', [
          pad('p1', { catalogId: 'laser', path: '' }),
          pad('p2', { catalogId: 'boing', path: '' }),
          pad('p3', { catalogId: 'naughty', path: '/cache/library/naughty-0000.mp3' }),
        ]),
      ],
    });
    soundboard.catalog.setState({
      loaded: true,
      sounds: CATALOG.sounds.map((s) => ({ ...s, path: null, remote: true })),
      boards: [],
      byId: Object.fromEntries(CATALOG.sounds.map((s) => [s.id, { ...s, path: null, remote: true }])),
    });
    shell.method('soundboardCachedFile', (payload: { id: string }) => ({
      path: payload.id === 'naughty' ? '/cache/library/naughty-ab12.wav' : null,
    }));
    const [p1, p2, p3] = soundboard.store.getState().boards[0]!.pads;
    const paths = Promise.all([soundboard.padFile(p1!), soundboard.padFile(p2!), soundboard.padFile(p3!)]);
    await settle();
    expect(await paths).toEqual([
      '/cache/library/laser.mp3',
      '/cache/library/boing.mp3',
      '/cache/library/naughty-ab12.wav',
    ]);
    expect(soundFiles).toEqual([['laser', 'boing']]);
    expect(shell.methodCalls('soundboardCacheFile')).toEqual([
      { id: 'laser', url: links.laser, rev: 'ab12' },
      { id: 'boing', url: links.boing, rev: 'ab12' },
    ]);
    expect(soundboard.catalog.getState().byId['laser']!.path).toBe('/cache/library/laser.mp3');

    // An own sound goes under its own cache name, with its size as the revision, once per page.
    soundboard.store.setState({
      ownSounds: [
        {
          id: UUID,
          name: 'Mine',
          image: null,
          duration: 1,
          bytes: 4096,
          createdAt: 'x',
          visibility: 'private',
          reasonCode: null,
          addCount: 0,
          path: '',
        },
      ],
    });
    shell.method('soundboardCachedFile', (payload: unknown) => ({ path: `/cache/${JSON.stringify(payload)}` }));
    const own = pad('own', { ownSoundId: UUID, path: '' });
    expect(await soundboard.padFile(own)).toBe(`/cache/{"id":"own-${UUID}","rev":"1000"}`);
    expect(soundboard.store.getState().ownSounds[0]!.path).toBe(`/cache/{"id":"own-${UUID}","rev":"1000"}`);
  });

  it('downloads four at a time, the user’s first, and uses a prefetched link once while it is fresh', async () => {
    const sounds = Array.from({ length: 120 }, (_, i) => remote(`s${i}`, 120 - i));
    const links = Object.fromEntries(sounds.map((s) => [s.id, `https://cdn/${s.id}.mp3`]));
    const { soundboard, shell, soundFiles } = mount({ links });
    const catalogState = {
      loaded: true,
      sounds: sounds.map((s) => ({ ...s, path: null, remote: true })),
      boards: [],
      byId: {} as Record<string, never>,
    };
    catalogState.byId = Object.fromEntries(catalogState.sounds.map((s) => [s.id, s])) as never;
    Object.assign(soundboard.catalog, { load: async () => catalogState });
    const gates: { id: string; open: () => void }[] = [];
    shell.method('soundboardCacheFile', async (payload: { id: string }) => {
      const gate = deferred<void>();
      gates.push({ id: payload.id, open: () => gate.resolve() });
      await gate.promise;
      return { path: `/cache/library/${payload.id}.mp3` };
    });

    await soundboard.loadCatalog();
    await settle();
    expect(soundFiles.map((ids) => ids.length)).toEqual([50, 50, 20]);
    expect(soundFiles[0]![0]).toBe('s119'); // most popular first
    expect(gates.map((g) => g.id)).toEqual(['s119', 's118', 's117', 's116']);

    // The user's sound jumps the queue and takes its prefetched link.
    const user = soundboard.padFile(pad('u', { catalogId: 's0', path: '' }));
    await settle();
    gates.shift()!.open();
    await settle();
    expect(gates.map((g) => g.id)).toEqual(['s118', 's117', 's116', 's0']);
    expect(gates).toHaveLength(DOWNLOADS_AT_ONCE);
    expect(soundFiles).toHaveLength(3);
    gates.find((g) => g.id === 's0')!.open();
    expect(await user).toBe('/cache/library/s0.mp3');

    // A queued download whose prefetched link is older than 50 minutes asks for a new one.
    await settle(LINK_LIFETIME_MS);
    gates.shift()!.open();
    await settle();
    expect(soundFiles.slice(3)).toEqual([[gates.at(-1)!.id]]);
  });
});
