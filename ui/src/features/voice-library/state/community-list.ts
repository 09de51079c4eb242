// The community tab's list: the sort, the search applied 300 ms after the last change (from two
// characters on), pages by cursor with only the latest request applied, and votes that change the
// counts at once and take the server's answer after.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { TranslationKey } from '../../../lib/locale/translate';
import type { CommunityPage, CommunitySort } from '../../../services/api/community';
import { communityErrorKey } from './errors';
import { asCommunityVoice, type CommunityVoice } from './voices';

export const SEARCH_DELAY_MS = 300;
export const MIN_QUERY_LENGTH = 2;

export interface CommunityListState {
  sort: CommunitySort;
  // What the search box holds, and the query the list was asked with.
  search: string;
  query: string;
  items: CommunityVoice[];
  nextCursor: string | null;
  status: 'loading' | 'ready' | 'failed';
  loadingMore: boolean;
  // The last vote's failure.
  error: TranslationKey | null;
}

export interface CommunityApi {
  list(sort: CommunitySort, q?: string, cursor?: string): Promise<CommunityPage>;
  vote(voiceId: string, value: 1 | -1 | 0): Promise<unknown>;
}

export interface CommunityList extends StoreApi<CommunityListState> {
  setSort(sort: CommunitySort): void;
  setSearch(text: string): void;
  retry(): void;
  loadMore(): void;
  vote(voiceId: string, value: 1 | -1): Promise<void>;
  updateItem(voiceId: string, change: Partial<CommunityVoice>): void;
  dispose(): void;
}

export const effectiveQuery = (text: string) => {
  const collapsed = text.replace(/\s+/g, ' ').trim();
  return collapsed.length >= MIN_QUERY_LENGTH ? collapsed : '';
};

export function createCommunityList(api: CommunityApi): CommunityList {
  const store = createStore<CommunityListState>()(() => ({
    sort: 'best',
    search: '',
    query: '',
    items: [],
    nextCursor: null,
    status: 'loading',
    loadingMore: false,
    error: null,
  }));
  const { getState: state, setState: set } = store;
  let sequence = 0;
  let searchTimer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;

  async function loadFirst(): Promise<void> {
    const request = ++sequence;
    const { sort, query } = state();
    set({ status: 'loading', loadingMore: false, nextCursor: null });
    try {
      const page = await api.list(sort, query || undefined);
      if (disposed || request !== sequence) return;
      set({ items: page.data.map(asCommunityVoice), nextCursor: page.nextCursor, status: 'ready' });
    } catch {
      if (!disposed && request === sequence) set({ items: [], status: 'failed' });
    }
  }

  function loadMore(): void {
    const { nextCursor, status, loadingMore, sort, query } = state();
    if (nextCursor === null || status !== 'ready' || loadingMore) return;
    const request = ++sequence;
    set({ loadingMore: true });
    api.list(sort, query || undefined, nextCursor).then(
      (page) => {
        if (disposed || request !== sequence) return;
        const shown = new Set(state().items.map((item) => item.id));
        const added = page.data.map(asCommunityVoice).filter((item) => !shown.has(item.id));
        set({ items: [...state().items, ...added], nextCursor: page.nextCursor, loadingMore: false });
      },
      () => {
        // A failed further page stops paging.
        if (!disposed && request === sequence) set({ nextCursor: null, loadingMore: false });
      },
    );
  }

  function updateItem(voiceId: string, change: Partial<CommunityVoice>): void {
    set({ items: state().items.map((item) => (item.id === voiceId ? { ...item, ...change } : item)) });
  }

  async function vote(voiceId: string, pressed: 1 | -1): Promise<void> {
    const before = state().items.find((item) => item.id === voiceId);
    if (!before || before.isOwn) return;
    const value = before.myVote === pressed ? 0 : pressed;
    const count = (side: 1 | -1, total: number) => total - (before.myVote === side ? 1 : 0) + (value === side ? 1 : 0);
    updateItem(voiceId, { myVote: value, up: count(1, before.up), down: count(-1, before.down) });
    set({ error: null });
    try {
      const answer = (await api.vote(voiceId, value)) as Partial<Record<'up' | 'down' | 'myVote', unknown>> | undefined;
      if (disposed) return;
      const change: Partial<CommunityVoice> = {};
      if (typeof answer?.up === 'number') change.up = answer.up;
      if (typeof answer?.down === 'number') change.down = answer.down;
      if (answer?.myVote === 1 || answer?.myVote === -1 || answer?.myVote === 0) change.myVote = answer.myVote;
      updateItem(voiceId, change);
    } catch (error) {
      if (disposed) return;
      updateItem(voiceId, { myVote: before.myVote, up: before.up, down: before.down });
      set({ error: communityErrorKey(error) });
    }
  }

  void loadFirst();

  return Object.assign(store, {
    setSort(sort: CommunitySort) {
      if (sort === state().sort) return;
      set({ sort });
      void loadFirst();
    },
    setSearch(text: string) {
      set({ search: text });
      clearTimeout(searchTimer);
      searchTimer = setTimeout(() => {
        const query = effectiveQuery(state().search);
        if (query === state().query) return;
        set({ query });
        void loadFirst();
      }, SEARCH_DELAY_MS);
    },
    retry: () => void loadFirst(),
    loadMore,
    vote,
    updateItem,
    dispose() {
      disposed = true;
      clearTimeout(searchTimer);
    },
  });
}
