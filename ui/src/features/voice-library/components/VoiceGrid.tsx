// The grid of voice cards (the window of it that is rendered), led by the creation tile on the
// tabs that offer it, and the line that says when no voice matches.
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
import { VoiceCard, type CommunityLine } from './VoiceCard';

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
                communityLine(voice, t) ?? (shared.has(name.trim().toLowerCase()) ? { text: t(kindKey(voice)) } : null)
              }
              justCreated={highlight === voice.id}
              onSelect={() => void runControl.getState().onSelectVoice(voice.id)}
              onCancelDownload={() => runControl.getState().cancelDownload(voice.id)}
              onRetryDownload={() => void runControl.getState().onSelectVoice(voice.id)}
              onToggleFavourite={() => account.getState().toggleFavourite(voice.id)}
              {...(custom
                ? {
                    onMenu: (button: HTMLButtonElement) => menus.customMenu(voice, button),
                    menuLabel: t('customVoice.actions'),
                  }
                : community
                  ? {
                      onMenu: (button: HTMLButtonElement) => menus.communityMenu(voice, button, true),
                      menuLabel: t('community.actions'),
                    }
                  : {})}
            />
          );
        })}
      </div>
      {voices.length === 0 && <p className="vl-empty">{t('voice.noMatch')}</p>}
    </>
  );
}
