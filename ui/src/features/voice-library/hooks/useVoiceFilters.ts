// What the library shows: the tab (in the route's query, written in place), the category, the
// search, and the voices that pass them with the names that more than one card shows.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { flushSync } from 'react-dom';
import { useI18n } from '../../../lib/locale/provider';
import { voiceDisplayName, type VoiceEntry } from '../../../services/api/library';
import { openCustomVoiceDialog } from '../../../services/custom-voices/dialog';
import {
  CATEGORIES,
  filterVoices,
  resolveTab,
  sharedNames,
  voiceIndex,
  type Category,
  type Tab,
} from '../state/filter';
import { reducedMotion } from './reduced-motion';

export interface VoiceFiltersOptions {
  library: VoiceEntry[];
  favourites: ReadonlySet<string>;
  hidden: ReadonlySet<string>;
  communityAvailable: boolean;
  searchParams: URLSearchParams;
  setSearchParams(next: URLSearchParams): void;
}

export function useVoiceFilters({
  library,
  favourites,
  hidden,
  communityAvailable,
  searchParams,
  setSearchParams,
}: VoiceFiltersOptions) {
  const { t } = useI18n();
  const tab = resolveTab(searchParams.get('tab'), { community: communityAvailable, favourites: favourites.size > 0 });
  const [search, setSearch] = useState('');

  const replaceParams = useCallback(
    (change: (params: URLSearchParams) => void) => {
      const next = new URLSearchParams(searchParams);
      change(next);
      setSearchParams(next);
    },
    [searchParams, setSearchParams],
  );

  // ?create=voice opens the creation dialog once.
  useEffect(() => {
    if (searchParams.get('create') !== 'voice') return;
    openCustomVoiceDialog();
    replaceParams((params) => params.delete('create'));
  }, [searchParams, replaceParams]);

  const switchTab = (next: Tab) => {
    if (next === tab) return;
    const apply = () => replaceParams((params) => (next === 'all' ? params.delete('tab') : params.set('tab', next)));
    const start = (document as Document & { startViewTransition?: (update: () => void) => { finished: Promise<void> } })
      .startViewTransition;
    if (typeof start !== 'function' || reducedMotion()) return apply();
    const root = document.documentElement;
    const stationary = (tab === 'all' && next === 'my-voices') || (tab === 'my-voices' && next === 'all');
    root.dataset['vlTransition'] = stationary ? 'stationary' : 'slide';
    start
      .call(document, () => flushSync(apply))
      .finished.finally(() => delete root.dataset['vlTransition'])
      // A transition cut short still applied the change; only its animation ended early.
      .catch(() => undefined);
  };

  // Each voice's search text (the name shown in the interface language and the English one) and
  // shown name, made once per library and language.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- a new library drops the cache
  const index = useMemo(() => voiceIndex((voice) => voiceDisplayName(voice, t)), [library, t]);
  // Filtered in the keystroke's own render: deferred, the grid waited for a frame of the search box
  // alone (20-25 ms in WebKitGTK's software rendering), longer than the filter and the cards take.
  const visible = useMemo(
    () => (tab === 'community' ? [] : filterVoices(library, { tab, search, favourites, hidden }, index.key)),
    [library, tab, search, favourites, hidden, index],
  );
  // Cards that show the same name say what each is.
  const shared = useMemo(() => sharedNames(visible, index.shownName), [visible, index]);
  const category = (CATEGORIES as readonly string[]).includes(tab) ? (tab as Category) : null;

  return { tab, category, search, setSearch, switchTab, visible, shared };
}
