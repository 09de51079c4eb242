// @vitest-environment node
// Outside data read at the client's edge: for each list the pages keep, entries of the wrong shape
// lose the member that is wrong, or the entry itself when it has no usable id; nothing else of
// theirs is kept.
import { describe, expect, it } from 'vitest';
import english from '../../../lib/locale/tables/en.json';
import { createCatalog } from '../../soundboard/catalog';
import { createAccountStore } from '../account-store';
import { voiceDisplayName, type VoiceEntry } from '../library';
import { readBoardsReply, readCommunityBoard, readOwnSounds } from '../sound-reader';
import { readServerUser } from '../user';
import { cleanText, readEffectPreset, readVoiceList } from '../voice-reader';

const t = (key: string) => (english as Record<string, string>)[key] ?? key;

describe('voice and community lists', () => {
  // [what is wrong, the entry as sent, the entry as read (null: dropped)]
  const cases: [string, unknown, VoiceEntry | null][] = [
    ['a name that is an object', { id: 'a', name: { en: 'A' }, category: 'games' }, { id: 'a', category: 'games' }],
    ['an id that is a number', { id: 42, name: 'Numeric' }, null],
    ['no id', { name: 'Nobody' }, null],
    ['an empty id', { id: '', name: 'Empty' }, null],
    ['not an object', 'a text', null],
    ['a list', [], null],
    ['null', null, null],
    ['a reversing name', { id: 'r', name: '\u202Egnp.exe' }, { id: 'r', name: 'gnp.exe' }],
    [
      'control characters and isolates',
      { id: 'c', name: 'Bell\u0007\u2067Voice\u2069\u0000' },
      { id: 'c', name: 'BellVoice' },
    ],
    [
      'every other member of a wrong type',
      {
        id: 'w',
        category: {},
        tags: 'x',
        image: {},
        thumb: 3,
        fx: ['robot'],
        isCustom: 'yes',
        isCommunity: 1,
        median_f0: 'high',
        realtime_sample_checksum: 7,
        realtime_updatedAt: 5,
        community: 'public',
        up: 'many',
        down: Infinity,
        myVote: 5,
        saved: 'yes',
        isOwn: 1,
        effect: { id: 'robot', preset: { name: 'Robot', chain: 'not a list' } },
        injected: '<img onerror=x>',
      },
      { id: 'w' },
    ],
    [
      'members of the right types',
      {
        id: 'ok',
        name: 'Ok',
        category: 'games',
        tags: ['deep', 3, 'x\u202E'],
        image: null,
        fx: 'robot',
        isCustom: true,
        median_f0: null,
        community: { visibility: 'famous', up: '3', protected: true },
        myVote: -1,
        effect: { id: 'robot', preset: { name: 'Robot', chain: [{ type: 'gain', db: 2 }] } },
      },
      {
        id: 'ok',
        name: 'Ok',
        category: 'games',
        tags: ['deep', 'x'],
        image: null,
        fx: 'robot',
        isCustom: true,
        median_f0: null,
        community: { visibility: 'private', removalRequested: false, protected: true, up: 0, reasonCode: null },
        myVote: -1,
        effect: { id: 'robot', preset: { name: 'Robot', chain: [{ type: 'gain', db: 2 }] } },
      },
    ],
  ];

  it.each(cases)('%s', (_what, sent, read) => {
    expect(readVoiceList([sent])).toEqual(read ? [read] : []);
  });

  it('keeps an id once, its first entry; anything but a list is empty', () => {
    expect(readVoiceList([{ id: 'a', name: 'First' }, { id: 'b' }, { id: 'a', name: 'Second' }])).toEqual([
      { id: 'a', name: 'First' },
      { id: 'b' },
    ]);
    expect(readVoiceList({ id: 'a' })).toEqual([]);
  });

  it('a voice without a name of its own still has a caption', () => {
    for (const voice of readVoiceList([{ id: 'x' }, { id: 'y', name: ' \u202E ' }, { id: 'z', name: { en: 'Z' } }])) {
      expect(voiceDisplayName(voice, t as never)).toBe('Unnamed voice');
    }
  });
});

describe('effect presets', () => {
  it.each([
    ['not an object', 'robot'],
    ['no name', { chain: [] }],
    ['a chain that is no list', { name: 'X', chain: {} }],
    ['a block without a type', { name: 'X', chain: [{ db: 1 }] }],
    ['a parameter that is an object', { name: 'X', chain: [{ type: 'gain', db: { value: 1 } }] }],
    ['a parameter that is not finite', { name: 'X', chain: [{ type: 'gain', db: Number.NaN }] }],
    ['a branch that is no object', { name: 'X', chain: [{ type: 'parallel', branches: [1] }] }],
    [
      'a wrong block deep in a branch',
      { name: 'X', chain: [{ type: 'parallel', branches: [{ gain_db: 0, chain: [{ hz: 1 }] }] }] },
    ],
  ])('%s is dropped', (_what, preset) => {
    expect(readEffectPreset(preset)).toBeUndefined();
  });

  it('a parallel preset keeps its branches, and only the members the engine reads', () => {
    const preset = {
      name: 'P',
      group: 'Mic',
      output_gain_db: 1.5,
      extra: { a: 1 },
      chain: [
        { type: 'parallel', branches: [{ gain_db: -4, chain: [{ type: 'pitch', semitones: -5 }] }, { gain_db: -16 }] },
      ],
    };
    const { extra: _extra, ...kept } = preset;
    expect(readEffectPreset(preset)).toEqual(kept);
  });
});

describe('sound lists', () => {
  it('own and community sounds: no id or no name, no entry; a wrong member takes its default; an id once', () => {
    expect(
      readOwnSounds([
        {
          id: 's1',
          name: { en: 'Object' },
          duration: 'long',
          image: 5,
          bytes: '12',
          visibility: 'everyone',
          addCount: null,
        },
        { id: 7, name: 'Numeric' },
        null,
        { id: 's2', name: '\u202E3pm.exe', createdAt: { at: 1 } },
        { id: 's3', name: ' \u0007 ' },
        { id: 's2', name: 'Again' },
      ]),
    ).toEqual([
      {
        id: 's2',
        name: '3pm.exe',
        image: null,
        duration: null,
        bytes: null,
        createdAt: null,
        visibility: 'private',
        reasonCode: null,
        addCount: 0,
      },
    ]);
    expect(readOwnSounds({ data: [] })).toEqual([]);
  });

  it('the sound catalog keeps a sound once, with a name and its members of the right type', async () => {
    const catalog = createCatalog({
      rest: async () => ({
        sounds: [
          {
            id: 'horn',
            name: { x: 1 },
            duration: 'long',
            trending: '1',
            mature: 'no',
            category: 4,
            rev: 9,
            extra: { a: 1 },
          },
          { id: 'horn', name: 'Horn', duration: 'long', trending: '1', mature: 'no', category: 4, rev: 9 },
          { id: 'horn', name: 'Again' },
          { id: 'blank', name: '  ' },
          { id: 3 },
          'laser',
        ],
        boards: [
          null,
          { id: 'starter', name: {}, sounds: 'none' },
          { id: 'starter', name: 'Start\u0000', sounds: ['horn', 5] },
        ],
      }),
      local: async () => undefined,
    });
    const state = await catalog.load();
    expect(state.sounds).toEqual([{ id: 'horn', name: 'Horn', image: null, duration: null, path: null, remote: true }]);
    expect(state.boards).toEqual([{ id: 'starter', name: 'Start', sounds: ['horn'] }]);
  });
});

describe('the account store', () => {
  it('a wrong list kept from an earlier run reads clean at the next start', () => {
    const stored = {
      state: {
        serverUser: { id: 'u1', createdAt: { at: 1 }, plan: 'free', nested: { a: 1 } },
        voiceLibrary: [
          { id: 'a', name: { en: 'A' } },
          5,
          { id: 'a', name: 'Twice' },
          { id: 'b', effect: { id: 'x', preset: 'broken' } },
        ],
        favouriteVoiceIds: ['a', 'a', 3],
        voiceLibraryFetchedAt: 'yesterday',
      },
      version: 0,
    };
    const store = createAccountStore({ loadStoreSync: () => JSON.stringify(stored), saveStore: async () => undefined });
    expect(store.getState()).toMatchObject({
      serverUser: { id: 'u1', plan: 'free' },
      voiceLibrary: [{ id: 'a' }, { id: 'b' }],
      favouriteVoiceIds: ['a'],
      voiceLibraryFetchedAt: null,
    });
    expect(store.getState().serverUser).not.toHaveProperty('nested');
    expect(readServerUser(['not', 'a', 'user'])).toBeNull();
  });
});

it('a shown text loses control characters, separators and reordering characters, and nothing else', () => {
  expect(cleanText('\u0001a\u009fb\u2028c\u202Ad\u202Ee\u2066f\u2069 g\u200Fh')).toBe('abcdef g\u200Fh');
  expect(cleanText(3)).toBeUndefined();
});

describe('the account’s boards', () => {
  const slots = (...pads: unknown[]) => [...pads, ...Array(15 - pads.length).fill(null)];
  const good = { id: 'b1', name: 'One', position: 0, source: null, pads: slots({ id: 'p', sound: 'laser' }) };

  it('drops a board of the wrong shape whole, and reports its id as unread', () => {
    const reply = readBoardsReply({
      boards: [
        null,
        { id: 5 },
        { id: 'shape-board', name: { x: 1 }, pads: 'none' },
        { id: 'many', pads: Array(16).fill(null) },
        { id: 'odd-mic', pads: slots({ id: 'p', sound: 'laser', mic: 'odd' }) },
        { id: 'no-source', pads: slots({ id: 'p', name: 'Nothing' }) },
        { id: 'two-sources', pads: slots({ id: 'p', sound: 'laser', voice: 'aria' }) },
        { id: 'no-pad-id', pads: slots({ sound: 'laser' }) },
        { id: 'when', pads: [], updatedAt: { at: 1 } },
        { id: 'shared', pads: [], visibility: 'everyone' },
        good,
        { ...good, name: 'Twin' },
      ],
      settings: { showMature: 'yes' },
    });
    expect(reply.boards).toEqual([
      {
        ...good,
        updatedAt: null,
        visibility: null,
        reasonCode: null,
        publicId: null,
        addCount: 0,
        pads: slots({ id: 'p', sound: 'laser', name: '', gainDb: 0, loop: false, mic: 'mix' }),
      },
    ]);
    expect(reply.unread).toEqual([
      'shape-board',
      'many',
      'odd-mic',
      'no-source',
      'two-sources',
      'no-pad-id',
      'when',
      'shared',
    ]);
    expect(reply.showMature).toBeNull();
    expect(readBoardsReply('not a reply')).toEqual({ boards: [], unread: [], showMature: null });
  });

  it('orders boards by position and cleans their names', () => {
    const reply = readBoardsReply({
      boards: [
        { ...good, id: 'b2', name: 'Two\u202e', position: 2 },
        { ...good, id: 'b1', position: 1 },
      ],
      settings: { showMature: true },
    });
    expect(reply.boards.map((b) => [b.id, b.name])).toEqual([
      ['b1', 'One'],
      ['b2', 'Two'],
    ]);
    expect(reply.showMature).toBe(true);
  });

  it('reads a community board whole, and its sounds one by one', () => {
    expect(readCommunityBoard({ id: 'c', name: ['x'], pads: {}, sounds: [] })).toBeNull();
    expect(readCommunityBoard({ id: 'c', name: '  ', pads: [] })).toBeNull();
    expect(
      readCommunityBoard({
        id: 'c',
        name: 'Memes',
        pads: slots({ id: 'p', sound: 's1', name: 'One' }),
        sounds: { s1: { id: 's1', name: 'Sound', image: 'a.webp', nested: { a: 1 } }, s2: 'junk' },
      }),
    ).toEqual({
      id: 'c',
      name: 'Memes',
      pads: slots({ id: 'p', sound: 's1', name: 'One', gainDb: 0, loop: false, mic: 'mix' }),
      sounds: { s1: { name: 'Sound', image: 'a.webp' } },
      addCount: 0,
    });
  });
});
