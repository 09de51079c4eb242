// What the soundboard screen's menus and dialogs do: the one dialog open at a time, the notice
// above the content, importing a file, the add-to popover, and the flows that lead from a menu
// entry or a button through a dialog to the account, the engine and the store.
import { useMemo, useState } from 'react';
import { useStore } from 'zustand';
import type { Outcome } from '../../../components/modal/ConfirmDialog';
import { useNativeMenus, type MenuEntry, type MenuPoint } from '../../../components/native-menu/native-menus';
import type { ElectronBridge } from '../../../lib/bridge/types';
import { useLocale, useTranslation } from '../../../lib/locale/provider';
import type { TranslationKey } from '../../../lib/locale/translate';
import type { Analytics } from '../../../services/analytics/client';
import { padFromOwnSound, type Board, type LocalOwnSound } from '../../../services/soundboard/model';
import type { Soundboard } from '../../../services/soundboard/soundboard';
import type { CommunityBoard } from '../../../services/api/sound-reader';
import { createSoundboardActions, padOf, type BoardItem, type EditorSave } from '../api/actions';
import {
  boardRequirements,
  isBoardProtected,
  isBoardShared,
  isPublishable,
  isShared,
  MENU_FAILED,
  publishErrorKey,
} from '../state/rules';
import { communityView, listView, mineView, type View } from '../state/view';
import { requirementTexts } from '../components/Dialogs';
import { previewKey } from '../components/LibraryTab';
import type { EditorSource } from '../components/SoundEditor';

export type Target = NonNullable<EditorSave['target']>;

export type Dialog =
  | { kind: 'editor'; mode: 'add'; imported: string; name: string; target: Target | null }
  | { kind: 'editor'; mode: 'edit'; sound: LocalOwnSound; error?: string }
  | { kind: 'pad'; boardId: string; index: number }
  | { kind: 'replace'; boardId: string; item: BoardItem }
  | { kind: 'create'; item: BoardItem | null }
  | { kind: 'confirm'; title: string; body: string; confirm: string; danger?: boolean; run(): Promise<Outcome> }
  | { kind: 'message'; title: string; body: string; action?: { label: string; run(): void } }
  | { kind: 'publish'; title: string; hint: string; consent: string; requirements?: string[]; run(): Promise<Outcome> }
  | { kind: 'report'; send(reason: string, note: string): Promise<Outcome> }
  | { kind: 'mature' };

export interface DialogFlowsOptions {
  soundboard: Soundboard;
  analytics: Pick<Analytics, 'trackEvent'>;
  bridge: Pick<ElectronBridge, 'openPathDialog'>;
  setView(view: View): void;
}

export function useDialogFlows({ soundboard, analytics, bridge, setView }: DialogFlowsOptions) {
  const t = useTranslation();
  const locale = useLocale();
  const { store, catalog, preview } = soundboard;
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

  const closeDialog = () => setDialog(null);
  const fail = (key: TranslationKey, params?: Record<string, string>): Outcome => ({ ok: false, text: t(key, params) });

  // Items, previews and adding.
  const previewItem = (item: BoardItem) => {
    if (item.kind === 'file') return;
    const pad = padOf(item);
    if (item.kind === 'community') store.getState().rememberCommunitySounds([item.sound]);
    void preview.toggle({ key: previewKey(item), file: () => soundboard.padFile(pad) });
  };

  async function importInto(target: Target | null): Promise<void> {
    if (importing) return;
    setImporting(true);
    try {
      const imported = await actions.importFile();
      if (imported) setDialog({ kind: 'editor', mode: 'add', imported: imported.path, name: imported.name, target });
    } catch (error) {
      setNotice(error instanceof Error ? error.message : 'error');
    } finally {
      setImporting(false);
    }
  }

  async function placeAt(boardId: string, index: number, item: BoardItem): Promise<void> {
    setDialog(null);
    if (item.kind === 'file') return importInto({ boardId, index, replaceFile: false });
    setNotice(null);
    const code = await actions.place(boardId, index, item);
    if (code) setNotice(code);
  }

  function addItem(boardId: string, item: BoardItem): void {
    const board = store.getState().boards.find((entry) => entry.id === boardId);
    if (!board) return;
    const index = board.pads.findIndex((pad) => pad === null);
    if (index < 0) setDialog({ kind: 'replace', boardId, item });
    else void placeAt(boardId, index, item);
  }

  const createBoard = (name: string, item: BoardItem | null) => {
    const id = store.getState().createBoard(name);
    setDialog(null);
    if (item) addItem(id, item);
    else setView(mineView(id));
  };

  // Own sounds.
  const editorSource = (sound: LocalOwnSound) => async (): Promise<EditorSource | { error: string }> => {
    if (sound.sourcePath)
      return {
        path: sound.sourcePath,
        trim: { start: sound.sourceStart ?? null, end: sound.sourceEnd ?? null },
        isSource: true,
      };
    const path = await soundboard.padFile(padFromOwnSound(sound)).catch(() => '');
    return path ? { path, trim: { start: null, end: null }, isSource: false } : { error: 'error' };
  };

  const protectedSound = () =>
    setDialog({ kind: 'message', title: t('soundboard.protectedTitle'), body: t('soundboard.protectedBody') });
  const protectedBoard = () =>
    setDialog({
      kind: 'message',
      title: t('soundboard.protectedBoardTitle'),
      body: t('soundboard.protectedBoardBody'),
    });

  function deleteSound(sound: LocalOwnSound): void {
    setDialog({
      kind: 'confirm',
      title: t('soundboard.deleteSoundTitle'),
      body: t('soundboard.deleteSoundBody'),
      confirm: t('soundboard.delete'),
      danger: true,
      run: async () => {
        const result = await actions.deleteSound(sound);
        if (result.ok) setDialog(null);
        else if (result.code === 'sound_protected') protectedSound();
        else return fail('soundboard.deleteFailed');
        return { ok: true };
      },
    });
  }

  const publishedMessage = (visibility: string, board: boolean) =>
    setDialog({
      kind: 'message',
      title: t(
        visibility === 'public'
          ? board
            ? 'soundboard.publishBoardLiveTitle'
            : 'soundboard.publishLiveTitle'
          : board
            ? 'soundboard.publishBoardSubmittedTitle'
            : 'soundboard.publishSubmittedTitle',
      ),
      body: t(
        visibility === 'public'
          ? 'community.publishLive'
          : visibility === 'review'
            ? 'community.publishReview'
            : 'community.publishPending',
      ),
    });

  function publishSound(sound: LocalOwnSound): void {
    if (!sound.image) {
      setDialog({
        kind: 'message',
        title: t('community.publishTitle'),
        body: t('soundboard.publishPictureRequired'),
        action: { label: t('soundboard.editSound'), run: () => setDialog({ kind: 'editor', mode: 'edit', sound }) },
      });
      return;
    }
    setDialog({
      kind: 'publish',
      title: t('community.publishTitle'),
      hint: t('soundboard.publishHint'),
      consent: t('soundboard.publishConsent'),
      run: async () => {
        const result = await actions.publishSound(sound);
        if (result.ok) publishedMessage(result.visibility, false);
        else if (result.code === 'sound_protected') protectedSound();
        else return fail(publishErrorKey(result.code));
        return { ok: true };
      },
    });
  }

  function unpublishSound(sound: LocalOwnSound): void {
    setDialog({
      kind: 'confirm',
      title: t('community.unpublishTitle'),
      body: t('soundboard.unpublishBody'),
      confirm: t('community.unpublishSubmit'),
      run: async () => {
        const result = await actions.unpublishSound(sound);
        if (result.ok) setDialog(null);
        else if (result.code === 'sound_protected') protectedSound();
        else return fail('community.errorGeneric');
        return { ok: true };
      },
    });
  }

  function report(target: { kind: 'sound'; id: string; name: string } | { kind: 'board'; id: string }): void {
    setDialog({
      kind: 'report',
      send: async (reason, note) => {
        const result = await actions.report(target, reason, note);
        if (result.ok)
          setDialog({ kind: 'message', title: t('community.reportSentTitle'), body: t('soundboard.reportSent') });
        else if (result.code === 'sound_not_found') return fail('soundboard.reportUnavailable');
        else return fail(result.code === 'too_many_reports' ? 'community.errorRateLimited' : 'community.errorGeneric');
        return { ok: true };
      },
    });
  }

  // Boards.
  function publishBoard(board: Board): void {
    const requirements = requirementTexts(boardRequirements(board, store.getState().ownSounds), t, locale);
    setDialog({
      kind: 'publish',
      title: t('community.publishTitle'),
      hint: t('soundboard.publishBoardHint'),
      consent: t('soundboard.publishBoardConsent'),
      requirements,
      run: async () => {
        const result = await actions.publishBoard(board);
        if (result.ok) publishedMessage(result.visibility, true);
        else if (result.code === 'board_protected') protectedBoard();
        else return fail(publishErrorKey(result.code, true));
        return { ok: true };
      },
    });
  }

  function unpublishBoard(board: Board): void {
    setDialog({
      kind: 'confirm',
      title: t('community.unpublishTitle'),
      body: t('soundboard.unpublishBoardBody'),
      confirm: t('community.unpublishSubmit'),
      run: async () => {
        const result = await actions.unpublishBoard(board);
        if (result.ok) setDialog(null);
        else if (result.code === 'board_protected') protectedBoard();
        else return fail('community.errorGeneric');
        return { ok: true };
      },
    });
  }

  function deleteBoard(board: Board): void {
    if (isBoardProtected(board)) return protectedBoard();
    setDialog({
      kind: 'confirm',
      title: t('soundboard.deleteBoardTitle'),
      body: t('soundboard.deleteBoardBody'),
      confirm: t('soundboard.delete'),
      danger: true,
      run: async () => {
        actions.deleteBoard(board);
        setDialog(null);
        setView(listView('boards'));
        return { ok: true };
      },
    });
  }

  const copyOf = (communityId: string) =>
    boards.find((board) => board.source === communityId || board.community?.publicId === communityId)?.id ?? null;

  const copyBoard = (board: CommunityBoard) =>
    setView(mineView(actions.copyCommunityBoard(board, catalog.getState().byId)));

  // Menus.
  const openMenu = (anchor: HTMLElement, at: MenuPoint | null, entries: MenuEntry[], choose: (id: string) => void) =>
    void menus.open(anchor, entries, at).then(
      (id) => id !== null && choose(id),
      () => setNotice(MENU_FAILED),
    );

  function itemMenu(item: BoardItem, anchor: HTMLElement, at: MenuPoint | null): void {
    if (item.kind === 'mine') {
      const sound = item.sound;
      openMenu(
        anchor,
        at,
        [
          { id: 'edit', label: t('soundboard.editSound') },
          isShared(sound.visibility)
            ? { id: 'unpublish', label: t('community.unpublish') }
            : { id: 'publish', label: t('community.publish') },
          'separator',
          { id: 'delete', label: t('soundboard.delete') },
        ],
        (id) => {
          if (id === 'edit') setDialog({ kind: 'editor', mode: 'edit', sound });
          if (id === 'publish') publishSound(sound);
          if (id === 'unpublish') unpublishSound(sound);
          if (id === 'delete') deleteSound(sound);
        },
      );
      return;
    }
    if (item.kind !== 'library' && item.kind !== 'community') return;
    const sound = item.sound;
    openMenu(
      anchor,
      at,
      [
        { id: 'add', label: t('soundboard.addToBoard') },
        { id: 'report', label: t('community.report') },
      ],
      (id) => {
        if (id === 'add') setAddTo({ item, anchor });
        if (id === 'report') report({ kind: 'sound', id: sound.id, name: sound.name });
      },
    );
  }

  function boardMenu(board: Board, anchor: HTMLElement, at: MenuPoint | null): void {
    const entries: MenuEntry[] = [{ id: 'open', label: t('soundboard.openBoard') }];
    if (isPublishable(board))
      entries.push(
        isBoardShared(board)
          ? { id: 'unpublish', label: t('community.unpublish') }
          : { id: 'publish', label: t('community.publish') },
      );
    if (boards.length >= 2) entries.push('separator', { id: 'delete', label: t('soundboard.deleteBoard') });
    openMenu(anchor, at, entries, (id) => {
      if (id === 'open') setView(mineView(board.id));
      if (id === 'publish') publishBoard(board);
      if (id === 'unpublish') unpublishBoard(board);
      if (id === 'delete') deleteBoard(board);
    });
  }

  function communityBoardMenu(board: CommunityBoard, anchor: HTMLElement, at: MenuPoint | null): void {
    const copy = copyOf(board.id);
    const entries: MenuEntry[] = [
      { id: 'open', label: t('soundboard.openBoard') },
      copy ? { id: 'mine', label: t('soundboard.openMyBoard') } : { id: 'copy', label: t('soundboard.addToMyBoards') },
    ];
    if (!copy) entries.push({ id: 'report', label: t('community.report') });
    openMenu(anchor, at, entries, (id) => {
      if (id === 'open') setView(communityView(board.id));
      if (id === 'mine' && copy) setView(mineView(copy));
      if (id === 'copy') copyBoard(board);
      if (id === 'report') report({ kind: 'board', id: board.id });
    });
  }

  const saveSound = async (save: EditorSave) => {
    const result = await actions.saveSound(save);
    if (result.ok) setNotice(result.notice ?? null);
    // Uploaded, but a later step failed: what is left is an edit of that sound.
    else if (result.sound) setDialog({ kind: 'editor', mode: 'edit', sound: result.sound, error: result.code });
    return result;
  };

  return {
    dialog,
    notice,
    importing,
    addTo,
    setNotice,
    closeDialog,
    previewItem,
    importFile: () => void importInto(null),
    openAddTo: (item: BoardItem, anchor: HTMLElement) => setAddTo({ item, anchor }),
    closeAddTo: () => setAddTo(null),
    addItem,
    placeAt: (boardId: string, index: number, item: BoardItem) => void placeAt(boardId, index, item),
    newBoard: (item: BoardItem | null = null) => setDialog({ kind: 'create', item }),
    createBoard,
    editPad: (boardId: string, index: number) => setDialog({ kind: 'pad', boardId, index }),
    removePad(boardId: string, index: number) {
      actions.removePad(boardId, index);
      closeDialog();
    },
    replacePadFile(boardId: string, index: number) {
      closeDialog();
      void importInto({ boardId, index, replaceFile: true });
    },
    discardImport(path: string) {
      actions.removeFile(path);
      closeDialog();
    },
    editorSource,
    saveSound,
    chooseMature(show: boolean) {
      store.getState().setShowMature(show);
      analytics.trackEvent('soundboard_mature_choice', { show });
      closeDialog();
    },
    publishBoard,
    unpublishBoard,
    deleteBoard,
    copyOf,
    copyBoard,
    report,
    itemMenu,
    boardMenu,
    communityBoardMenu,
  };
}

export type DialogFlows = ReturnType<typeof useDialogFlows>;
