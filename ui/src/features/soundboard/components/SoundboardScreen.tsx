// The soundboard screen (route /sounds): the boards, the library, the user's own sounds and the
// community's boards; adding sounds to pads, the sound editor, the pad editor and sharing.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { useNativeMenus, type MenuEntry, type MenuPoint } from '../../../components/native-menu/native-menus';
import type { ElectronBridge } from '../../../lib/bridge/types';
import { useLocale, useTranslation } from '../../../lib/locale/provider';
import type { Analytics } from '../../../services/analytics/client';
import type { VoiceEntry } from '../../../services/api/library';
import type { PageShortcutRegistry } from '../../../services/shortcuts/registry';
import { padFromOwnSound, STARTER_BOARD_ID, type Board, type LocalOwnSound, type Slot } from '../../../services/soundboard/model';
import type { Soundboard } from '../../../services/soundboard/soundboard';
import { createSoundboardActions, padOf, type BoardItem, type CommunityBoard, type EditorSave } from '../api/actions';
import { pageTrending, type TrendingEntry } from '../state/library';
import { boardRequirements, isBoardProtected, isBoardShared, isPublishable, isShared, MENU_FAILED, noticeKey, publishErrorKey } from '../state/rules';
import { communityView, listView, mineView, openBoardOf, pageViewMemory, viewFromQuery, type Tab, type View, type ViewMemory } from '../state/view';
import { AddToPopover, NEW_BOARD } from './AddToPopover';
import { BoardsList, CommunityBoardView } from './BoardsTab';
import { BoardView } from './BoardView';
import { ConfirmDialog, CreateBoardDialog, MatureDialog, MessageDialog, PublishDialog, ReplaceDialog, ReportDialog, requirementTexts, type Outcome } from './Dialogs';
import { LibraryTab, previewKey } from './LibraryTab';
import { MineTab } from './MineTab';
import { PadEditor } from './PadEditor';
import { SoundEditor, type EditorSource } from './SoundEditor';
import '../soundboard.css';

export interface SoundboardScreenProps {
  soundboard: Soundboard;
  analytics: Pick<Analytics, 'trackEvent'>;
  bridge: Pick<ElectronBridge, 'openPathDialog'>;
  shortcuts: Pick<PageShortcutRegistry, 'suspend' | 'requestOnce'>;
  voices: readonly VoiceEntry[];
  running: boolean;
  selectedVoiceId: string | null;
  onSelectVoice(voiceId: string): void;
  // The route's query; it may name a view to open.
  searchParams?: URLSearchParams;
  memory?: ViewMemory;
  trending?: () => Promise<TrendingEntry[]>;
}

const TAB_KEYS = { boards: 'soundboard.tabBoards', library: 'soundboard.tabLibrary', mine: 'soundboard.tabMine' } as const;

type Target = NonNullable<EditorSave['target']>;

type Dialog =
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

const sameView = (a: View, b: View) => a.tab === b.tab && a.board === b.board;

export function SoundboardScreen(props: SoundboardScreenProps) {
  const t = useTranslation();
  const locale = useLocale();
  const { soundboard, analytics } = props;
  const { store, catalog, preview, playing, hotkeyProblems } = soundboard;
  const memory = props.memory ?? pageViewMemory;
  const trending = props.trending ?? pageTrending;

  const boards = useStore(store, (state) => state.boards);
  const activeBoardId = useStore(store, (state) => state.activeBoardId);
  const ownSounds = useStore(store, (state) => state.ownSounds);
  const communitySounds = useStore(store, (state) => state.communitySounds);
  const showMature = useStore(store, (state) => state.showMature);
  const catalogById = useStore(catalog, (state) => state.byId);
  const catalogSounds = useStore(catalog, (state) => state.sounds);
  const previewing = useStore(preview, (state) => state.previewing);
  const problems = useStore(hotkeyProblems, (state) => state);

  const [view, setViewState] = useState<View>(() => (props.searchParams && viewFromQuery(props.searchParams)) || memory.view);
  const [search, setSearch] = useState('');
  const [notice, setNotice] = useState<string | null>(null);
  const [importing, setImporting] = useState(false);
  const [addTo, setAddTo] = useState<{ item: BoardItem; anchor: HTMLElement } | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const menus = useNativeMenus();

  const actions = useMemo(
    () =>
      createSoundboardActions({
        soundboard,
        analytics,
        bridge: props.bridge,
        dialogTitle: t('soundboard.addOwnFile'),
      }),
    [soundboard, analytics, props.bridge, t],
  );

  const setView = useCallback((next: View) => setViewState((current) => (sameView(current, next) ? current : next)), []);

  // The route's view, when it names one.
  const query = props.searchParams?.toString() ?? '';
  useEffect(() => {
    const wanted = props.searchParams && viewFromQuery(props.searchParams);
    if (wanted) setView(wanted);
    // Applied when the query changes.
  }, [query]);

  useEffect(() => {
    void soundboard.loadCatalog();
    const hidePreviews = soundboard.outputs.previewViewShown();
    return () => {
      hidePreviews();
      preview.stop();
    };
  }, [soundboard, preview]);

  useEffect(() => {
    void soundboard.applyVolumes();
  }, [soundboard, props.running, activeBoardId]);

  // Leaving a view stops the preview; opening one of the user's boards makes it the active one.
  const open = openBoardOf(view);
  useEffect(() => {
    memory.view = view;
    preview.stop();
    if (open?.kind === 'mine') store.getState().setActiveBoard(open.id);
  }, [view.tab, view.board]);

  // Another active board (from the dock or a shortcut) follows into an open board of the user's.
  const shownActive = useRef(activeBoardId);
  useEffect(() => {
    if (shownActive.current === activeBoardId) return;
    shownActive.current = activeBoardId;
    if (open?.kind === 'mine' && open.id !== activeBoardId) setView(mineView(activeBoardId));
  }, [activeBoardId]);

  // An open board that no longer exists goes back to the list.
  useEffect(() => {
    if (open?.kind === 'mine' && !boards.some((board) => board.id === open.id)) setView(listView('boards'));
  }, [boards, open?.kind, open?.id]);

  useEffect(() => {
    if (showMature === null && catalogSounds.some((sound) => sound.mature === true) && !dialog) setDialog({ kind: 'mature' });
  }, [showMature, catalogSounds]);

  const boardName = useCallback(
    (board: Board) => (board.name === null && board.id === STARTER_BOARD_ID ? t('soundboard.starterBoard') : (board.name ?? t('soundboard.defaultBoardName'))),
    [t],
  );

  const padImage = (slot: Slot): string | null => {
    if (!slot) return null;
    if (slot.voiceId) return props.voices.find((voice) => voice.id === slot.voiceId)?.image ?? null;
    if (slot.catalogId) return catalogById[slot.catalogId]?.image ?? null;
    if (slot.ownSoundId) return ownSounds.find((sound) => sound.id === slot.ownSoundId)?.image ?? communitySounds[slot.ownSoundId]?.image ?? null;
    return null;
  };

  const closeDialog = () => setDialog(null);
  const fail = (key: Parameters<typeof t>[0], params?: Record<string, string>): Outcome => ({ ok: false, text: t(key, params) });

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
  const editorSource = useCallback(
    (sound: LocalOwnSound) => async (): Promise<EditorSource | { error: string }> => {
      if (sound.sourcePath) return { path: sound.sourcePath, trim: { start: sound.sourceStart ?? null, end: sound.sourceEnd ?? null }, isSource: true };
      const path = await soundboard.padFile(padFromOwnSound(sound)).catch(() => '');
      return path ? { path, trim: { start: null, end: null }, isSource: false } : { error: 'error' };
    },
    [soundboard],
  );

  const protectedSound = () =>
    setDialog({ kind: 'message', title: t('soundboard.protectedTitle'), body: t('soundboard.protectedBody') });
  const protectedBoard = () =>
    setDialog({ kind: 'message', title: t('soundboard.protectedBoardTitle'), body: t('soundboard.protectedBoardBody') });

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
      body: t(visibility === 'public' ? 'community.publishLive' : visibility === 'review' ? 'community.publishReview' : 'community.publishPending'),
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
        if (result.ok) setDialog({ kind: 'message', title: t('community.reportSentTitle'), body: t('soundboard.reportSent') });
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

  const copyOf = (communityId: string) => boards.find((board) => board.source === communityId || board.community?.publicId === communityId)?.id ?? null;

  const copyBoard = (board: CommunityBoard) => setView(mineView(actions.copyCommunityBoard(board, catalog.getState().byId)));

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
          isShared(sound.visibility) ? { id: 'unpublish', label: t('community.unpublish') } : { id: 'publish', label: t('community.publish') },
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
    if (isPublishable(board)) entries.push(isBoardShared(board) ? { id: 'unpublish', label: t('community.unpublish') } : { id: 'publish', label: t('community.publish') });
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

  const onSeen = (item: BoardItem) => {
    if (item.kind === 'library') soundboard.queueFile({ catalogId: item.sound.id });
    if (item.kind === 'community') soundboard.queueFile({ ownSoundId: item.sound.id, bytes: item.sound.bytes });
  };

  const handlers = {
    previewing,
    onSeen,
    onPreview: previewItem,
    onMenu: itemMenu,
    onAdd: (item: BoardItem, anchor: HTMLElement) => setAddTo({ item, anchor }),
  };

  const board = open?.kind === 'mine' ? boards.find((entry) => entry.id === open.id) : undefined;

  const onSave = async (save: EditorSave) => {
    const result = await actions.saveSound(save);
    if (result.ok) setNotice(result.notice ?? null);
    // Uploaded, but a later step failed: what is left is an edit of that sound.
    else if (result.sound) setDialog({ kind: 'editor', mode: 'edit', sound: result.sound, error: result.code });
    return result;
  };

  const content = (() => {
    if (view.tab === 'library')
      return (
        <LibraryTab
          {...handlers}
          catalog={catalog}
          trending={trending}
          showMature={showMature}
          search={search}
          voices={props.voices}
          selectedVoiceId={props.selectedVoiceId}
          onSelectVoice={props.onSelectVoice}
          importing={importing}
          onImport={() => void importInto(null)}
        />
      );
    if (view.tab === 'mine') return <MineTab {...handlers} sounds={ownSounds} search={search} importing={importing} onImport={() => void importInto(null)} />;
    if (board)
      return (
        <BoardView
          board={board}
          name={boardName(board)}
          canDelete={boards.length >= 2}
          playing={playing}
          selectedVoiceId={props.selectedVoiceId}
          problems={problems}
          padImage={padImage}
          onRename={(name) => store.getState().renameBoard(board.id, name)}
          onPress={(pad) => {
            if (pad.voiceId) return props.onSelectVoice(pad.voiceId);
            void soundboard.playPad(pad).then((reply) => !reply.ok && setNotice(reply.code ?? 'error'));
          }}
          onEditPad={(index) => setDialog({ kind: 'pad', boardId: board.id, index })}
          onEmptySlot={() => setView(listView('library'))}
          onMove={(from, to) => store.getState().movePad(board.id, from, to)}
          onStopAll={() => void soundboard.stopAll()}
          onPublish={() => publishBoard(board)}
          onUnpublish={() => unpublishBoard(board)}
          onDelete={() => deleteBoard(board)}
        />
      );
    if (open?.kind === 'community')
      return (
        <CommunityBoardView
          boardId={open.id}
          catalog={catalogById}
          showMature={showMature}
          copyId={copyOf(open.id)}
          previewing={previewing}
          onPreview={previewItem}
          onCopy={copyBoard}
          onOpenCopy={(id) => setView(mineView(id))}
          onReport={(community) => report({ kind: 'board', id: community.id })}
        />
      );
    return (
      <BoardsList
        boards={boards}
        boardName={boardName}
        padImage={padImage}
        onOpen={(id) => setView(mineView(id))}
        onBoardMenu={boardMenu}
        onNewBoard={() => setDialog({ kind: 'create', item: null })}
        onOpenCommunity={(id) => setView(communityView(id))}
        onCommunityMenu={communityBoardMenu}
        initialScroll={memory.boardsScroll}
        onScroll={(top) => void (memory.boardsScroll = top)}
        scroller={scroller}
      />
    );
  })();

  const padDialog = dialog?.kind === 'pad' ? boards.find((entry) => entry.id === dialog.boardId)?.pads[dialog.index] : null;

  return (
    <div className="sb-screen" ref={scroller}>
      <header className="sb-header">
        <div className="sb-tabs" role="tablist" aria-label={t('nav.sounds')}>
          {(['boards', 'library', 'mine'] as Tab[]).map((tab) => (
            <button
              key={tab}
              type="button"
              role="tab"
              className="sb-tab"
              aria-selected={view.tab === tab}
              onClick={() => setView(listView(tab))}
            >
              {t(TAB_KEYS[tab])}
            </button>
          ))}
        </div>
        {view.tab !== 'boards' && (
          <input
            type="search"
            className="sb-search"
            placeholder={t('soundboard.searchSounds')}
            aria-label={t('soundboard.searchSounds')}
            value={search}
            onChange={(event) => {
              setSearch(event.currentTarget.value);
              scroller.current?.scrollTo?.({ top: 0 });
            }}
          />
        )}
      </header>
      {notice && (
        <div className="sb-notice" role="status">
          <span>{t(noticeKey(notice))}</span>
          <button type="button" className="sb-notice-close" aria-label={t('common.close')} onClick={() => setNotice(null)}>
            <span aria-hidden="true">×</span>
          </button>
        </div>
      )}
      {content}
      {addTo && (
        <AddToPopover
          anchor={addTo.anchor}
          boards={boards}
          item={addTo.item}
          boardName={boardName}
          onClose={() => setAddTo(null)}
          onChoose={(id) => {
            const item = addTo.item;
            setAddTo(null);
            if (id === NEW_BOARD) setDialog({ kind: 'create', item });
            else addItem(id, item);
          }}
        />
      )}
      {dialog?.kind === 'editor' &&
        (dialog.mode === 'add' ? (
          <SoundEditor
            mode="add"
            initialName={dialog.name}
            imported={dialog.imported}
            target={dialog.target}
            source={async () => ({ path: dialog.imported, trim: { start: null, end: null }, isSource: true })}
            preview={preview}
            onSave={onSave}
            onClose={(saved) => {
              if (!saved) actions.removeFile(dialog.imported);
              closeDialog();
            }}
          />
        ) : (
          <SoundEditor
            mode="edit"
            initialName={dialog.sound.name}
            sound={dialog.sound}
            error={dialog.error}
            source={editorSource(dialog.sound)}
            preview={preview}
            onSave={onSave}
            onClose={closeDialog}
          />
        ))}
      {dialog?.kind === 'pad' && padDialog && (
        <PadEditor
          pad={padDialog}
          problem={problems[padDialog.id] ?? null}
          shortcuts={props.shortcuts}
          onChange={(changes) => store.getState().updatePad(dialog.boardId, dialog.index, changes)}
          onRemove={() => {
            actions.removePad(dialog.boardId, dialog.index);
            closeDialog();
          }}
          onReplaceFile={() => {
            closeDialog();
            void importInto({ boardId: dialog.boardId, index: dialog.index, replaceFile: true });
          }}
          onClose={closeDialog}
        />
      )}
      {dialog?.kind === 'replace' && (
        <ReplaceDialog
          pads={boards.find((entry) => entry.id === dialog.boardId)?.pads ?? []}
          file={dialog.item.kind === 'file'}
          onChoose={(index) => void placeAt(dialog.boardId, index, dialog.item)}
          onClose={closeDialog}
        />
      )}
      {dialog?.kind === 'create' && <CreateBoardDialog onCreate={(name) => createBoard(name, dialog.item)} onClose={closeDialog} />}
      {dialog?.kind === 'confirm' && (
        <ConfirmDialog title={dialog.title} body={dialog.body} confirm={dialog.confirm} danger={dialog.danger} onConfirm={dialog.run} onClose={closeDialog} />
      )}
      {dialog?.kind === 'message' && <MessageDialog title={dialog.title} body={dialog.body} action={dialog.action} onClose={closeDialog} />}
      {dialog?.kind === 'publish' && (
        <PublishDialog
          title={dialog.title}
          hint={dialog.hint}
          consent={dialog.consent}
          requirements={dialog.requirements}
          onPublish={dialog.run}
          onClose={closeDialog}
        />
      )}
      {dialog?.kind === 'report' && <ReportDialog onSend={dialog.send} onClose={closeDialog} />}
      {dialog?.kind === 'mature' && (
        <MatureDialog
          onChoose={(show) => {
            store.getState().setShowMature(show);
            analytics.trackEvent('soundboard_mature_choice', { show });
            closeDialog();
          }}
        />
      )}
    </div>
  );
}
