// Which voices the grid shows: the quick tabs, the categories and the search text, which finds a
// voice by the name the user sees as well as by its own name, id, category and tags (folded, so
// that kana and width variants match).
import { foldForSearch } from '../../../lib/locale/search-fold';
import type { TranslationKey } from '../../../lib/locale/translate';
import { isEffectOnlyVoice, type VoiceEntry } from '../../../services/api/library';

export const CATEGORIES = ['celebrities', 'politicians', 'movies', 'games', 'professional'] as const;
export type Category = (typeof CATEGORIES)[number];
export type Tab = 'all' | 'my-voices' | 'community' | 'effects' | 'favourites' | Category;
export const QUICK_TABS = ['all', 'my-voices', 'community', 'effects', 'favourites'] as const;

// The categories the services send, in their singular and plural spellings. Custom and community
// voices are told by their own flags.
const CATEGORY_OF: Readonly<Record<string, Category | 'effects'>> = {
  celebrities: 'celebrities',
  celebrity: 'celebrities',
  politics: 'politicians',
  politicians: 'politicians',
  professional: 'professional',
  movie: 'movies',
  movies: 'movies',
  games: 'games',
  effects: 'effects',
};

export function categoryOf(voice: VoiceEntry): Category | 'effects' | undefined {
  return voice.category === undefined ? undefined : CATEGORY_OF[voice.category];
}

export interface TabAvailability {
  community: boolean;
  favourites: boolean;
}

// The `tab` parameter as a tab the screen offers; absent, unknown or unavailable is "all".
export function resolveTab(param: string | null, available: TabAvailability): Tab {
  const known =
    (QUICK_TABS as readonly string[]).includes(param ?? '') || (CATEGORIES as readonly string[]).includes(param ?? '');
  if (!param || !known) return 'all';
  if (param === 'community' && !available.community) return 'all';
  if (param === 'favourites' && !available.favourites) return 'all';
  return param as Tab;
}

export function searchKey(voice: VoiceEntry, shownName = ''): string {
  return foldForSearch([shownName, voice.name ?? '', voice.id, voice.category ?? '', ...(voice.tags ?? [])].join('\0'));
}

export const isOwnOrCommunity = (voice: VoiceEntry) => voice.isCustom === true || voice.isCommunity === true;

export function inTab(voice: VoiceEntry, tab: Tab, favourites: ReadonlySet<string>): boolean {
  switch (tab) {
    case 'all':
      return true;
    case 'favourites':
      return favourites.has(voice.id);
    case 'my-voices':
      return isOwnOrCommunity(voice);
    case 'community':
      return false;
    default:
      return categoryOf(voice) === tab;
  }
}

// A library's search texts and shown names, each made once per voice: a screen keeps one per
// library and language, so that a keystroke only compares.
export interface VoiceIndex {
  key(voice: VoiceEntry): string;
  shownName(voice: VoiceEntry): string;
}

export function voiceIndex(shownName: (voice: VoiceEntry) => string): VoiceIndex {
  const names = new Map<VoiceEntry, string>();
  const keys = new Map<VoiceEntry, string>();
  const nameOf = (voice: VoiceEntry) => {
    let name = names.get(voice);
    if (name === undefined) names.set(voice, (name = shownName(voice)));
    return name;
  };
  return {
    shownName: nameOf,
    key(voice) {
      let key = keys.get(voice);
      if (key === undefined) keys.set(voice, (key = searchKey(voice, nameOf(voice))));
      return key;
    },
  };
}

// `keyOf` answers a voice's search text (a screen keeps them between keystrokes).
export function filterVoices(
  voices: readonly VoiceEntry[],
  {
    tab,
    search,
    favourites,
    hidden,
    shownName = () => '',
  }: {
    tab: Tab;
    search: string;
    favourites: ReadonlySet<string>;
    hidden: ReadonlySet<string>;
    // The name the card shows (in the interface language).
    shownName?: (voice: VoiceEntry) => string;
  },
  keyOf: (voice: VoiceEntry) => string = (voice) => searchKey(voice, shownName(voice)),
): VoiceEntry[] {
  const wanted = foldForSearch(search.trim());
  return voices.filter(
    (voice) =>
      !hidden.has(voice.id) && inTab(voice, tab, favourites) && (wanted === '' || keyOf(voice).includes(wanted)),
  );
}

// The names (lower-cased) that more than one of the voices shows.
export function sharedNames(voices: readonly VoiceEntry[], shownName: (voice: VoiceEntry) => string): Set<string> {
  const seen = new Set<string>();
  const shared = new Set<string>();
  for (const voice of voices) {
    const name = shownName(voice).trim().toLowerCase();
    if (seen.has(name)) shared.add(name);
    seen.add(name);
  }
  return shared;
}

// What a voice is, in the words of the library's tabs: an effect, one of the user's own or the
// community's voices, or a voice.
export function kindKey(voice: VoiceEntry): TranslationKey {
  if (isEffectOnlyVoice(voice) || categoryOf(voice) === 'effects') return 'voice.effects';
  if (voice.isCustom === true) return 'customVoice.title';
  if (voice.isCommunity === true) return 'voice.community';
  return 'soundboard.categoryVoices';
}
