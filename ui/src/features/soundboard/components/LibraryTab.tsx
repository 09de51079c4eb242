// The library tab: trending, community, voices and the catalog's categories, as tiles that
// preview on press, with a menu and a corner button that adds them to a board.
import { useEffect, useMemo, useState } from 'react';
import { useStore } from 'zustand';
import { Chip, CHIP_ROW } from '../../../components/chip/Chip';
import { useTranslation } from '../../../lib/locale/provider';
import { voiceDisplayName, type VoiceEntry } from '../../../services/api/library';
import { readOwnSound } from '../../../services/api/sound-reader';
import { fetchCommunitySounds } from '../../../services/api/sounds';
import type { Catalog } from '../../../services/soundboard/catalog';
import { itemKey, type BoardItem } from '../api/actions';
import { readPage, useCursorList } from '../hooks/useCursorList';
import { useNearEnd, usePaged } from '../hooks/usePaged';
import {
  CATEGORY_KEYS,
  categoriesOf,
  categoryItems,
  COMMUNITY_SEARCH_DELAY_MS,
  COMMUNITY_SKELETON,
  TRENDING_SKELETON,
  trendingItems,
  type Category,
  type LibraryItem,
  type TrendingEntry,
} from '../state/library';
import { matchesSearch } from '../state/tiles';
import { ImportTile, ListFailed, SortChips, type CommunitySort } from './ListParts';
import { Skeleton, SoundTile } from './SoundTile';

export interface ItemHandlers {
  previewing: string | null;
  // A remote sound's tile stayed in view: its file is fetched in the background.
  onSeen?(item: BoardItem): void;
  onPreview(item: BoardItem): void;
  onMenu(item: BoardItem, anchor: HTMLElement, at: { x: number; y: number } | null): void;
  onAdd(item: BoardItem, anchor: HTMLElement): void;
  // The item whose add-to list is open (`itemKey`).
  adding: string | null;
}

export interface LibraryTabProps extends ItemHandlers {
  catalog: Catalog;
  trending: () => Promise<TrendingEntry[]>;
  showMature: boolean | null;
  search: string;
  voices: readonly VoiceEntry[];
  selectedVoiceId: string | null;
  onSelectVoice(voiceId: string): void;
  importing: boolean;
  onImport(): void;
}

export const previewKey = (item: BoardItem) =>
  item.kind === 'library'
    ? `catalog:${item.sound.id}`
    : item.kind === 'mine' || item.kind === 'community'
      ? `own:${item.sound.id}`
      : '';

const asItem = (entry: LibraryItem): SoundItem =>
  entry.kind === 'catalog' ? { kind: 'library', sound: entry.sound } : { kind: 'community', sound: entry.sound };

export function LibraryTab(props: LibraryTabProps) {
  const t = useTranslation();
  const { catalog, search, showMature } = props;
  const loaded = useStore(catalog, (state) => state.loaded);
  const failed = useStore(catalog, (state) => state.failed);
  const sounds = useStore(catalog, (state) => state.sounds);
  const [category, setCategory] = useState<Category>('trending');
  const [trending, setTrending] = useState<TrendingEntry[] | null>(null);
  const categories = useMemo(() => categoriesOf(sounds, props.voices.length > 0), [sounds, props.voices.length]);

  const loadTrending = props.trending;
  useEffect(() => {
    let live = true;
    void loadTrending().then((list) => live && setTrending(list));
    return () => {
      live = false;
    };
  }, [loadTrending]);

  useEffect(() => {
    if (!categories.includes(category)) setCategory('trending');
  }, [categories, category]);

  const items = useMemo(() => {
    if (category === 'trending') return trendingItems(sounds, trending ?? [], search, showMature);
    if (category === 'community' || category === 'voices') return [];
    return categoryItems(sounds, category, search, showMature);
  }, [category, sounds, trending, search, showMature]);

  const { shown, sentinel } = usePaged(items, `${category}\u0000${search}`);
  const waiting = category === 'trending' && (!loaded || trending === null);

  return (
    <div className="sb-library">
      <div className={`${CHIP_ROW} sb-chips`} role="tablist" aria-label={t('soundboard.tabLibrary')}>
        {categories.map((entry) => (
          <Chip key={entry} role="tab" aria-selected={category === entry} onClick={() => setCategory(entry)}>
            {t(CATEGORY_KEYS[entry])}
          </Chip>
        ))}
      </div>
      {category === 'community' ? (
        <CommunitySounds {...props} />
      ) : category === 'voices' ? (
        <VoiceTiles {...props} />
      ) : (
        <>
          <div className="sb-grid">
            <ImportTile label={t('soundboard.addOwnFile')} importing={props.importing} onImport={props.onImport} />
            {waiting ? (
              <Skeleton count={TRENDING_SKELETON} />
            ) : (
              shown.map((entry) => <ItemTile key={previewKey(asItem(entry))} {...props} item={asItem(entry)} />)
            )}
          </div>
          <div ref={sentinel} />
          {!waiting &&
            items.length === 0 &&
            (failed ? (
              <ListFailed text={t('soundboard.libraryFailed')} onRetry={() => void catalog.load()} />
            ) : (
              <p className="sb-empty">
                {sounds.length === 0 ? t('soundboard.libraryEmpty') : t('soundboard.noMatch', { query: search.trim() })}
              </p>
            ))}
        </>
      )}
    </div>
  );
}

// A sound of the library or the community, or one of the user's.
export type SoundItem = Extract<BoardItem, { sound: unknown }>;

export function ItemTile({ item, badge, ...props }: ItemHandlers & { item: SoundItem; badge?: React.ReactNode }) {
  const t = useTranslation();
  const { sound } = item;
  return (
    <SoundTile
      name={sound.name}
      image={sound.image}
      badge={badge}
      active={props.previewing === previewKey(item)}
      pressLabel={`${t('soundboard.preview')}: ${sound.name}`}
      onPress={() => props.onPreview(item)}
      menuLabel={t('soundboard.soundOptions')}
      onMenu={(anchor, at) => props.onMenu(item, anchor, at)}
      addLabel={t('soundboard.addToBoard')}
      onAdd={(anchor) => props.onAdd(item, anchor)}
      adding={props.adding !== null && props.adding === itemKey(item)}
      onSeen={props.onSeen && item.kind !== 'mine' ? () => props.onSeen!(item) : undefined}
    />
  );
}

function VoiceTiles(props: LibraryTabProps) {
  const t = useTranslation();
  const voices = props.voices.filter((voice) => matchesSearch(voiceDisplayName(voice, t), props.search));
  return (
    <div className="sb-grid">
      {voices.map((voice) => {
        const name = voiceDisplayName(voice, t);
        const item: BoardItem = { kind: 'voice', voice: { id: voice.id, name } };
        return (
          <SoundTile
            key={voice.id}
            name={name}
            active={voice.id === props.selectedVoiceId}
            pressLabel={`${t('soundboard.selectVoicePad')}: ${name}`}
            onPress={() => props.onSelectVoice(voice.id)}
            addLabel={t('soundboard.addToBoard')}
            onAdd={(anchor) => props.onAdd(item, anchor)}
            adding={props.adding !== null && props.adding === itemKey(item)}
          />
        );
      })}
    </div>
  );
}

function CommunitySounds(props: LibraryTabProps) {
  const t = useTranslation();
  const [sort, setSort] = useState<CommunitySort>('popular');
  const query = props.search.trim();
  const list = useCursorList(
    `${sort}\u0000${query}`,
    async (cursor) => readPage(await fetchCommunitySounds(sort, cursor, query || undefined), 'sounds', readOwnSound),
    query ? COMMUNITY_SEARCH_DELAY_MS : 0,
  );
  const sentinelRef = useMemo(() => ({ current: null as HTMLDivElement | null }), []);
  useNearEnd(sentinelRef, list.hasMore && !list.loading, list.more);
  return (
    <>
      <SortChips sort={sort} onSort={setSort} />
      {list.failed ? (
        <ListFailed onRetry={list.retry} />
      ) : (
        <div className="sb-grid">
          {list.loading ? (
            <Skeleton count={COMMUNITY_SKELETON} />
          ) : (
            list.items.map((sound) => <ItemTile key={sound.id} {...props} item={{ kind: 'community', sound }} />)
          )}
        </div>
      )}
      <div ref={(element) => void (sentinelRef.current = element)} />
      {!list.loading && !list.failed && list.items.length === 0 && (
        <p className="sb-empty">{query ? t('soundboard.noMatch', { query }) : t('soundboard.communityEmpty')}</p>
      )}
    </>
  );
}
