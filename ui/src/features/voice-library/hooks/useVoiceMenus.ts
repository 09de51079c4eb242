// The library's menus and what their entries do: the menu of an own voice (edit, the community
// entry that fits, delete), of a community voice (save or remove, report), and the community
// tab's use and favourite buttons, which save a voice first. A menu that cannot open, and a save
// that fails, leave an error above the grid.
import { useRef, useState } from 'react';
import type { StoreApi } from 'zustand';
import { useNativeMenus, type MenuEntry } from '../../../components/native-menu/native-menus';
import { useTranslation } from '../../../lib/locale/provider';
import type { TranslationKey } from '../../../lib/locale/translate';
import type { AccountStore } from '../../../services/api/account-store';
import { saveCommunityVoice } from '../../../services/api/community';
import type { VoiceEntry } from '../../../services/api/library';
import type { RunControlState } from '../../../services/run-control/run-control';
import type { DialogKind } from '../components/VoiceDialogs';
import type { CommunityList } from '../state/community-list';
import { communityErrorKey } from '../state/errors';
import { communityOf, type CommunityVoice } from '../state/voices';

export interface VoiceMenusOptions {
  runControl: StoreApi<Pick<RunControlState, 'onSelectVoice'>>;
  account: StoreApi<Pick<AccountStore, 'toggleFavourite'>>;
  refreshLibrary(): Promise<void>;
  favourites: ReadonlySet<string>;
  communityAvailable: boolean;
  communityList: CommunityList | null;
  openDialog(kind: DialogKind, voice: VoiceEntry, anchor: HTMLElement | null): void;
}

export function useVoiceMenus({
  runControl,
  account,
  refreshLibrary,
  favourites,
  communityAvailable,
  communityList,
  openDialog,
}: VoiceMenusOptions) {
  const t = useTranslation();
  const [actionError, setActionError] = useState<TranslationKey | null>(null);
  const saving = useRef(false);
  const menus = useNativeMenus();

  const showMenu = (anchor: HTMLElement, entries: MenuEntry[], choose: (id: string) => void) => {
    setActionError((error) => (error === 'customVoice.errorActions' ? null : error));
    void menus.open(anchor, entries).then(
      (id) => id !== null && choose(id),
      () => setActionError('customVoice.errorActions'),
    );
  };

  const saveVoice = async (voice: VoiceEntry, saved: boolean): Promise<boolean> => {
    if (saving.current) return false;
    saving.current = true;
    setActionError(null);
    try {
      await saveCommunityVoice(voice.id, saved);
      // The save was taken: the next refresh shows it, and the item below is updated now.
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

  return {
    actionError,
    showMenu,

    customMenu(voice: VoiceEntry, anchor: HTMLElement): void {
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
    },

    communityMenu(voice: VoiceEntry, anchor: HTMLElement, saved: boolean): void {
      const entries: MenuEntry[] = [
        { id: saved ? 'remove' : 'add', label: t(saved ? 'community.remove' : 'community.add') },
        'separator',
        { id: 'report', label: t('community.report') },
      ];
      showMenu(anchor, entries, (id) => {
        if (id === 'report') return openDialog('report', voice, anchor);
        void saveVoice(voice, id === 'add');
      });
    },

    async chooseCommunityVoice(voice: CommunityVoice): Promise<void> {
      if (!voice.saved && !voice.isOwn && !(await saveVoice(voice, true))) return;
      void runControl.getState().onSelectVoice(voice.id);
    },

    async favouriteCommunityVoice(voice: CommunityVoice): Promise<void> {
      if (!voice.saved && !voice.isOwn && !favourites.has(voice.id) && !(await saveVoice(voice, true))) return;
      account.getState().toggleFavourite(voice.id);
    },
  };
}

export type VoiceMenus = ReturnType<typeof useVoiceMenus>;
