// The voice library, the start route: every voice the user can use in a searchable grid with
// quick tabs, categories and favourites, the community tab, the menus of own and community
// voices, and the creation entry points. Selecting a card selects the voice for the voice
// changer.
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import type { StoreApi } from 'zustand';
import { useStore } from 'zustand';
import { Chip, CHIP_ROW } from '../../../components/chip/Chip';
import { useNativeMenus, type MenuEntry } from '../../../components/native-menu/native-menus';
import { useI18n } from '../../../lib/locale/provider';
import type { TranslationKey } from '../../../lib/locale/translate';
import type { AccountStore } from '../../../services/api/account-store';
import {
  fetchCommunityVoices,
  openCommunityEvents,
  saveCommunityVoice,
  voteCommunityVoice,
} from '../../../services/api/community';
import { voiceDisplayName, type VoiceEntry } from '../../../services/api/library';
import { preloadVoicePictures, shownPicture, usePictureCache } from '../../../services/api/picture-cache';
import { useReachability } from '../../../services/api/reachability';
import { openCustomVoiceDialog, takeJustCreated, useCustomVoiceDialog } from '../../../services/custom-voices/dialog';
import type { RunControlState } from '../../../services/run-control/run-control';
import { communityAvailability, probeCommunity } from '../state/availability';
import { runChangeStream } from '../state/change-stream';
import { createCommunityList, type CommunityList } from '../state/community-list';
import { communityErrorKey } from '../state/errors';
import {
  CATEGORIES,
  filterVoices,
  inTab,
  isOwnOrCommunity,
  kindKey,
  QUICK_TABS,
  resolveTab,
  searchKey,
  sharedNames,
  type Category,
  type Tab,
} from '../state/filter';
import { communityOf, isCommunityVoice, isCustomVoice, watchesCommunity, type CommunityVoice } from '../state/voices';
import { CommunityTab } from './CommunityTab';
import { DIALOGS, type DialogKind } from './VoiceDialogs';
import { useRovingGrid } from './grid-keys';
import { useGridWindow } from './grid-window';
import { VoiceCard, type CommunityLine } from './VoiceCard';
import '../voice-library.css';

export const HIGHLIGHT_MS = 4000;
export const COLUMN_MOVE_MS = 420;

export interface VoiceLibraryScreenProps {
  runControl: StoreApi<Pick<RunControlState, 'selectedVoiceId' | 'downloads' | 'onSelectVoice' | 'cancelDownload'>>;
  account: StoreApi<AccountStore>;
  // Fetches the voice list again and stores it.
  refreshLibrary(): Promise<void>;
  searchParams: URLSearchParams;
  // Replaces the route's query in place.
  setSearchParams(next: URLSearchParams): void;
  signedIn: boolean;
  // Voices hidden in presentation mode.
  hiddenVoiceIds?: ReadonlySet<string>;
}

const NONE: ReadonlySet<string> = new Set();
const TAB_KEYS: Readonly<Record<Tab, TranslationKey>> = {
  all: 'voice.all',
  'my-voices': 'customVoice.title',
  community: 'voice.community',
  effects: 'voice.effects',
  favourites: 'voice.favourites',
  celebrities: 'voice.celebrities',
  politicians: 'voice.politicians',
  movies: 'voice.movies',
  games: 'voice.games',
  professional: 'voice.professional',
};

interface OpenDialog {
  kind: DialogKind;
  voice: VoiceEntry;
  anchor: HTMLElement | null;
}

const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

// Asked again when the product's services answer again after being out of reach.
function useCommunityAvailable(): boolean {
  const [available, setAvailable] = useState(() => communityAvailability() === 'available');
  const reachable = useReachability((state) => state.reachable);
  useEffect(() => {
    if (!reachable) return;
    let live = true;
    void probeCommunity(() => fetchCommunityVoices('best')).then(
      (answer) => live && setAvailable(answer === 'available'),
    );
    return () => void (live = false);
  }, [reachable]);
  return available;
}

// Cards that change columns when the grid is resized glide to their new places. `shown`: whether
// the grid is there (it is not on the community tab).
function useColumnMoves(grid: React.RefObject<HTMLDivElement | null>, shown: boolean): void {
  useEffect(() => {
    const element = grid.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    let columns = -1;
    let places = new Map<Element, DOMRect>();
    const measure = () =>
      new Map([...element.children].map((child) => [child, child.getBoundingClientRect()] as const));
    const observer = new ResizeObserver(() => {
      const count = getComputedStyle(element).gridTemplateColumns.split(' ').filter(Boolean).length;
      const next = measure();
      if (columns !== -1 && count !== columns && !reducedMotion()) {
        for (const [child, place] of next) {
          const before = places.get(child);
          if (!before || typeof (child as HTMLElement).animate !== 'function') continue;
          const dx = before.left - place.left;
          const dy = before.top - place.top;
          if (dx === 0 && dy === 0) continue;
          (child as HTMLElement).animate([{ transform: `translate(${dx}px, ${dy}px)` }, { transform: 'none' }], {
            duration: COLUMN_MOVE_MS,
            easing: 'cubic-bezier(0.2, 0, 0, 1)',
          });
        }
      }
      columns = count;
      places = next;
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [grid, shown]);
}

export function VoiceLibraryScreen(props: VoiceLibraryScreenProps) {
  const { t } = useI18n();
  const { account, runControl, refreshLibrary, searchParams, setSearchParams, signedIn } = props;
  const hidden = props.hiddenVoiceIds ?? NONE;
  const library = useStore(account, (state) => state.voiceLibrary);
  const favouriteIds = useStore(account, (state) => state.favouriteVoiceIds);
  const favourites = useMemo(() => new Set(favouriteIds), [favouriteIds]);
  const selectedId = useStore(runControl, (state) => state.selectedVoiceId);
  const downloads = useStore(runControl, (state) => state.downloads);
  const pictureReady = usePictureCache((state) => state.ready);
  const pictureImages = usePictureCache((state) => state.images);
  const justCreatedId = useCustomVoiceDialog((state) => state.justCreatedId);
  const communityAvailable = useCommunityAvailable();

  const tab = resolveTab(searchParams.get('tab'), { community: communityAvailable, favourites: favourites.size > 0 });
  const [search, setSearch] = useState('');
  const deferredSearch = useDeferredValue(search);
  const [highlight, setHighlight] = useState<string | null>(null);
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const [actionError, setActionError] = useState<TranslationKey | null>(null);
  const [communityList, setCommunityList] = useState<CommunityList | null>(null);
  const scrollArea = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const tabList = useRef<HTMLDivElement>(null);
  const saving = useRef(false);
  const menus = useNativeMenus();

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

  useEffect(() => void preloadVoicePictures(library), [library]);

  // The change stream runs while a voice of the user's is in the community's hands.
  const watching = signedIn && watchesCommunity(library);
  const refreshRef = useRef(refreshLibrary);
  refreshRef.current = refreshLibrary;
  useEffect(() => {
    if (!watching) return;
    return runChangeStream({
      open: openCommunityEvents,
      refresh: () => void refreshRef.current().catch(() => undefined),
    });
  }, [watching]);

  useEffect(() => {
    if (tab !== 'community' || communityList) return;
    const list = createCommunityList({ list: fetchCommunityVoices, vote: voteCommunityVoice });
    if (search !== '') list.setSearch(search);
    setCommunityList(list);
  }, [tab, communityList, search]);
  useEffect(() => () => communityList?.dispose(), [communityList]);

  // The voice just created, once "my voices" shows it: the search is cleared and its card marked.
  useEffect(() => {
    if (
      tab !== 'my-voices' ||
      !justCreatedId ||
      !library.some((voice) => voice.id === justCreatedId && inTab(voice, tab, favourites))
    )
      return;
    if (!takeJustCreated(justCreatedId)) return;
    setSearch('');
    setHighlight(justCreatedId);
  }, [tab, justCreatedId, library, favourites]);
  useEffect(() => {
    if (!highlight) return;
    const card = scrollArea.current?.querySelector<HTMLElement>(
      `[data-voice-id="${highlight.replace(/["\\]/g, '\\$&')}"]`,
    );
    card?.scrollIntoView?.({ block: 'center', behavior: reducedMotion() ? 'auto' : 'smooth' });
    card?.querySelector<HTMLElement>('.vl-card-main')?.focus({ preventScroll: true });
    const timer = setTimeout(() => setHighlight(null), HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [highlight]);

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
      .catch(() => undefined);
  };

  // Each voice's search text (the name shown in the interface language and the English one), made
  // once per library and language.
  const keyOf = useMemo(() => {
    const keys = new Map<VoiceEntry, string>();
    return (voice: VoiceEntry) => {
      let key = keys.get(voice);
      if (key === undefined) keys.set(voice, (key = searchKey(voice, voiceDisplayName(voice, t))));
      return key;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new library drops the cache
  }, [library, t]);
  const visible = useMemo(
    () =>
      tab === 'community' ? [] : filterVoices(library, { tab, search: deferredSearch, favourites, hidden }, keyOf),
    [library, tab, deferredSearch, favourites, hidden, keyOf],
  );
  // Cards that show the same name say what each is.
  const shared = useMemo(() => sharedNames(visible, (voice) => voiceDisplayName(voice, t)), [visible, t]);
  const hasOwnOrCommunity = library.some(isOwnOrCommunity);
  useColumnMoves(grid, tab !== 'community' && (tab !== 'my-voices' || hasOwnOrCommunity));
  const showCreateTile = tab === 'all' || tab === 'my-voices';
  const lead = showCreateTile ? 1 : 0;
  const cells = useGridWindow(grid, scrollArea, lead + visible.length);
  const roving = useRovingGrid(grid, scrollArea, lead + visible.length, cells);

  // Menus and dialogs.
  const showMenu = (anchor: HTMLElement, entries: MenuEntry[], choose: (id: string) => void) => {
    setActionError((error) => (error === 'customVoice.errorActions' ? null : error));
    void menus.open(anchor, entries).then(
      (id) => id !== null && choose(id),
      () => setActionError('customVoice.errorActions'),
    );
  };
  const openDialog = (kind: DialogKind, voice: VoiceEntry, anchor: HTMLElement | null) =>
    setDialog({ kind, voice, anchor });

  const saveVoice = async (voice: VoiceEntry, saved: boolean): Promise<boolean> => {
    if (saving.current) return false;
    saving.current = true;
    setActionError(null);
    try {
      await saveCommunityVoice(voice.id, saved);
      await refreshLibrary().catch(() => undefined);
      communityList?.updateItem(voice.id, { saved });
      return true;
    } catch (error) {
      setActionError(communityErrorKey(error));
      return false;
    } finally {
      saving.current = false;
    }
  };

  const openCustomMenu = (voice: VoiceEntry, anchor: HTMLElement) => {
    const community = communityOf(voice);
    const entries: MenuEntry[] = [{ id: 'edit', label: t('customVoice.edit') }];
    if (communityAvailable) {
      if (community.visibility === 'private' || community.visibility === 'rejected')
        entries.push({ id: 'publish', label: t('community.publish') });
      else if (community.protected && community.removalRequested)
        entries.push({ id: 'requested', label: t('community.removalRequested'), disabled: true });
      else if (community.protected) entries.push({ id: 'removal', label: t('community.requestRemoval') });
      else entries.push({ id: 'unpublish', label: t('community.unpublish') });
    }
    entries.push('separator', { id: 'delete', label: t('customVoice.delete') });
    showMenu(anchor, entries, (id) => {
      const kind = id === 'delete' && community.protected ? 'removal' : (id as DialogKind);
      openDialog(kind, voice, anchor);
    });
  };

  const openCommunityMenu = (voice: VoiceEntry, anchor: HTMLElement, saved: boolean) => {
    const entries: MenuEntry[] = [
      { id: saved ? 'remove' : 'add', label: t(saved ? 'community.remove' : 'community.add') },
      'separator',
      { id: 'report', label: t('community.report') },
    ];
    showMenu(anchor, entries, (id) => {
      if (id === 'report') return openDialog('report', voice, anchor);
      void saveVoice(voice, id === 'add');
    });
  };

  const chooseCommunityVoice = async (voice: CommunityVoice) => {
    if (!voice.saved && !voice.isOwn && !(await saveVoice(voice, true))) return;
    void runControl.getState().onSelectVoice(voice.id);
  };
  const favouriteCommunityVoice = async (voice: CommunityVoice) => {
    if (!voice.saved && !voice.isOwn && !favourites.has(voice.id) && !(await saveVoice(voice, true))) return;
    account.getState().toggleFavourite(voice.id);
  };

  const communityLine = (voice: VoiceEntry): CommunityLine | null => {
    if (isCommunityVoice(voice)) return { text: t('voice.community') };
    if (!isCustomVoice(voice)) return null;
    const community = communityOf(voice);
    switch (community.visibility) {
      case 'public':
        return {
          text: community.removalRequested
            ? t('community.removalRequested')
            : `${t('community.statusLive')} · ▲ ${community.up}`,
        };
      case 'pending':
        return { text: t('community.statusChecking') };
      case 'review':
        return { text: t('community.statusReview') };
      case 'rejected':
        return { text: t('community.statusRejected'), rejected: true };
      default:
        return null;
    }
  };

  const picture = (voice: VoiceEntry): string | null => {
    const shown = shownPicture(voice, undefined, pictureImages);
    return !pictureReady && shown.startsWith('https://') ? null : shown;
  };

  const Dialog = dialog ? DIALOGS[dialog.kind] : null;
  const category = (CATEGORIES as readonly string[]).includes(tab) ? (tab as Category) : null;

  return (
    <div ref={scrollArea} className="vl-screen">
      <header className="vl-header">
        <div ref={tabList} className={`${CHIP_ROW} vl-tabs`} role="tablist" aria-label={t('voice.filterMenu')}>
          {QUICK_TABS.filter(
            (id) => (id !== 'community' || communityAvailable) && (id !== 'favourites' || favourites.size > 0),
          ).map((id) => (
            <Chip key={id} role="tab" aria-selected={tab === id} onClick={() => switchTab(id)}>
              {t(TAB_KEYS[id])}
            </Chip>
          ))}
        </div>
        {(tab === 'all' || category) && (
          <div className="vl-category">
            <Chip
              className="vl-category-button"
              active={category !== null}
              aria-haspopup="menu"
              onClick={(event) =>
                showMenu(
                  event.currentTarget,
                  CATEGORIES.map((id) => ({ id, label: t(TAB_KEYS[id]), checked: id === category })),
                  (id) => switchTab(id as Category),
                )
              }
            >
              {category ? t(TAB_KEYS[category]) : t('voice.categories')}
              <span aria-hidden="true" className="vl-caret" />
            </Chip>
            {category && (
              <button
                type="button"
                className="vl-category-clear"
                aria-label={t('voice.clearFilter')}
                onClick={() => switchTab('all')}
              >
                <span aria-hidden="true">×</span>
              </button>
            )}
          </div>
        )}
        <input
          type="search"
          className="vl-search"
          placeholder={t('voice.search')}
          aria-label={t('voice.search')}
          value={search}
          onChange={(event) => {
            const text = event.currentTarget.value;
            if (tab === 'community') communityList?.setSearch(text);
            setSearch(text);
          }}
        />
      </header>

      {tab === 'community' ? (
        communityList && (
          <CommunityTab
            list={communityList}
            scrollRoot={scrollArea}
            selectedId={selectedId}
            favourites={favourites}
            actionError={actionError}
            onUse={(voice) => void chooseCommunityVoice(voice)}
            onFavourite={(voice) => void favouriteCommunityVoice(voice)}
            onMenu={(voice, button) => openCommunityMenu(voice, button, voice.saved)}
          />
        )
      ) : tab === 'my-voices' && !hasOwnOrCommunity ? (
        <section className="vl-clone">
          <h2>{t('customVoice.emptyCloneTitle')}</h2>
          <p>{t('customVoice.emptyCloneBody')}</p>
          <ul>
            <li>{t('customVoice.emptyClonePrivate')}</li>
            <li>{t('customVoice.emptyCloneVoice')}</li>
          </ul>
          <button type="button" className="modal-button modal-button-primary" onClick={openCustomVoiceDialog}>
            {t('customVoice.emptyCloneCta')}
          </button>
        </section>
      ) : (
        <>
          {actionError && (
            <p className="vl-error" role="alert">
              {t(actionError)}
            </p>
          )}
          {/* eslint-disable-next-line jsx-a11y/no-static-element-interactions -- roving focus over the cells */}
          <div ref={grid} className="vl-grid" style={cells.style} onKeyDown={roving.onKeyDown} onFocus={roving.onFocus}>
            {showCreateTile && cells.start === 0 && (
              <button
                type="button"
                className="vl-create"
                data-cell={0}
                tabIndex={roving.tabStop === 0 ? 0 : -1}
                onClick={openCustomVoiceDialog}
              >
                <span aria-hidden="true" className="vl-create-plus">
                  +
                </span>
                <span className="vl-card-name">{t('customVoice.createTitle')}</span>
              </button>
            )}
            {visible.slice(Math.max(0, cells.start - lead), Math.max(0, cells.end - lead)).map((voice, offset) => {
              const index = Math.max(0, cells.start - lead) + offset;
              const custom = isCustomVoice(voice);
              const community = isCommunityVoice(voice);
              const name = voiceDisplayName(voice, t);
              return (
                <VoiceCard
                  key={voice.id}
                  id={voice.id}
                  name={name}
                  picture={picture(voice)}
                  index={index}
                  cell={lead + index}
                  tabbable={roving.tabStop === lead + index}
                  selected={selectedId === voice.id}
                  favourite={favourites.has(voice.id)}
                  download={downloads[voice.id]}
                  communityLine={
                    communityLine(voice) ?? (shared.has(name.trim().toLowerCase()) ? { text: t(kindKey(voice)) } : null)
                  }
                  justCreated={highlight === voice.id}
                  onSelect={() => void runControl.getState().onSelectVoice(voice.id)}
                  onCancelDownload={() => runControl.getState().cancelDownload(voice.id)}
                  onRetryDownload={() => void runControl.getState().onSelectVoice(voice.id)}
                  onToggleFavourite={() => account.getState().toggleFavourite(voice.id)}
                  {...(custom
                    ? {
                        onMenu: (button: HTMLButtonElement) => openCustomMenu(voice, button),
                        menuLabel: t('customVoice.actions'),
                      }
                    : community
                      ? {
                          onMenu: (button: HTMLButtonElement) => openCommunityMenu(voice, button, true),
                          menuLabel: t('community.actions'),
                        }
                      : {})}
                />
              );
            })}
          </div>
          {visible.length === 0 && <p className="vl-empty">{t('voice.noMatch')}</p>}
        </>
      )}

      {dialog && Dialog && (
        <Dialog
          key={dialog.kind}
          context={{
            voice: dialog.voice,
            refreshLibrary,
            replaceVoice: (voice) => account.getState().updateLibraryVoice(voice),
            switchTo: (kind) => setDialog({ ...dialog, kind }),
            close: () => setDialog(null),
            returnFocus: () =>
              dialog.anchor?.isConnected
                ? dialog.anchor
                : (tabList.current?.querySelector<HTMLElement>('[aria-selected="true"]') ?? null),
          }}
        />
      )}
    </div>
  );
}
