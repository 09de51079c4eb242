// The soundboard's records: names from files, the wire form and its hash, received boards, the
// stored value's migration and the store's actions.
import { describe, expect, it } from 'vitest';
import { readServerBoard } from '../../api/sound-reader';
import { boardTitle, emptySlots, padNameFromFile, readBoard, uniqueIds, type Pad } from '../model';
import { createSoundboardStore, normaliseStored, SET_ASIDE_STORE_KEY, SOUNDBOARD_STORE_KEY } from '../store';
import { hashBoard, hashText, localBoard, wireBoard } from '../wire';
import { board, memoryMirror, pad as padOf } from './fixture';

const UUID = '2f1c5e2a-8b4d-4c1e-9a3f-0d2b6c7e8f90';

const pad = (id: string, extra: Partial<Pad> = {}): Pad => ({ ...padOf(id), path: '', ...extra });

// Lets the store's pending writes settle.
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));
// The state last written to the mirror.
const written = (mirror: ReturnType<typeof memoryMirror>) => JSON.parse(mirror.values.get(SOUNDBOARD_STORE_KEY)!).state;

describe('names and the wire form', () => {
  it.each([
    ['03 - air_horn.final.mp3', 'air horn final'],
    ['2024.wav', '2024'],
    ['01_02 beat.WAV', '01 02 beat'],
    ['  __--..  .ogg', 'Sound'],
    [`${'x'.repeat(50)}.flac`, 'x'.repeat(40)],
    ['/home/me/Sounds/7 Nation.m4a', 'Nation'],
  ])('names the pad of %j %j', (file, name) => {
    expect(padNameFromFile(file)).toBe(name);
  });

  it('hashes as the account does', () => {
    expect(hashText('abc')).toBe('375fut');
    expect(hashBoard(null, 0, null, Array(15).fill(null))).toBe('1uohlz6');
    expect(hashBoard(null, 0, null, wireBoard({ id: 'starter', name: null, pads: emptySlots() }, 0).pads)).toBe(
      '1uohlz6',
    );
  });

  it('sends sources in key order and leaves out local files, hotkeys and paths', () => {
    const wire = wireBoard(
      {
        ...board('b', [
          pad('p1', { catalogId: 'laser', path: '/c/laser.wav', hotkey: 'KeyL', gainDb: -3, loop: true, mic: 'duck' }),
          pad('p2', { path: '/home/me/own.wav' }),
          pad('p3', { voiceId: 'aria' }),
        ]),
        source: 'community-1',
      },
      2,
    );
    expect(JSON.stringify(wire.pads.slice(0, 4))).toBe(
      '[{"id":"p1","sound":"laser","name":"p1","gainDb":-3,"loop":true,"mic":"duck"},null,' +
        '{"id":"p3","voice":"aria","name":"p3","gainDb":0,"loop":false,"mic":"mix"},null]',
    );
    expect(wire).toMatchObject({ id: 'b', name: 'b', position: 2, source: 'community-1' });
  });

  it('takes a received board in local form', () => {
    const local = board('b', [
      pad('p0', { path: '/home/me/file.wav' }),
      pad('p1', { catalogId: 'laser', path: '/c/laser.wav', durationSeconds: 1, hotkey: 'F5' }),
      pad('p2', { ownSoundId: UUID, path: '/old', hotkey: 'F6' }),
    ]);
    const received = localBoard(
      readServerBoard({
        id: 'b',
        name: 'Mine',
        source: null,
        visibility: 'public',
        publicId: 'pub-1',
        addCount: 3,
        pads: [
          null,
          { id: 'p1', sound: 'laser', name: 'Laser', loop: true },
          { id: 'p2', sound: 'laser' },
          { id: 'p3', sound: UUID.toUpperCase() },
          { id: 'p4', voice: 'aria', mic: 'duck' },
        ],
      })!,
      local,
    );
    const [p0, p1, p2, p3, p4] = received.pads;
    expect(p0).toEqual(local.pads[0]); // a local file in an empty server slot stays
    expect(p1).toEqual({
      id: 'p1',
      catalogId: 'laser',
      name: 'Laser',
      path: '/c/laser.wav',
      gainDb: 0,
      loop: true,
      mic: 'mix',
      durationSeconds: 1,
      hotkey: 'F5',
    });
    expect(p2).toEqual({
      id: 'p2',
      catalogId: 'laser',
      name: 'Sound',
      path: '',
      gainDb: 0,
      loop: false,
      mic: 'mix',
      hotkey: 'F6',
    }); // another source: no path
    expect(p3).toMatchObject({ ownSoundId: UUID.toUpperCase(), id: 'p3' });
    expect(p4).toMatchObject({ voiceId: 'aria', mic: 'duck' });
    expect(received.community).toEqual({ visibility: 'public', reasonCode: null, publicId: 'pub-1', addCount: 3 });
    expect(
      localBoard(readServerBoard({ id: 'b', visibility: 'private', pads: [] })!, undefined).community,
    ).toBeUndefined();
    expect(
      localBoard(readServerBoard({ id: 'b', pads: [{ id: 'x', sound: 'not-a-uuid' }] })!, undefined).pads[0],
    ).toMatchObject({ catalogId: 'not-a-uuid' });
  });
});

describe('stored soundboard', () => {
  it('migrates an old pad list and repairs what it finds', () => {
    const migrated = normaliseStored({
      pads: [pad('a'), 'junk'],
      activeBoardId: 'gone',
      ownSounds: [{ id: 's', name: 'S' }],
      communitySounds: [],
    });
    expect(migrated.boards).toHaveLength(1);
    expect(migrated.boards![0]).toMatchObject({ id: 'starter', name: null });
    expect(migrated.boards![0]!.pads).toHaveLength(15);
    expect(migrated.boards![0]!.pads.slice(0, 2)).toEqual([expect.objectContaining({ id: 'a' }), null]);
    expect(migrated.activeBoardId).toBe('starter');
    expect(migrated.ownSounds).toEqual([
      expect.objectContaining({ id: 's', visibility: 'private', reasonCode: null, addCount: 0, path: '' }),
    ]);
    expect(migrated.communitySounds).toEqual({});

    const boards = normaliseStored({
      boards: [{ id: 'x', name: 'X', pads: [], source: 'src', community: { visibility: 'public' } }],
      activeBoardId: 'x',
    });
    expect(boards.boards![0]).toMatchObject({ source: 'src', community: { visibility: 'public' } });
    expect(boards.activeBoardId).toBe('x');
  });

  it('sets a kept board that does not read aside once, with a notice, and never saves it under a default name', async () => {
    const good = board('good', [pad('g', { catalogId: 'laser' })]);
    const wrong = { id: 'shape-board', name: { x: 1 }, pads: 'none' };
    const twin = board('good', [pad('t', { catalogId: 'boing' })]);
    const mirror = memoryMirror({
      [SOUNDBOARD_STORE_KEY]: JSON.stringify({
        state: {
          boards: [wrong, good, twin],
          activeBoardId: 'shape-board',
          boardSync: { 'shape-board': { at: 't1', hash: 'h1' }, good: { at: 't2', hash: 'h2' } },
        },
        version: 0,
      }),
    });
    const store = createSoundboardStore(mirror);
    await settled();
    const first = store.getState();
    expect(first.boards).toEqual([good]);
    expect(first).toMatchObject({ activeBoardId: 'good', boardsSetAside: 2, boardSync: { good: { hash: 'h2' } } });
    expect(first.boardSync).not.toHaveProperty('shape-board');
    expect(JSON.parse(mirror.values.get(SET_ASIDE_STORE_KEY)!)).toEqual([wrong, twin]);
    // What is written no longer holds them.
    expect(written(mirror).boards.map((b: { id: string }) => b.id)).toEqual(['good']);

    // The next start finds nothing to set aside: nothing is added, nothing repeated.
    const second = createSoundboardStore(mirror);
    await settled();
    expect(second.getState().boards).toEqual([good]);
    expect(second.getState().boardsSetAside).toBe(2);
    expect(JSON.parse(mirror.values.get(SET_ASIDE_STORE_KEY)!)).toHaveLength(2);
    second.getState().dismissSetAside();
    expect(createSoundboardStore(mirror).getState().boardsSetAside).toBe(0);

    // Had the state not been written, the same boards are not set aside twice.
    const again = memoryMirror({
      [SOUNDBOARD_STORE_KEY]: JSON.stringify({ state: { boards: [wrong, good] }, version: 0 }),
      [SET_ASIDE_STORE_KEY]: JSON.stringify([wrong]),
    });
    const third = createSoundboardStore(again);
    await settled();
    expect(third.getState().boardsSetAside).toBe(0);
    expect(JSON.parse(again.values.get(SET_ASIDE_STORE_KEY)!)).toEqual([wrong]);
  });

  it('keeps a board in the written state until its set-aside copy is written, and loses none when that fails', async () => {
    const wrong = { id: 'shape-board', name: { x: 1 }, pads: 'none' };
    const good = board('good', [pad('g', { catalogId: 'laser' })]);
    const mirror = memoryMirror({
      [SOUNDBOARD_STORE_KEY]: JSON.stringify({ state: { boards: [wrong, good] }, version: 0 }),
    });
    const save = mirror.saveStore;
    let failSetAside!: (error: Error) => void;
    mirror.saveStore = (key, value) =>
      key === SET_ASIDE_STORE_KEY ? new Promise((_, reject) => (failSetAside = reject)) : save(key, value);
    const store = createSoundboardStore(mirror);
    const writtenIds = () => written(mirror).boards.map((b: { id: string }) => b.id);
    expect(store.getState().boards).toEqual([good]);

    // Written while the set-aside copy is on its way, and after it failed.
    store.getState().setPad('good', 1, pad('h', { catalogId: 'boing' }));
    expect(writtenIds()).toEqual(['good', 'shape-board']);
    failSetAside(new Error('The disk is full.'));
    await settled();
    store.getState().setPad('good', 2, pad('i', { catalogId: 'boing' }));
    expect(written(mirror).boards).toEqual([expect.objectContaining({ id: 'good' }), wrong]);
    expect(store.getState().boardsSetAside).toBe(0);

    // The next start sets it aside.
    mirror.saveStore = save;
    const next = createSoundboardStore(mirror);
    await settled();
    expect(JSON.parse(mirror.values.get(SET_ASIDE_STORE_KEY)!)).toEqual([wrong]);
    expect(next.getState().boardsSetAside).toBe(1);
    expect(writtenIds()).toEqual(['good']);
  });

  it('restores the set-aside boards that read now, and deletes the others', async () => {
    const good = board('good', [pad('g', { catalogId: 'laser' })]);
    // Set aside by an earlier version for one pad; a twin of a kept board; a name no board has.
    const onePadWrong = {
      id: 'old',
      name: 'Old',
      pads: [
        { id: 'p1', catalogId: 'laser' },
        { id: 'p2', mic: 'odd' },
      ],
    };
    const twin = { id: 'good', name: 'Twin', pads: [{ id: 'g', catalogId: 'boing' }] };
    const long = { id: 'long', name: 'x'.repeat(102_400), pads: [] };
    const mirror = memoryMirror({
      [SOUNDBOARD_STORE_KEY]: JSON.stringify({ state: { boards: [good], boardsSetAside: 3 }, version: 0 }),
      [SET_ASIDE_STORE_KEY]: JSON.stringify([onePadWrong, twin, long]),
    });
    const store = createSoundboardStore(mirror);
    expect(await store.getState().restoreSetAside()).toEqual({ restored: 2, left: 1, unread: 1 });
    const [, old, copy] = store.getState().boards;
    expect(store.getState().boards.map((b) => b.name)).toEqual(['good', 'Old', 'Twin']);
    expect(old!.pads.slice(0, 2)).toEqual([expect.objectContaining({ id: 'p1', catalogId: 'laser' }), null]);
    expect(copy!.id).toMatch(/^board_/);
    expect(copy!.pads[0]).toMatchObject({ id: expect.stringMatching(/^pad_/), catalogId: 'boing' });
    expect(written(mirror).boards.map((b: { name: string }) => b.name)).toEqual(['good', 'Old', 'Twin']);
    expect(JSON.parse(mirror.values.get(SET_ASIDE_STORE_KEY)!)).toEqual([long]);
    expect(store.getState().boardsSetAside).toBe(1);

    expect(await store.getState().restoreSetAside()).toEqual({ restored: 0, left: 1, unread: 1 });
    expect(await store.getState().deleteSetAside()).toBe(true);
    expect(mirror.values.get(SET_ASIDE_STORE_KEY)).toBe('');
    expect(store.getState().boardsSetAside).toBe(0);
  });

  it('leaves the set-aside copy as it was when the state with restored boards, or its deletion, is not written', async () => {
    const onePadWrong = {
      id: 'old',
      name: 'Old',
      pads: [
        { id: 'p1', catalogId: 'laser' },
        { id: 'p2', mic: 'odd' },
      ],
    };
    const copy = JSON.stringify([onePadWrong]);
    const mirror = memoryMirror({
      [SOUNDBOARD_STORE_KEY]: JSON.stringify({ state: { boardsSetAside: 1 }, version: 0 }),
      [SET_ASIDE_STORE_KEY]: copy,
    });
    mirror.saveStore = async () => {
      throw new Error('The disk is full.');
    };
    const store = createSoundboardStore(mirror);
    expect(await store.getState().restoreSetAside()).toEqual({ restored: 1, left: 1, unread: 0 });
    expect(store.getState().boards.map((b) => b.id)).toEqual(['starter', 'old']);
    expect(await store.getState().deleteSetAside()).toBe(false);
    expect(mirror.values.get(SET_ASIDE_STORE_KEY)).toBe(copy);
    expect(store.getState().boardsSetAside).toBe(1);

    // Once the state is written, restoring again takes the board out of the copy, not in twice.
    mirror.saveStore = async (key, value) => void mirror.values.set(key, value);
    store.getState().setVolumes({ micVolume: 0.5 });
    expect(await store.getState().restoreSetAside()).toEqual({ restored: 0, left: 0, unread: 0 });
    expect(store.getState().boards.map((b) => b.id)).toEqual(['starter', 'old']);
    expect(mirror.values.get(SET_ASIDE_STORE_KEY)).toBe('');
  });

  it('reads a kept board by the rules boards are made by; a pad that does not read leaves its slot empty', () => {
    const slots = (...pads: unknown[]) => [...pads, ...Array(15 - pads.length).fill(null)];
    const unread: [string, unknown][] = [
      ['a name that is an object', { id: 'b', name: { x: 1 }, pads: [] }],
      ['a name over 40 units', { id: 'b', name: 'n'.repeat(41), pads: [] }],
      ['a name of 100 KB', { id: 'b', name: `<img src=x onerror=alert(1)>${'x'.repeat(102_400)}`, pads: [] }],
      ['a blank name', { id: 'b', name: ' \t ', pads: [] }],
      ['pads that are not a list', { id: 'b', name: 'B', pads: 'none' }],
      ['more than 15 slots', { id: 'b', name: 'B', pads: Array(16).fill(null) }],
      ['a sharing state we do not know', { id: 'b', name: 'B', pads: [], community: { visibility: 'everyone' } }],
      ['no id', { name: 'B', pads: [] }],
      ['an id with spaces', { id: 'b 1', name: 'B', pads: [] }],
      ['an id of 200 characters', { id: 'b'.repeat(200), name: 'B', pads: [] }],
      ['a source that is no id', { id: 'b', name: 'B', source: '<script>', pads: [] }],
      [
        'a public id that is no id',
        { id: 'b', name: 'B', pads: [], community: { visibility: 'public', publicId: 'x'.repeat(200) } },
      ],
    ];
    for (const [what, value] of unread) expect(readBoard(value), what).toBeUndefined();

    const good = { id: 'good', catalogId: 'laser' };
    const badPads: [string, unknown][] = [
      ['a pad without an id', { name: 'x' }],
      ['a pad id with markup', { id: '<b>', catalogId: 'laser' }],
      ['a pad mic mode we do not know', { id: 'p', mic: 'odd' }],
      ['a pad with two sources', { id: 'p', catalogId: 'a', voiceId: 'v' }],
      ['a pad gain that is a text', { id: 'p', gainDb: '3' }],
      ['a pad source that is no id', { id: 'p', ownSoundId: 'x'.repeat(200) }],
      ['a pad that is a text', 'pad'],
    ];
    for (const [what, bad] of badPads) {
      const read = readBoard({ id: 'b', name: 'B', pads: slots(good, bad, good) });
      expect(
        read?.pads.slice(0, 3).map((slot) => slot?.id ?? null),
        what,
      ).toEqual(['good', null, 'good']);
    }

    expect(readBoard({ id: 'b', name: `  ${'n'.repeat(40)} `, pads: [{ id: 'p' }] })).toEqual({
      id: 'b',
      name: 'n'.repeat(40),
      pads: [{ id: 'p', name: 'Sound', path: '', gainDb: 0, loop: false, mic: 'mix' }, ...emptySlots().slice(1)],
    });
  });

  it('keeps board and pad ids unique across boards', () => {
    const a = board('a', [pad('p1'), pad('p2', { hotkey: 'F1' })]);
    const b = board('b', [pad('p2', { hotkey: 'F2' }), pad('p3')]);
    const twin = board('a', [pad('p9')]);
    const unique = uniqueIds([a, b, twin]);
    expect(unique.map((entry) => entry.id)).toEqual(['a', 'b']);
    expect(unique[0]).toBe(a);
    const moved = unique[1]!.pads[0]!;
    expect(moved.id).toMatch(/^pad_/);
    expect(moved).not.toHaveProperty('hotkey');
    expect(unique[1]!.pads[1]).toEqual(pad('p3'));
    const list = [a, board('c', [pad('p4')])];
    expect(uniqueIds(list)).toBe(list);
  });

  it('names a board without a name by what it is: the starter board, else a new board', () => {
    const t = (key: string) =>
      ({ 'soundboard.starterBoard': 'Starter board', 'soundboard.defaultBoardName': 'My board' })[key]!;
    expect(boardTitle({ id: 'starter', name: null }, t)).toBe('Starter board');
    expect(boardTitle({ id: 'board_1', name: null }, t)).toBe('My board');
    expect(boardTitle({ id: 'starter', name: 'Mine' }, t)).toBe('Mine');
  });

  it('persists as {state, version 0} and reads it back', async () => {
    const mirror = memoryMirror();
    const store = createSoundboardStore(mirror);
    store.getState().setPad('starter', 3, pad('p'));
    const written = JSON.parse(mirror.values.get(SOUNDBOARD_STORE_KEY)!);
    expect(written.version).toBe(0);
    expect(written.state).toMatchObject({
      activeBoardId: 'starter',
      micVolume: 0.596,
      monitorVolume: 0.596,
      account: null,
      showMature: null,
    });
    expect(createSoundboardStore(mirror).getState().boards[0]!.pads[3]).toMatchObject({ id: 'p' });
  });
});

describe('store actions', () => {
  const fresh = () => createSoundboardStore(memoryMirror());

  it('moves pads by swapping slots', () => {
    const store = fresh();
    const { setPad, movePad } = store.getState();
    setPad('starter', 0, pad('a'));
    setPad('starter', 4, pad('b'));
    movePad('starter', 0, 4);
    expect(
      store
        .getState()
        .boards[0]!.pads.map((p) => p?.id ?? null)
        .slice(0, 5),
    ).toEqual(['b', null, null, null, 'a']);
    for (const [from, to] of [
      [1, 0],
      [4, 15],
      [4, -1],
    ] as const)
      movePad('starter', from, to);
    expect(store.getState().boards[0]!.pads[4]?.id).toBe('a');
  });

  it('deletes boards but never the last, remembering synchronised ones', () => {
    const store = fresh();
    const { createBoard, deleteBoard, setActiveBoard } = store.getState();
    deleteBoard('starter');
    expect(store.getState().boards).toHaveLength(1);
    const synced = createBoard('Synced');
    const local = createBoard('Local', { pads: [pad('t', { hotkey: 'F1' })], source: 'community-9' });
    expect(store.getState().boards.find((b) => b.id === local)).toMatchObject({
      source: 'community-9',
      pads: [expect.objectContaining({ name: 't' }), ...Array(14).fill(null)],
    });
    expect(store.getState().boards.find((b) => b.id === local)!.pads[0]).not.toHaveProperty('hotkey');
    store.setState({ boardSync: { [synced]: { at: 't1', hash: 'h' } } });
    setActiveBoard(synced);
    deleteBoard(synced);
    deleteBoard(local);
    expect(store.getState()).toMatchObject({ activeBoardId: 'starter', deletedBoards: [synced], boardSync: {} });
  });

  it('replaces own sounds by the server’s, keeping paths of unchanged files', () => {
    const store = fresh();
    const sound = (id: string, bytes: number) => ({
      id,
      name: id,
      image: null,
      duration: 1,
      bytes,
      createdAt: 'x',
      visibility: 'private' as const,
      reasonCode: null,
      addCount: 0,
    });
    store.setState({
      ownSounds: [
        { ...sound('same', 10), path: '/a', sourcePath: '/src/a' },
        { ...sound('changed', 10), path: '/b' },
        { ...sound('gone', 1), path: '/c' },
      ],
    });
    store.getState().setOwnSounds([sound('same', 10), sound('changed', 11), sound('new', 5)]);
    expect(store.getState().ownSounds.map(({ id, path, sourcePath }) => ({ id, path, sourcePath }))).toEqual([
      { id: 'same', path: '/a', sourcePath: '/src/a' },
      { id: 'changed', path: '', sourcePath: undefined },
      { id: 'new', path: '', sourcePath: undefined },
    ]);
    store.getState().setPad('starter', 1, pad('uses', { ownSoundId: 'same' }));
    store.getState().forgetOwnSound('same');
    expect(store.getState().boards[0]!.pads[1]).toBeNull();
    expect(store.getState().ownSounds.map((s) => s.id)).toEqual(['changed', 'new']);
  });

  it('fills the starter board once and refreshes it only while the user has not edited it', () => {
    const store = fresh();
    const catalogPad = (id: string) => pad(`pad-${id}`, { catalogId: id });
    store.getState().setPad('starter', 1, catalogPad('b'));
    store.getState().fillStarter([catalogPad('a'), catalogPad('b'), catalogPad('c')], ['a', 'b', 'c']);
    expect(
      store
        .getState()
        .boards[0]!.pads.slice(0, 3)
        .map((p) => p?.catalogId),
    ).toEqual(['a', 'b', 'c']);
    expect(store.getState()).toMatchObject({ starterFilled: true, starterFilledWith: ['a', 'b', 'c'] });

    store.getState().updatePad('starter', 0, { hotkey: 'F1' });
    store.getState().refreshStarter(['a', 'b', 'c'], [catalogPad('x'), catalogPad('y')], ['x', 'y']);
    expect(
      store
        .getState()
        .boards[0]!.pads.slice(0, 3)
        .map((p) => p && [p.catalogId, p.hotkey]),
    ).toEqual([['x', 'F1'], ['y', undefined], null]);

    store.getState().setPad('starter', 1, pad('own', { ownSoundId: UUID }));
    store.getState().refreshStarter(['x', 'y'], [catalogPad('z')], ['z']);
    expect(store.getState().boards[0]!.pads[0]?.catalogId).toBe('x');
    expect(store.getState().starterFilledWith).toEqual(['z']);
  });
});
