// The grid of voice cards (the window of it that is rendered), led by the creation tile on the
// tabs that offer it, and the line that says when no voice matches. A card renders again only when
// what it shows changes: a keystroke in the search box renders the grid, not the cards that stay.
import { memo, useLayoutEffect, useMemo, useRef } from 'react';
import type { StoreApi } from 'zustand';
import { useStore } from 'zustand';
import { useTranslation } from '../../../lib/locale/provider';
import type { Translate } from '../../../lib/locale/translate';
import type { AccountStore } from '../../../services/api/account-store';
import { voiceDisplayName, type VoiceEntry } from '../../../services/api/library';
import { shownPicture, usePictureCache } from '../../../services/api/picture-cache';
import { openCustomVoiceDialog } from '../../../services/custom-voices/dialog';
import type { RunControlState } from '../../../services/run-control/run-control';
import { kindKey } from '../state/filter';
import { communityOf, isCommunityVoice, isCustomVoice } from '../state/voices';
import type { VoiceGrid as Grid } from '../hooks/useVoiceGrid';
import type { VoiceMenus } from '../hooks/useVoiceMenus';
import { VoiceCard, type CommunityLine, type VoiceCardProps } from './VoiceCard';

// The line under a community voice's name, and under an own voice's what the community made of it.
function communityLine(voice: VoiceEntry, t: Translate): CommunityLine | null {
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
}

// What a card's controls do, of one identity for the grid's life: each calls the grid's latest
// handlers.
interface CardActions {
  // Selects the voice (and starts its sample download again after a failure).
  select(voice: VoiceEntry): void;
  cancelDownload(voice: VoiceEntry): void;
  toggleFavourite(voice: VoiceEntry): void;
  // The menu of an own or a community voice, opened from `button`.
  openMenu(voice: VoiceEntry, button: HTMLButtonElement): void;
}

function useCardActions(current: CardActions): CardActions {
  const latest = useRef(current);
  useLayoutEffect(() => {
    latest.current = current;
  });
  return useMemo(
    () => ({
      select: (voice) => latest.current.select(voice),
      cancelDownload: (voice) => latest.current.cancelDownload(voice),
      toggleFavourite: (voice) => latest.current.toggleFavourite(voice),
      openMenu: (voice, button) => latest.current.openMenu(voice, button),
    }),
    [],
  );
}

type GridCardProps = Omit<
  VoiceCardProps,
  | 'id'
  | 'communityLine'
  | 'cardRef'
  | 'onSelect'
  | 'onToggleFavourite'
  | 'onCancelDownload'
  | 'onRetryDownload'
  | 'onMenu'
  | 'menuLabel'
> & {
  voice: VoiceEntry;
  // Whether another card shows the same name (the card then says what the voice is).
  nameShared: boolean;
  actions: CardActions;
};

const GridCard = memo(function GridCard({ voice, nameShared, actions, ...shown }: GridCardProps) {
  const t = useTranslation();
  const custom = isCustomVoice(voice);
  return (
    <VoiceCard
      {...shown}
      id={voice.id}
      communityLine={communityLine(voice, t) ?? (nameShared ? { text: t(kindKey(voice)) } : null)}
      onSelect={() => actions.select(voice)}
      onCancelDownload={() => actions.cancelDownload(voice)}
      onRetryDownload={() => actions.select(voice)}
      onToggleFavourite={() => actions.toggleFavourite(voice)}
      {...(custom || isCommunityVoice(voice)
        ? {
            onMenu: (button: HTMLButtonElement) => actions.openMenu(voice, button),
            menuLabel: t(custom ? 'customVoice.actions' : 'community.actions'),
          }
        : {})}
    />
  );
});

export interface VoiceGridProps {
  grid: Grid;
  voices: VoiceEntry[];
  // Whether the creation tile leads the grid.
  createTile: boolean;
  // The names (trimmed, lower case) that more than one card shows.
  shared: ReadonlySet<string>;
  favourites: ReadonlySet<string>;
  // The card marked as just created.
  highlight: string | null;
  runControl: StoreApi<Pick<RunControlState, 'selectedVoiceId' | 'downloads' | 'onSelectVoice' | 'cancelDownload'>>;
  account: StoreApi<Pick<AccountStore, 'toggleFavourite'>>;
  menus: Pick<VoiceMenus, 'customMenu' | 'communityMenu'>;
}

export function VoiceGrid({
  grid: { grid, cells, roving },
  voices,
  createTile,
  shared,
  favourites,
  highlight,
  runControl,
  account,
  menus,
}: VoiceGridProps) {
  const t = useTranslation();
  const selectedId = useStore(runControl, (state) => state.selectedVoiceId);
  const downloads = useStore(runControl, (state) => state.downloads);
  const pictureReady = usePictureCache((state) => state.ready);
  const pictureImages = usePictureCache((state) => state.images);
  const lead = createTile ? 1 : 0;
  const actions = useCardActions({
    select: (voice) => void runControl.getState().onSelectVoice(voice.id),
    cancelDownload: (voice) => runControl.getState().cancelDownload(voice.id),
    toggleFavourite: (voice) => account.getState().toggleFavourite(voice.id),
    openMenu: (voice, button) =>
      isCustomVoice(voice) ? menus.customMenu(voice, button) : menus.communityMenu(voice, button, true),
  });

  const picture = (voice: VoiceEntry): string | null => {
    const shown = shownPicture(voice, undefined, pictureImages);
    return !pictureReady && shown.startsWith('https://') ? null : shown;
  };

  return (
    <>
      {/* eslint-disable-next-line jsx-a11y/no-static-element-interactions -- roving focus over the cells */}
      <div ref={grid} className="vl-grid" style={cells.style} onKeyDown={roving.onKeyDown} onFocus={roving.onFocus}>
        {createTile && cells.start === 0 && (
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
        {voices.slice(Math.max(0, cells.start - lead), Math.max(0, cells.end - lead)).map((voice, offset) => {
          const index = Math.max(0, cells.start - lead) + offset;
          const name = voiceDisplayName(voice, t);
          return (
            <GridCard
              key={voice.id}
              voice={voice}
              actions={actions}
              name={name}
              picture={picture(voice)}
              cell={lead + index}
              tabbable={roving.tabStop === lead + index}
              selected={selectedId === voice.id}
              favourite={favourites.has(voice.id)}
              download={downloads[voice.id]}
              nameShared={shared.has(name.trim().toLowerCase())}
              justCreated={highlight === voice.id}
            />
          );
        })}
      </div>
      {voices.length === 0 && <p className="vl-empty">{t('voice.noMatch')}</p>}
    </>
  );
}
