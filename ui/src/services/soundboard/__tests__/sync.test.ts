// @vitest-environment node
// Board synchronisation against the product-service stand-ins, with fake timers for its own
// rules (the network runs for real): edits inside the debounce, a push that failed, a deletion
// on the server, local files uploaded as own sounds, and a change of account.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startProductServices, type ProductServices } from '../../../../e2e/product-services';
import { FakeShell } from '../../../testing/fake-shell';
import { configureApi } from '../../api/http';
import {
  deleteBoard as deleteServerBoard,
  fetchBoards,
  finishOwnSoundFile,
  replaceOwnSoundFile,
  saveBoard,
} from '../../api/sounds';
import { createSoundboardStore, SOUNDBOARD_STORE_KEY, type SoundboardStore } from '../store';
import { createBoardSync, FOCUS_SYNC_AFTER_MS, SYNC_DEBOUNCE_MS, type BoardSync } from '../sync';
import { hashWireBoard, wireBoard } from '../wire';
import { board, memoryMirror, pad } from './fixture';
import type { StoreApi } from 'zustand/vanilla';

let services: ProductServices;
let token = '';
beforeAll(async () => {
  services = await startProductServices();
});
afterAll(() => services.stop());

interface Logged {
  method: string;
  path: string;
}
const ID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/g;
// The changes sent to the stand-ins, ids left out.
const writes = async () =>
  ((await services.control('requests', { method: 'GET' })) as Logged[])
    .filter((r) => r.method !== 'GET')
    .map(
      (r) =>
        `${r.method} ${r.path
          .replace('/api/v1/realtime/sounds', '')
          .replace(ID, ':id')
          .replace(/live-sounds\/users\/[^/]+\/[^/]+$/, 'live-sounds/users/…')}`,
    );

// Lets real network replies in; time only moves when a test moves it.
async function until(check: () => boolean | Promise<boolean>, what: string): Promise<void> {
  const deadline = performance.now() + 10_000;
  while (!(await check())) {
    if (performance.now() > deadline) throw new Error(`Timed out waiting for ${what}.`);
    await new Promise((resolve) => setImmediate(resolve));
  }
}
const tick = (ms: number) => vi.advanceTimersByTimeAsync(ms);

async function signUp(email: string): Promise<{ uid: string; idToken: string }> {
  const reply = await fetch(`${services.origin}/v1/accounts:signUp`, {
    method: 'POST',
    body: JSON.stringify({ email, password: 'password1' }),
  });
  const { localId, idToken } = (await reply.json()) as { localId: string; idToken: string };
  return { uid: localId, idToken };
}

let mirror: ReturnType<typeof memoryMirror>;
let store: StoreApi<SoundboardStore>;
let sync: BoardSync;
let shell: FakeShell;
let uninstall: () => void;
let forgotten: (readonly string[] | undefined)[] = [];
const focus = new EventTarget();
const state = () => store.getState();

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.stubGlobal('window', globalThis);
  await services.control('reset');
  await services.control('requests', { method: 'DELETE' });
  token = services.seed.idToken;
  configureApi({
    apiBase: services.origin,
    idToken: async () => token,
    fetch: globalThis.fetch,
    reporter: { report: () => undefined, classify: () => 'x' },
  });
  // The backend's side of uploads: the clip is "exported" and PUT to the link like the backend does.
  shell = new FakeShell({
    methods: {
      soundboardClipPath: { path: '/data/soundboard/clip-1.flac' },
      soundboardRequest: { ok: true, durationSeconds: 2.5 },
      soundboardFileSize: { bytes: 4 },
      soundboardUploadFile: async ({ url, contentType }: { url: string; contentType: string }) => {
        const reply = await fetch(services.storageAddress(url), {
          method: 'PUT',
          headers: { 'Content-Type': contentType },
          body: new Uint8Array([1, 2, 3, 4]),
        });
        if (!reply.ok) throw new Error(`The sound couldn't be uploaded (HTTP ${reply.status}).`);
        return { ok: true };
      },
      soundboardRemoveFile: { removed: true },
    },
  });
  uninstall = shell.install(globalThis as unknown as Window);
  mirror = memoryMirror();
  store = createSoundboardStore(mirror);
  forgotten = [];
  sync = createBoardSync({
    store,
    loader: { forget: (ids) => void forgotten.push(ids), requestPass: async () => undefined },
    focusTarget: focus,
  });
});

afterEach(() => {
  sync.dispose();
  uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const serverBoards = async () =>
  ((await fetchBoards()) as { boards: { id: string; name: string | null; pads: unknown[]; position: number }[] })
    .boards;
const isSynced = (id: string) => {
  const at = state().boards.findIndex((b) => b.id === id);
  return state().boardSync[id]?.hash === hashWireBoard(wireBoard(state().boards[at]!, at));
};

describe('board synchronisation', () => {
  it('uploads a first sign-in’s boards, local files as own sounds, and pushes two quick edits once', async () => {
    state().setPad('starter', 0, pad('p1', { catalogId: 'laser', path: '/lib/laser.mp3' }));
    state().setPad('starter', 1, pad('file', { path: '/home/me/hello.wav', name: 'Hello' }));
    sync.setUser(services.seed.uid);
    await until(
      () => state().account === services.seed.uid && isSynced('starter') && state().ownSounds.length === 1,
      'the first run',
    );
    expect(await writes()).toEqual([
      'POST /mine',
      'PUT /quavora/live-sounds/users/…',
      'POST /mine/:id/finish',
      'PUT /boards/starter',
    ]);
    const own = state().ownSounds[0]!;
    expect(own).toMatchObject({
      name: 'Hello',
      path: '/data/soundboard/clip-1.flac',
      sourcePath: '/home/me/hello.wav',
      sourceStart: null,
      sourceEnd: null,
      bytes: 4,
    });
    expect(state().boards[0]!.pads[1]).toMatchObject({
      id: 'file',
      ownSoundId: own.id,
      path: '/data/soundboard/clip-1.flac',
    });
    expect((await serverBoards())[0]!.pads.slice(0, 2)).toEqual([
      { id: 'p1', sound: 'laser', name: 'p1', gainDb: 0, loop: false, mic: 'mix' },
      { id: 'file', sound: own.id, name: 'Hello', gainDb: 0, loop: false, mic: 'mix' },
    ]);

    await services.control('requests', { method: 'DELETE' });
    state().updatePad('starter', 0, { name: 'One' });
    await tick(1000);
    state().updatePad('starter', 0, { name: 'Two' });
    await tick(SYNC_DEBOUNCE_MS - 1);
    expect(await writes()).toEqual([]);
    await tick(1);
    await until(() => isSynced('starter'), 'the push');
    expect(await writes()).toEqual(['PUT /boards/starter']);
    expect((await serverBoards())[0]!.pads[0]).toMatchObject({ name: 'Two' });
  });

  it('starts over with an own sound whose file was replaced elsewhere', async () => {
    state().setPad('starter', 0, pad('file', { path: '/home/me/hello.wav', name: 'Hello' }));
    sync.setUser(services.seed.uid);
    await until(() => isSynced('starter') && state().ownSounds.length === 1, 'the first run');
    const own = state().ownSounds[0]!;

    const replaced = await replaceOwnSoundFile(own.id, 'wav', 6);
    await fetch(services.storageAddress(replaced.uploadUrl), {
      method: 'PUT',
      headers: { 'Content-Type': replaced.contentType },
      body: new Uint8Array(6),
    });
    await finishOwnSoundFile(own.id, replaced.key, 1);
    await sync.fullSync();
    expect(state().ownSounds).toEqual([expect.objectContaining({ id: own.id, bytes: 6, path: '' })]);
    expect(state().ownSounds[0]).not.toHaveProperty('sourcePath');
    expect(state().boards[0]!.pads[0]).toMatchObject({ ownSoundId: own.id, path: '' });
    expect(shell.methodCalls('soundboardRemoveFile')).toEqual([{ path: own.path }, { path: '/home/me/hello.wav' }]);
    expect(forgotten).toEqual([['file']]);
  });

  it('keeps a board whose push failed dirty and pushes it with the next run', async () => {
    sync.setUser(services.seed.uid);
    await until(() => isSynced('starter'), 'the first run');
    await services.control('faults', {
      body: { path: '/api/v1/realtime/sounds/boards/*', method: 'PUT', kind: 'status', status: 503, times: 1 },
    });
    state().setPad('starter', 2, pad('late', { catalogId: 'boing' }));
    await tick(SYNC_DEBOUNCE_MS);
    await until(
      async () => (await writes()).filter((w) => w === 'PUT /boards/starter').length === 2,
      'the failed push',
    );
    expect(isSynced('starter')).toBe(false);

    // Focus within two minutes of the last run does nothing; later it runs in full and pushes.
    focus.dispatchEvent(new Event('focus'));
    await tick(FOCUS_SYNC_AFTER_MS);
    focus.dispatchEvent(new Event('focus'));
    await until(() => isSynced('starter'), 'the retried push');
    expect((await serverBoards())[0]!.pads[2]).toMatchObject({ id: 'late', sound: 'boing' });
  });

  it('writes nothing into the store once disposed, though a push still in flight completes', async () => {
    sync.setUser(services.seed.uid);
    await until(() => isSynced('starter'), 'the first run');
    await services.control('faults', {
      body: { path: '/api/v1/realtime/sounds/boards/*', method: 'PUT', kind: 'slow', delayMs: 300, times: 1 },
    });
    state().setPad('starter', 2, pad('late', { catalogId: 'boing' }));
    const pushed = sync.flush();
    await until(async () => (await writes()).filter((w) => w === 'PUT /boards/starter').length === 2, 'the slow push');
    sync.dispose();
    expect(await pushed).toBe(false);
    expect(isSynced('starter')).toBe(false);
    expect((await serverBoards())[0]!.pads[2]).toMatchObject({ id: 'late' });
  });

  it('follows deletions both ways', async () => {
    const other = state().createBoard('Other');
    const third = state().createBoard('Third');
    state().setPad(other, 0, pad('o', { catalogId: 'laser' }));
    state().setPad(third, 0, pad('t', { catalogId: 'laser' }));
    sync.setUser(services.seed.uid);
    await until(() => [other, third].every(isSynced), 'the first run');

    // Deleted here: deleted there after the debounce.
    state().deleteBoard(third);
    expect(state().deletedBoards).toEqual([third]);
    await tick(SYNC_DEBOUNCE_MS);
    await until(() => state().deletedBoards.length === 0, 'the deletion');
    expect((await serverBoards()).map((b) => b.id)).toEqual(['starter', other]);

    // Deleted on another computer: gone here with the next full run, unless edited meanwhile.
    await deleteServerBoard(other);
    await deleteServerBoard('starter');
    state().setPad('starter', 1, pad('edit', { catalogId: 'boing' }));
    await sync.fullSync();
    expect(state().boards.map((b) => b.id)).toEqual(['starter']);
    expect((await serverBoards()).map((b) => b.id)).toEqual(['starter']);
  });

  it('takes another account’s boards, and starts empty for an account without any; edits are pushed before signing out', async () => {
    // The seed account has a board elsewhere.
    await saveBoard({ ...wireBoard(board('remote', [pad('r', { catalogId: 'laser' })]), 0) });
    state().setPad('starter', 0, pad('mine', { catalogId: 'boing' }));
    sync.setUser(services.seed.uid);
    await until(() => state().account === services.seed.uid && isSynced('starter'), 'the first run');
    expect(state().boards.map((b) => b.id)).toEqual(['remote', 'starter']);
    expect(state()).toMatchObject({ starterFilled: true, starterFilledWith: [] });

    // An edit inside the debounce reaches the account before the user changes; a failed push
    // says so and leaves it pending.
    state().updatePad('remote', 0, { name: 'Renamed' });
    await services.control('faults', {
      body: { path: '/api/v1/realtime/sounds/boards/*', method: 'PUT', kind: 'status', status: 503, times: 1 },
    });
    expect(await sync.flush()).toBe(false);
    expect(await sync.flush()).toBe(true);
    expect((await serverBoards()).find((b) => b.id === 'remote')!.pads[0]).toMatchObject({ name: 'Renamed' });

    const next = await signUp('second@quavora.test');
    token = next.idToken;
    sync.setUser(next.uid);
    await until(() => state().account === next.uid, 'the change of account');
    expect(state()).toMatchObject({
      boards: [{ id: 'starter', name: null }],
      ownSounds: [],
      starterFilled: false,
      starterFilledWith: null,
      boardSync: {},
    });
    expect(state().boards[0]!.pads.every((p) => p === null)).toBe(true);
  });
});

describe('boards from a hostile world', () => {
  const hostile = (on: boolean) =>
    on ? services.control('hostile', { body: { shapes: true } }) : services.control('hostile', { method: 'DELETE' });
  const localIds = () => state().boards.map((b) => b.id);

  it('takes no board of the wrong shape at a first sign-in, and saves none into the account', async () => {
    state().setPad('starter', 0, pad('mine', { catalogId: 'boing' }));
    await hostile(true);
    sync.setUser(services.seed.uid);
    await until(() => state().account === services.seed.uid && isSynced('starter'), 'the first run');
    expect(localIds()).toEqual(['starter']);
    expect(await writes()).toEqual(['PUT /boards/starter']);

    // Mended, the account holds only what this machine had.
    await hostile(false);
    expect((await serverBoards()).map((b) => [b.id, b.name])).toEqual([['starter', null]]);
  });

  it('leaves the stored account unchanged after a hostile reply, and a board it cannot read stays as it is', async () => {
    const other = state().createBoard('Other');
    state().setPad(other, 0, pad('o', { catalogId: 'laser' }));
    sync.setUser(services.seed.uid);
    await until(() => [other, 'starter'].every(isSynced), 'the first run');
    const before = { boards: state().boards, boardSync: state().boardSync, active: state().activeBoardId };
    const onServer = await serverBoards();
    await services.control('requests', { method: 'DELETE' });

    await hostile(true);
    await sync.fullSync();
    expect(state().boards).toEqual(before.boards);
    expect(state().boardSync).toEqual(before.boardSync);
    expect(state().activeBoardId).toBe(before.active);
    expect(await writes()).toEqual([]);

    // A board of this account that the server now sends in a shape that does not read is neither
    // taken nor deleted here.
    await hostile(false);
    const wrongPads = [{ id: 'x', sound: 'laser', mic: 'odd' }, ...Array(14).fill(null)];
    await saveBoard({ id: other, name: { x: 1 }, position: 1, source: null, pads: wrongPads });
    await services.control('requests', { method: 'DELETE' });
    await sync.fullSync();
    expect(state().boards).toEqual(before.boards);
    expect(await writes()).toEqual([]);
    expect(onServer.map((b) => b.id)).toEqual(['starter', other]);
  });

  // A board as well-formed as any, but with a name no one could give it here.
  const HOSTILE_NAME = `<img src=x onerror=alert(1)>${'x'.repeat(102_400)}`;
  const slots = (...pads: unknown[]) => [...pads, ...Array(15 - pads.length).fill(null)];

  it.each([
    ['at a first sign-in', false],
    ['in a later run', true],
  ])(
    'takes no board that breaks the rules the app makes boards by %s, and writes back none it only read',
    async (_when, known) => {
      if (known) {
        sync.setUser(services.seed.uid);
        await sync.fullSync();
      }
      const hostile = [
        { id: 'long-name', name: HOSTILE_NAME },
        { id: 'blank-name', name: '   ' },
        { id: 'odd id', name: 'Odd id' },
        { id: 'long-source', name: 'Source', source: 'x'.repeat(200) },
      ];
      for (const [position, entry] of hostile.entries())
        await saveBoard({ position, source: null, pads: slots({ id: 'p', sound: 'laser' }), ...entry });
      // Only read, though this machine holds it in another form: elsewhere in the list, a pad
      // name cut, a pad whose id breaks the rules left out.
      await saveBoard({
        id: 'read-only',
        name: 'Read only',
        position: 9,
        source: null,
        pads: slots({ id: 'p1', sound: 'laser', name: 'N'.repeat(60) }, { id: 'p 2', sound: 'boing' }),
      });
      await services.control('requests', { method: 'DELETE' });
      sync.setUser(services.seed.uid);
      await sync.fullSync();

      expect(localIds()).toContain('read-only');
      expect(localIds().filter((id) => hostile.some((entry) => entry.id === id))).toEqual([]);
      const kept = state().boards.find((b) => b.id === 'read-only')!;
      expect(kept.pads.slice(0, 2)).toEqual([expect.objectContaining({ id: 'p1', name: 'N'.repeat(40) }), null]);
      expect(await writes()).toEqual([]);
      expect(mirror.values.get(SOUNDBOARD_STORE_KEY)).not.toContain('<img');
      expect(mirror.values.get(SOUNDBOARD_STORE_KEY)!.length).toBeLessThan(10_000);

      // Changed by the user, it goes back, in the form this machine holds.
      state().renameBoard('read-only', 'Mine now');
      expect(await sync.flush()).toBe(true);
      expect(await writes()).toEqual(['PUT /boards/read-only']);
      expect((await serverBoards()).find((b) => b.id === 'read-only')).toMatchObject({
        name: 'Mine now',
        pads: [expect.objectContaining({ name: 'N'.repeat(40) }), null, ...Array(13).fill(null)],
      });
    },
  );

  it('keeps board and pad ids unique across boards when the account repeats a pad id', async () => {
    await saveBoard({ ...wireBoard(board('one', [pad('same', { catalogId: 'laser' })]), 0) });
    await saveBoard({ ...wireBoard(board('two', [pad('same', { catalogId: 'boing' })]), 1) });
    await services.control('requests', { method: 'DELETE' });
    sync.setUser(services.seed.uid);
    await until(
      () => state().account === services.seed.uid && state().boards.length === 2 && ['one', 'two'].every(isSynced),
      'the first run',
    );
    const pads = state().boards.flatMap((b) => b.pads.filter((p) => p !== null).map((p) => p.id));
    expect(new Set(pads).size).toBe(pads.length);
    expect(state().boards.find((b) => b.id === 'one')!.pads[0]).toMatchObject({ id: 'same', catalogId: 'laser' });
    expect(state().boards.find((b) => b.id === 'two')!.pads[0]).toMatchObject({ catalogId: 'boing' });
    // A repair of what was read is not written back: the account's copy changes when the user
    // changes the board.
    expect(await writes()).toEqual([]);
  });
});
