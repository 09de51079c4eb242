// The voice library, the start route: every voice the user can use in a searchable grid with
// quick tabs, categories and favourites, the community tab, the menus of own and community
// voices, and the creation entry points. Selecting a card selects the voice for the voice
// changer.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { StoreApi } from 'zustand';
import { useStore } from 'zustand';
import { useI18n } from '../../../lib/locale/provider';
import type { AccountStore } from '../../../services/api/account-store';
import { preloadVoicePictures } from '../../../services/api/picture-cache';
import type { RunControlState } from '../../../services/run-control/run-control';
import { isOwnOrCommunity } from '../state/filter';
import { watchesCommunity } from '../state/voices';
import { useChangeStream } from '../hooks/useChangeStream';
import { useCommunityAvailable } from '../hooks/useCommunityAvailable';
import { useCommunityList } from '../hooks/useCommunityList';
import { useJustCreated } from '../hooks/useJustCreated';
import { useVoiceFilters } from '../hooks/useVoiceFilters';
import { useVoiceGrid } from '../hooks/useVoiceGrid';
import { useVoiceMenus } from '../hooks/useVoiceMenus';
import { CloneIntro } from './CloneIntro';
import { CommunityTab } from './CommunityTab';
import { LibraryDialog, type OpenDialog } from './LibraryDialog';
import { LibraryHeader } from './LibraryHeader';
import { VoiceGrid } from './VoiceGrid';
import '../voice-library.css';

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

export function VoiceLibraryScreen(props: VoiceLibraryScreenProps) {
  const { t } = useI18n();
  const { account, runControl, refreshLibrary, signedIn } = props;
  const library = useStore(account, (state) => state.voiceLibrary);
  const favouriteIds = useStore(account, (state) => state.favouriteVoiceIds);
  const favourites = useMemo(() => new Set(favouriteIds), [favouriteIds]);
  const selectedId = useStore(runControl, (state) => state.selectedVoiceId);
  const communityAvailable = useCommunityAvailable();
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const scrollArea = useRef<HTMLDivElement>(null);
  const tabList = useRef<HTMLDivElement>(null);

  const filters = useVoiceFilters({
    library,
    favourites,
    hidden: props.hiddenVoiceIds ?? NONE,
    communityAvailable,
    searchParams: props.searchParams,
    setSearchParams: props.setSearchParams,
  });
  const { tab, search, setSearch, visible } = filters;
  const communityList = useCommunityList(tab, search);
  const highlight = useJustCreated({ tab, library, favourites, scrollArea, setSearch });
  const menus = useVoiceMenus({
    runControl,
    account,
    refreshLibrary,
    favourites,
    communityAvailable,
    communityList,
    openDialog: (kind, voice, anchor) => setDialog({ kind, voice, anchor }),
  });

  useEffect(() => void preloadVoicePictures(library), [library]);

  // The change stream runs while a voice of the user's is in the community's hands.
  useChangeStream(signedIn && watchesCommunity(library), refreshLibrary);

  const hasOwnOrCommunity = library.some(isOwnOrCommunity);
  const showCreateTile = tab === 'all' || tab === 'my-voices';
  const grid = useVoiceGrid(
    scrollArea,
    (showCreateTile ? 1 : 0) + visible.length,
    tab !== 'community' && (tab !== 'my-voices' || hasOwnOrCommunity),
  );

  return (
    <div ref={scrollArea} className="vl-screen">
      <LibraryHeader
        tabList={tabList}
        tab={tab}
        category={filters.category}
        communityAvailable={communityAvailable}
        hasFavourites={favourites.size > 0}
        search={search}
        onSwitchTab={filters.switchTab}
        onSearch={(text) => {
          if (tab === 'community') communityList?.setSearch(text);
          setSearch(text);
        }}
        showMenu={menus.showMenu}
      />

      {tab === 'community' ? (
        communityList && (
          <CommunityTab
            list={communityList}
            scrollRoot={scrollArea}
            selectedId={selectedId}
            favourites={favourites}
            actionError={menus.actionError}
            onUse={(voice) => void menus.chooseCommunityVoice(voice)}
            onFavourite={(voice) => void menus.favouriteCommunityVoice(voice)}
            onMenu={(voice, button) => menus.communityMenu(voice, button, voice.saved)}
          />
        )
      ) : tab === 'my-voices' && !hasOwnOrCommunity ? (
        <CloneIntro />
      ) : (
        <>
          {menus.actionError && (
            <p className="vl-error" role="alert">
              {t(menus.actionError)}
            </p>
          )}
          <VoiceGrid
            grid={grid}
            voices={visible}
            createTile={showCreateTile}
            shared={filters.shared}
            favourites={favourites}
            highlight={highlight}
            runControl={runControl}
            account={account}
            menus={menus}
          />
        </>
      )}

      {dialog && (
        <LibraryDialog
          dialog={dialog}
          account={account}
          refreshLibrary={refreshLibrary}
          tabList={tabList}
          onChange={setDialog}
        />
      )}
    </div>
  );
}
