// @vitest-environment node
// The community lists and the trending list: an id is listed once, across pages and kinds too, and
// a sound without a name is not listed.
import { expect, it } from 'vitest';
import { readOwnSound } from '../../../services/api/sound-reader';
import { appendNew, readPage } from '../hooks/useCursorList';
import type { CatalogSound } from '../../../services/soundboard/model';
import { readTrending, trendingItems } from '../state/library';

it('lists trending and paged sounds once, without nameless ones', () => {
  expect(
    readTrending([
      { id: 'a', name: 'A' },
      { id: 'b', name: '' },
      { id: 'c', name: { en: 'C' } },
      { id: 'lib', library: true },
    ]),
  ).toEqual([
    { library: false, sound: expect.objectContaining({ id: 'a', name: 'A' }) },
    { library: true, id: 'lib' },
  ]);
  const page = readPage(
    { sounds: [{ id: 'a', name: 'A' }, { id: 'a', name: 'Again' }, { id: 'n' }], next: 'x' },
    'sounds',
    readOwnSound,
  );
  expect(page.items.map((sound) => sound.name)).toEqual(['A']);
  const more = [
    { id: 'a', name: 'A later' },
    { id: 'b', name: 'B' },
  ];
  expect(appendNew(page.items, more).map((sound) => sound.name)).toEqual(['A', 'B']);
});

it('shows a trending id once, though the list repeats it as a community sound', () => {
  const catalog = ['airhorn', 'laser'].map((id): CatalogSound => ({
    id,
    name: id,
    image: null,
    duration: 1,
    path: null,
    remote: true,
  }));
  const trending = readTrending([
    { id: 'airhorn', library: true },
    { id: 'airhorn', name: 'Duplicate of the first' },
    { id: 'laser', name: 'Laser again' },
    { id: 's1', name: 'Mine' },
    { id: 's1', name: 'Mine again' },
  ]);
  expect(trendingItems(catalog, trending, '', null).map((item) => `${item.kind}:${item.sound.name}`)).toEqual([
    'catalog:airhorn',
    'community:Mine',
    'catalog:laser',
  ]);
});
