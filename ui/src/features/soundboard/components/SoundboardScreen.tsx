// The soundboard screen (route /sounds): the boards, the library, the user's own sounds and the
// community's boards; adding sounds to pads, the sound editor, the pad editor and sharing. The
// view it shows lives in `useSoundboardView`, what its menus and dialogs do in `useDialogFlows`.
import { useCallback, useContext, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { Chip, CHIP_ROW } from '../../../components/chip/Chip';
import { ModalFocusFallback } from '../../../components/modal/Modal';
import type { ElectronBridge } from '../../../lib/bridge/types';
import { useTranslation } from '../../../lib/locale/provider';
import type { Analytics } from '../../../services/analytics/client';
import type { VoiceEntry } from '../../../services/api/library';
import type { PageShortcutRegistry } from '../../../services/shortcuts/registry';
import { boardTitle, type Board, type Slot } from '../../../services/soundboard/model';
import type { Soundboard } from '../../../services/soundboard/soundboard';
import { itemKey, type BoardItem } from '../api/actions';
import { useDialogFlows } from '../hooks/useDialogFlows';
import { useSoundboardView } from '../hooks/useSoundboardView';
import { pageTrending, type TrendingEntry } from '../state/library';
import { noticeKey } from '../state/rules';
import { communityView, listView, mineView, pageViewMemory, type Tab, type ViewMemory } from '../state/view';
import { BoardsList, CommunityBoardView } from './BoardsTab';
import { BoardView } from './BoardView';
import { LibraryTab } from './LibraryTab';
import { MineTab } from './MineTab';
import { SoundboardDialogs } from './SoundboardDialogs';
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

const TAB_KEYS = {
  boards: 'soundboard.tabBoards',
  library: 'soundboard.tabLibrary',
  mine: 'soundboard.tabMine',
} as const;

// A notice above the content, with its actions. When it goes while it holds the focus, the focus
// goes where the screen's dialogs give it back.
function Notice({ text, onClose, children }: { text: string; onClose(): void; children?: ReactNode }) {
  const t = useTranslation();
  const box = useRef<HTMLDivElement>(null);
  const fallback = useContext(ModalFocusFallback);
  useLayoutEffect(() => {
    const element = box.current;
    return () => {
      if (element?.contains(document.activeElement)) fallback?.()?.focus();
    };
  }, [fallback]);
  return (
    <div ref={box} className={children ? 'sb-notice sb-notice-actions' : 'sb-notice'} role="status">
      <span>{text}</span>
      {children}
      <button type="button" className="sb-notice-close" aria-label={t('common.close')} onClick={onClose}>
        <span aria-hidden="true">×</span>
      </button>
    </div>
  );
}

export function SoundboardScreen(props: SoundboardScreenProps) {
  const t = useTranslation();
  const { soundboard, analytics } = props;
  const { store, catalog, preview, playing, hotkeyProblems } = soundboard;
  const memory = props.memory ?? pageViewMemory;
  const trending = props.trending ?? pageTrending;

  const boards = useStore(store, (state) => state.boards);
  const activeBoardId = useStore(store, (state) => state.activeBoardId);
  const ownSounds = useStore(store, (state) => state.ownSounds);
  const communitySounds = useStore(store, (state) => state.communitySounds);
  const showMature = useStore(store, (state) => state.showMature);
  const setAside = useStore(store, (state) => state.boardsSetAside);
  const catalogById = useStore(catalog, (state) => state.byId);
  const previewing = useStore(preview, (state) => state.previewing);
  const problems = useStore(hotkeyProblems, (state) => state);

  const [search, setSearch] = useState('');
  // A restore left boards that still do not read.
  const [stillUnread, setStillUnread] = useState(false);
  const restoring = useRef(false);
  const scroller = useRef<HTMLDivElement>(null);
  const tabs = useRef<HTMLDivElement>(null);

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

  const { view, open, board, setView } = useSoundboardView(soundboard, props.searchParams, memory);
  const flows = useDialogFlows({ soundboard, analytics, bridge: props.bridge, setView });
  const { notice, setNotice, importing } = flows;

  // After a dialog whose opener is gone (a deleted sound, a view left behind), the tab shown.
  const focusFallback = useCallback(
    () => tabs.current?.querySelector<HTMLElement>('[aria-selected="true"]') ?? null,
    [],
  );

  const boardName = useCallback((board: Board) => boardTitle(board, t), [t]);

  const restoreSetAside = async () => {
    if (restoring.current) return;
    restoring.current = true;
    setStillUnread((await flows.restoreSetAside()) > 0);
    restoring.current = false;
  };

  const padImage = (slot: Slot): string | null => {
    if (!slot) return null;
    if (slot.voiceId) return props.voices.find((voice) => voice.id === slot.voiceId)?.image ?? null;
    if (slot.catalogId) return catalogById[slot.catalogId]?.image ?? null;
    if (slot.ownSoundId)
      return (
        ownSounds.find((sound) => sound.id === slot.ownSoundId)?.image ??
        communitySounds[slot.ownSoundId]?.image ??
        null
      );
    return null;
  };

  const onSeen = (item: BoardItem) => {
    if (item.kind === 'library') soundboard.queueFile({ catalogId: item.sound.id });
    if (item.kind === 'community') soundboard.queueFile({ ownSoundId: item.sound.id, bytes: item.sound.bytes });
  };

  const handlers = {
    previewing,
    onSeen,
    onPreview: flows.previewItem,
    onMenu: flows.itemMenu,
    onAdd: flows.openAddTo,
    adding: flows.addTo ? itemKey(flows.addTo.item) : null,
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
          onImport={flows.importFile}
        />
      );
    if (view.tab === 'mine')
      return (
        <MineTab {...handlers} sounds={ownSounds} search={search} importing={importing} onImport={flows.importFile} />
      );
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
          onEditPad={(index) => flows.editPad(board.id, index)}
          onEmptySlot={() => setView(listView('library'))}
          onMove={(from, to) => store.getState().movePad(board.id, from, to)}
          onStopAll={() => void soundboard.stopAll()}
          onPublish={() => flows.publishBoard(board)}
          onUnpublish={() => flows.unpublishBoard(board)}
          onDelete={() => flows.deleteBoard(board)}
        />
      );
    if (open?.kind === 'community')
      return (
        <CommunityBoardView
          boardId={open.id}
          catalog={catalogById}
          showMature={showMature}
          copyId={flows.copyOf(open.id)}
          previewing={previewing}
          onPreview={flows.previewItem}
          onCopy={flows.copyBoard}
          onOpenCopy={(id) => setView(mineView(id))}
          onReport={(community) => flows.report({ kind: 'board', id: community.id })}
        />
      );
    return (
      <BoardsList
        boards={boards}
        boardName={boardName}
        padImage={padImage}
        onOpen={(id) => setView(mineView(id))}
        onBoardMenu={flows.boardMenu}
        onNewBoard={() => flows.newBoard()}
        onOpenCommunity={(id) => setView(communityView(id))}
        onCommunityMenu={flows.communityBoardMenu}
        initialScroll={memory.boardsScroll}
        onScroll={(top) => void (memory.boardsScroll = top)}
        scroller={scroller}
      />
    );
  })();

  return (
    <ModalFocusFallback.Provider value={focusFallback}>
      <div className="sb-screen" ref={scroller}>
        <header className="sb-header">
          <div ref={tabs} className={`${CHIP_ROW} sb-tabs`} role="tablist" aria-label={t('nav.sounds')}>
            {(['boards', 'library', 'mine'] as Tab[]).map((tab) => (
              <Chip key={tab} role="tab" aria-selected={view.tab === tab} onClick={() => setView(listView(tab))}>
                {t(TAB_KEYS[tab])}
              </Chip>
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
        {setAside > 0 && (
          <Notice
            text={t(stillUnread ? 'soundboard.setAsideUnread' : 'soundboard.boardsSetAside')}
            onClose={() => store.getState().dismissSetAside()}
          >
            <Chip small onClick={() => void restoreSetAside()}>
              {t('soundboard.restoreSetAside')}
            </Chip>
            <Chip small tone="danger" onClick={flows.deleteSetAside}>
              {t('soundboard.delete')}
            </Chip>
          </Notice>
        )}
        {notice && <Notice text={t(noticeKey(notice))} onClose={() => setNotice(null)} />}
        {content}
        <SoundboardDialogs soundboard={soundboard} flows={flows} shortcuts={props.shortcuts} boardName={boardName} />
      </div>
    </ModalFocusFallback.Provider>
  );
}
