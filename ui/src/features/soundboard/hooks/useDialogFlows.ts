// What the soundboard screen's menus and dialogs do: the one dialog open at a time, the notice
// above the content, importing a file, the add-to popover, and the flows that lead from a menu
// entry or a button through a dialog to the account, the engine and the store (each concern's
// flows in its own module, composed here).
import { useMemo, useState } from 'react';
import { useStore } from 'zustand';
import { useNativeMenus } from '../../../components/native-menu/native-menus';
import type { ElectronBridge } from '../../../lib/bridge/types';
import { useLocale, useTranslation } from '../../../lib/locale/provider';
import type { Analytics } from '../../../services/analytics/client';
import type { Soundboard } from '../../../services/soundboard/soundboard';
import { createSoundboardActions, type BoardItem } from '../api/actions';
import type { View } from '../state/view';
import { createAddFlows } from './add-flows';
import { createBoardFlows } from './board-flows';
import type { Dialog, FlowContext } from './flow-context';
import { createMenuFlows } from './menu-flows';
import { createReportFlow } from './report-flow';
import { createSoundFlows } from './sound-flows';

export interface DialogFlowsOptions {
  soundboard: Soundboard;
  analytics: Pick<Analytics, 'trackEvent'>;
  bridge: Pick<ElectronBridge, 'openPathDialog'>;
  setView(view: View): void;
}

export function useDialogFlows({ soundboard, analytics, bridge, setView }: DialogFlowsOptions) {
  const t = useTranslation();
  const locale = useLocale();
  const { store, catalog } = soundboard;
  const boards = useStore(store, (state) => state.boards);
  const showMature = useStore(store, (state) => state.showMature);
  const catalogSounds = useStore(catalog, (state) => state.sounds);
  const [open, setDialog] = useState<Dialog | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [importing, setImporting] = useState(false);
  const [addTo, setAddTo] = useState<{ item: BoardItem; anchor: HTMLElement } | null>(null);
  const menus = useNativeMenus();

  const actions = useMemo(
    () => createSoundboardActions({ soundboard, analytics, bridge, dialogTitle: t('soundboard.addOwnFile') }),
    [soundboard, analytics, bridge, t],
  );

  // The mature-content question comes up by itself, once no other dialog is open.
  const matureAsked = showMature === null && catalogSounds.some((sound) => sound.mature === true);
  const dialog: Dialog | null = open ?? (matureAsked ? { kind: 'mature' } : null);

  const context: FlowContext = { t, locale, soundboard, actions, setDialog, setNotice, setView };
  const openAddTo = (item: BoardItem, anchor: HTMLElement) => setAddTo({ item, anchor });
  const adding = createAddFlows(context, { importing, setImporting });
  const sounds = createSoundFlows(context);
  const boardFlows = createBoardFlows(context, boards);
  const report = createReportFlow(context);
  const menuFlows = createMenuFlows(context, {
    openMenu: (anchor, entries, at) => menus.open(anchor, entries, at),
    boards,
    sounds,
    boardFlows,
    report,
    openAddTo,
  });
  const closeDialog = () => setDialog(null);

  return {
    dialog,
    notice,
    importing,
    addTo,
    setNotice,
    closeDialog,
    ...adding,
    openAddTo,
    closeAddTo: () => setAddTo(null),
    editorSource: sounds.editorSource,
    saveSound: sounds.saveSound,
    chooseMature(show: boolean) {
      store.getState().setShowMature(show);
      analytics.trackEvent('soundboard_mature_choice', { show });
      closeDialog();
    },
    ...boardFlows,
    report,
    ...menuFlows,
  };
}

export type DialogFlows = ReturnType<typeof useDialogFlows>;
