// The screen's rules without React: the editor's range, pad moves, sharing requirements, the
// library's order and the trending list's lifetime.
import { describe, expect, it, vi } from 'vitest';
import { emptySlots, PAD_COUNT, type Board, type CatalogSound, type Pad } from '../../../services/soundboard/model';
import { createTrendingCache, readTrending, trendingItems, TRENDING_LIFETIME_MS } from '../state/library';
import { moveTarget } from '../state/moves';
import { boardQuery, mineView, viewFromQuery } from '../state/view';
import {
  barHeights,
  drawn,
  formatTime,
  initialRange,
  keyMoved,
  moved,
  savedTrim,
  withEnd,
  withStart,
} from '../state/range';
import { boardRequirements, isBoardProtected, isPublishable } from '../state/rules';
import { matchesSearch, tileColour } from '../state/tiles';
import { gainToLinear, linearToGain } from '../state/volume';
import { ownSound } from './fixture';

const close = (range: { start: number; end: number }) => ({
  start: +range.start.toFixed(3),
  end: +range.end.toFixed(3),
});

describe('the sound editor range', () => {
  it('proposes the first 30 s, or the stored trim clamped to the file', () => {
    expect(initialRange(45)).toEqual({ start: 0, end: 30 });
    expect(initialRange(12)).toEqual({ start: 0, end: 12 });
    expect(initialRange(10, { start: 4, end: 20 })).toEqual({ start: 4, end: 10 });
    expect(initialRange(10, { start: -2, end: 3 })).toEqual({ start: 0, end: 3 });
  });

  it.each([
    // [what, result, expected]
    ['end handle past 30 s from the start', withEnd({ start: 0, end: 30 }, 40, 45), { start: 0, end: 30 }],
    ['end handle past the file', withEnd({ start: 5, end: 8 }, 12, 10), { start: 5, end: 10 }],
    ['end handle onto the start', withEnd({ start: 5, end: 8 }, 5, 45), { start: 5, end: 5.2 }],
    ['start handle onto the end', withStart({ start: 5, end: 8 }, 9, 45), { start: 7.8, end: 8 }],
    ['start handle more than 30 s before the end', withStart({ start: 20, end: 40 }, 2, 45), { start: 10, end: 40 }],
    ['start handle before the file', withStart({ start: 2, end: 8 }, -1, 45), { start: 0, end: 8 }],
    ['whole part past the end', moved({ start: 10, end: 20 }, 30, 45), { start: 35, end: 45 }],
    ['whole part before the start', moved({ start: 10, end: 20 }, -15, 45), { start: 0, end: 10 }],
    ['drawn forward, too long', drawn(5, 44, 45), { start: 5, end: 35 }],
    ['drawn backward', drawn(20, 12, 45), { start: 12, end: 20 }],
    ['drawn backward, too short', drawn(20, 19.95, 45), { start: 19.8, end: 20 }],
    ['drawn forward at the file end', drawn(44.9, 45, 45), { start: 44.8, end: 45 }],
  ])('%s', (_what, result, expected) => {
    expect(close(result)).toEqual(expected);
  });

  it('moves a focused handle by 0.1 s, 1 s with Shift, within the same limits', () => {
    const range = { start: 1, end: 5 };
    expect(close(keyMoved(range, 'start', 'ArrowRight', false, 45)!)).toEqual({ start: 1.1, end: 5 });
    expect(close(keyMoved(range, 'end', 'ArrowLeft', true, 45)!)).toEqual({ start: 1, end: 4 });
    expect(close(keyMoved({ start: 0, end: 30 }, 'end', 'ArrowRight', true, 45)!)).toEqual({ start: 0, end: 30 });
    expect(close(keyMoved({ start: 0, end: 0.2 }, 'start', 'ArrowRight', false, 45)!)).toEqual({ start: 0, end: 0.2 });
    expect(keyMoved(range, 'start', 'Enter', false, 45)).toBeNull();
  });

  it('saves a part within 0.05 s of both ends of a short file untrimmed, else rounded to 0.01 s', () => {
    expect(savedTrim({ start: 0.04, end: 11.96 }, 12.004)).toEqual({ start: null, end: null, duration: 12 });
    expect(savedTrim({ start: 0.06, end: 12 }, 12)).toEqual({ start: 0.06, end: 12, duration: 12 });
    expect(savedTrim({ start: 0, end: 30 }, 30.02)).toEqual({ start: 0, end: 30, duration: 30.02 });
    expect(savedTrim({ start: 1.234, end: 5.678 }, 45)).toEqual({ start: 1.23, end: 5.68, duration: 45 });
  });

  it.each([
    // [locale, 0 s, 5.33 s, 59.96 s, 75.96 s]
    ['en', '0:00.0', '0:05.3', '1:00.0', '1:16.0'],
    ['de', '0:00,0', '0:05,3', '1:00,0', '1:16,0'],
    ['fr', '0:00,0', '0:05,3', '1:00,0', '1:16,0'],
    ['tr', '0:00,0', '0:05,3', '1:00,0', '1:16,0'],
    ['ar', '0:00.0', '0:05.3', '1:00.0', '1:16.0'],
  ])('shows times as m:ss.s with the decimal mark of %s', (locale, ...expected) => {
    expect([0, 5.33, 59.96, 75.96].map((seconds) => formatTime(locale, seconds))).toEqual(expected);
  });

  it('draws bars at least 3 of 100 high', () => {
    expect(barHeights([0, 0.5, 1])).toEqual([3, 48, 96]);
    expect(barHeights([0, 0])).toEqual([3, 3]);
  });
});

describe('the route query', () => {
  it('opens the board the dock names, and ignores what names no view', () => {
    expect(viewFromQuery(new URLSearchParams(`${boardQuery('board_1')}`))).toEqual(mineView('board_1'));
    expect(viewFromQuery(new URLSearchParams('tab=boards&board=community:c1'))).toEqual({
      tab: 'boards',
      board: 'community:c1',
    });
    expect(viewFromQuery(new URLSearchParams('tab=library&board=mine:b'))).toEqual({ tab: 'library', board: null });
    expect(viewFromQuery(new URLSearchParams('tab=boards&board=b'))).toEqual({ tab: 'boards', board: null });
    expect(viewFromQuery(new URLSearchParams('tab=nowhere'))).toBeNull();
  });
});

describe('moving a pad with Alt and an arrow key', () => {
  it.each([
    ['ArrowRight', false, 6, 7],
    ['ArrowLeft', false, 6, 5],
    ['ArrowRight', true, 6, 5],
    ['ArrowLeft', true, 6, 7],
    ['ArrowUp', false, 6, 1],
    ['ArrowDown', true, 6, 11],
    ['ArrowLeft', false, 0, null],
    ['ArrowRight', false, PAD_COUNT - 1, null],
    ['ArrowDown', false, 12, null],
    ['Home', false, 6, null],
  ] as const)('%s (rtl %s) from %i goes to %s', (key, rtl, from, to) => {
    expect(moveTarget(from, key, rtl)).toBe(to);
  });
});

const pad = (id: string, extra: Partial<Pad>): Pad => ({
  id,
  name: id,
  path: '',
  gainDb: 0,
  loop: false,
  mic: 'mix',
  ...extra,
});
const boardOf = (pads: (Pad | null)[], extra: Partial<Board> = {}): Board => ({
  id: 'b1',
  name: 'Mine',
  pads: [...pads, ...emptySlots()].slice(0, PAD_COUNT),
  ...extra,
});

describe('sharing a board', () => {
  it('lists every unmet requirement', () => {
    const four = [1, 2, 3].map((n) => pad(`c${n}`, { catalogId: `cat${n}` }));
    const board = boardOf(
      [...four, pad('o1', { ownSoundId: 'own1' }), pad('v', { voiceId: 'voice' }), pad('f', { path: '/x.wav' })],
      { name: '  ' },
    );
    expect(boardRequirements(board, [ownSound('own1')])).toEqual([
      { key: 'soundboard.boardNeedsName' },
      { key: 'soundboard.boardTooFewSounds' },
      { key: 'soundboard.boardNeedsPicturesFor', names: ['own1'] },
    ]);
    const ready = boardOf([...four, pad('o1', { ownSoundId: 'own1' }), pad('o2', { ownSoundId: 'own2' })]);
    expect(
      boardRequirements(ready, [ownSound('own1', { image: 'data:' }), ownSound('own2', { visibility: 'public' })]),
    ).toEqual([]);
  });

  it('offers sharing on own boards, and on copies and the starter board only once shared', () => {
    expect(isPublishable(boardOf([]))).toBe(true);
    expect(isPublishable(boardOf([], { id: 'starter' }))).toBe(false);
    expect(isPublishable(boardOf([], { source: 'community-1' }))).toBe(false);
    expect(isPublishable(boardOf([], { source: 'community-1', community: { visibility: 'review' } }))).toBe(true);
    expect(isBoardProtected(boardOf([], { community: { visibility: 'public', addCount: 26 } }))).toBe(true);
    expect(isBoardProtected(boardOf([], { community: { visibility: 'private', addCount: 99 } }))).toBe(false);
  });
});

describe('tiles and volumes', () => {
  it('colours a tile by the name hash and maps volume both ways', () => {
    expect(tileColour('')).toBe('#2f4c63');
    expect(tileColour('A')).toBe(
      ['#2f4c63', '#4a2a20', '#3a2747', '#1f3d33', '#4a3b1c', '#33383f', '#4a1f2a', '#20384a'][65 % 8],
    );
    expect([gainToLinear(-60), gainToLinear(Number.NaN), gainToLinear(0), gainToLinear(12)]).toEqual([0, 0, 1, 2]);
    expect([linearToGain(0), linearToGain(1), linearToGain(2), linearToGain(0.5)]).toEqual([-60, 0, 6.02, -6.02]);
  });

  it.each([
    ['Air Horn', ' HORN ', true],
    ['ロボット', 'ろぼっと', true],
    ['ロボット', 'ﾛﾎﾞｯﾄ', true],
    ['Robot', 'ｒｏｂｏｔ', true],
    ['Air Horn', 'Laser', false],
  ])('finds "%s" by "%s": %s', (name, search, found) => {
    expect(matchesSearch(name, search)).toBe(found);
  });
});

describe('the library', () => {
  const catalog = (id: string, trending: number, extra: Partial<CatalogSound> = {}): CatalogSound => ({
    id,
    name: id,
    image: null,
    duration: 1,
    path: null,
    remote: true,
    trending,
    ...extra,
  });

  it('orders trending by the trending list, then by rank, with its community sounds and without hidden mature ones', () => {
    const list = readTrending([
      { id: 'b', library: true },
      { id: 'snd-1', name: 'Crowd' },
      { id: 'x', library: true },
    ]);
    const items = trendingItems(
      [catalog('a', 1), catalog('b', 3), catalog('c', 2), catalog('m', 0, { mature: true })],
      list,
      '',
      null,
    );
    expect(items.map((item) => item.sound.id)).toEqual(['b', 'snd-1', 'a', 'c']);
    expect(trendingItems([catalog('a', 1)], list, 'crow', null).map((item) => item.sound.id)).toEqual(['snd-1']);
  });

  it('fetches trending once per 10 minutes and forgets a failure', async () => {
    let now = 0;
    const fetch = vi
      .fn()
      .mockRejectedValueOnce(new Error('down'))
      .mockResolvedValue([{ id: 'a', library: true }]);
    const trending = createTrendingCache(fetch, () => now);
    expect(await trending()).toEqual([]);
    expect(await trending()).toEqual([{ library: true, id: 'a' }]);
    now = TRENDING_LIFETIME_MS - 1;
    await trending();
    expect(fetch).toHaveBeenCalledTimes(2);
    now = TRENDING_LIFETIME_MS;
    await trending();
    expect(fetch).toHaveBeenCalledTimes(3);
  });
});
