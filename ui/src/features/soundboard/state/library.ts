// The library tab's categories and lists: trending (the catalog ordered by the community's
// trending list, plus its community sounds), the catalog's categories, voices and community.
import { isObject } from '../../../lib/json/read';
import type { TranslationKey } from '../../../lib/locale/translate';
import { readOwnSound, type OwnSound } from '../../../services/api/sound-reader';
import { fetchTrendingSounds } from '../../../services/api/sounds';
import type { CatalogSound } from '../../../services/soundboard/model';
import { matchesSearch } from './tiles';

export const TRENDING_LIFETIME_MS = 600_000;
export const COMMUNITY_SEARCH_DELAY_MS = 300;
export const TRENDING_SKELETON = 23;
export const COMMUNITY_SKELETON = 24;

export const CATALOG_CATEGORIES = [
  'memes',
  'reactions',
  'gaming',
  'tv',
  'animals',
  'alerts',
  'music',
  'sfx',
  'voice',
  'horror',
] as const;
export type CatalogCategory = (typeof CATALOG_CATEGORIES)[number];
export type Category = 'trending' | 'community' | 'voices' | CatalogCategory;

export const CATEGORY_KEYS: Readonly<Record<Category, TranslationKey>> = {
  trending: 'soundboard.trending',
  community: 'soundboard.categoryCommunity',
  voices: 'soundboard.categoryVoices',
  memes: 'soundboard.categoryMemes',
  reactions: 'soundboard.categoryReactions',
  gaming: 'soundboard.categoryGaming',
  tv: 'soundboard.categoryTv',
  animals: 'soundboard.categoryAnimals',
  alerts: 'soundboard.categoryAlerts',
  music: 'soundboard.categoryMusic',
  sfx: 'soundboard.categorySfx',
  voice: 'soundboard.categoryVoice',
  horror: 'soundboard.categoryHorror',
};

export function categoriesOf(sounds: readonly CatalogSound[], hasVoices: boolean): Category[] {
  const present = new Set(sounds.map((sound) => sound.category));
  return [
    'trending',
    'community',
    ...(hasVoices ? (['voices'] as const) : []),
    ...CATALOG_CATEGORIES.filter((category) => present.has(category)),
  ];
}

// One entry of the trending list: a catalog sound by id, or a community sound.
export type TrendingEntry = { library: true; id: string } | { library: false; sound: OwnSound };

// The trending list: a community sound without an id or a name is left out.
export function readTrending(value: unknown): TrendingEntry[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry): TrendingEntry[] => {
    if (!isObject(entry) || typeof entry['id'] !== 'string' || entry['id'] === '') return [];
    if (entry['library'] === true || entry['kind'] === 'library') return [{ library: true, id: entry['id'] }];
    const sound = readOwnSound(entry);
    return sound ? [{ library: false, sound }] : [];
  });
}

export type LibraryItem = { kind: 'catalog'; sound: CatalogSound } | { kind: 'community'; sound: OwnSound };

const rank = (sound: CatalogSound) => sound.trending ?? Infinity;
const visible = (sound: { name: string; mature?: unknown }, search: string, showMature: boolean | null) =>
  (sound.mature !== true || showMature === true) && matchesSearch(sound.name, search);

// Trending: catalog sounds and the trending list's community sounds, by place in that list (the
// others after), ties by the catalog's rank. An id shows once: a community entry that repeats a
// catalog sound's id or an earlier entry's is left out.
export function trendingItems(
  catalog: readonly CatalogSound[],
  trending: readonly TrendingEntry[],
  search: string,
  showMature: boolean | null,
): LibraryItem[] {
  const place = new Map<string, number>();
  trending.forEach((entry, index) => {
    const key = entry.library ? `c:${entry.id}` : `s:${entry.sound.id}`;
    if (!place.has(key)) place.set(key, index);
  });
  const items: { item: LibraryItem; place: number; rank: number }[] = [];
  for (const sound of catalog) {
    if (visible(sound, search, showMature))
      items.push({
        item: { kind: 'catalog', sound },
        place: place.get(`c:${sound.id}`) ?? Infinity,
        rank: rank(sound),
      });
  }
  const seen = new Set(catalog.map((sound) => sound.id));
  for (const entry of trending) {
    if (entry.library || seen.has(entry.sound.id)) continue;
    seen.add(entry.sound.id);
    const sound = entry.sound as OwnSound & { mature?: unknown };
    if (visible(sound, search, showMature))
      items.push({ item: { kind: 'community', sound }, place: place.get(`s:${sound.id}`)!, rank: Infinity });
  }
  return items.sort((a, b) => a.place - b.place || a.rank - b.rank).map((entry) => entry.item);
}

export function categoryItems(
  catalog: readonly CatalogSound[],
  category: string,
  search: string,
  showMature: boolean | null,
): LibraryItem[] {
  return catalog
    .filter((sound) => sound.category === category && visible(sound, search, showMature))
    .sort((a, b) => rank(a) - rank(b))
    .map((sound) => ({ kind: 'catalog', sound }));
}

// The trending list, fetched at most once per 10 minutes for the page; a failure is an empty
// list that is not kept.
export function createTrendingCache(fetch: () => Promise<unknown> = fetchTrendingSounds, now: () => number = Date.now) {
  let kept: { at: number; list: TrendingEntry[] } | null = null;
  let pending: Promise<TrendingEntry[]> | null = null;
  return function trending(): Promise<TrendingEntry[]> {
    if (kept && now() - kept.at < TRENDING_LIFETIME_MS) return Promise.resolve(kept.list);
    pending ??= fetch()
      .then((value) => {
        const list = readTrending(value);
        kept = { at: now(), list };
        return list;
      })
      .catch(() => [])
      .finally(() => {
        pending = null;
      });
    return pending;
  };
}

export const pageTrending = createTrendingCache();
