// One of the user's boards: the header (inline rename, sharing badge, stop all, share, delete) and
// its 15 slots. Pads play on press, show their badges, shortcut and progress, open their editor
// from the menu button, and move by drag and drop or Alt and an arrow key.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { Chip } from '../../../components/chip/Chip';
import { NAME_CUT } from '../../../components/name-cut/name-cut';
import { VisuallyHidden } from '../../../components/visually-hidden/VisuallyHidden';
import type { ShortcutProblem } from '../../../lib/bridge/bridge';
import { useI18n } from '../../../lib/locale/provider';
import { displayAccelerator } from '../../../services/shortcuts/accelerator';
import { BOARD_NAME_LIMIT, PAD_COUNT, type Board, type Pad } from '../../../services/soundboard/model';
import type { Playing } from '../../../services/soundboard/playing';
import { moveTarget } from '../state/moves';
import { isBoardShared, isPublishable, STATUS_KEYS } from '../state/rules';
import { TileFace } from './SoundTile';

export interface BoardViewProps {
  board: Board;
  name: string;
  canDelete: boolean;
  playing: Playing;
  selectedVoiceId: string | null;
  problems: Readonly<Record<string, ShortcutProblem>>;
  padImage(pad: Pad): string | null;
  onRename(name: string | null): void;
  onPress(pad: Pad): void;
  onEditPad(index: number, anchor: HTMLElement): void;
  onEmptySlot(): void;
  onMove(from: number, to: number): void;
  onStopAll(): void;
  onPublish(): void;
  onUnpublish(): void;
  onDelete(): void;
}

export function BoardView(props: BoardViewProps) {
  const { board, playing, selectedVoiceId, problems } = props;
  const { t, direction } = useI18n();
  const entries = useStore(playing, (state) => state.entries);
  const startedAt = useStore(playing, (state) => state.startedAt);
  const [renaming, setRenaming] = useState(false);
  const [draft, setDraft] = useState(props.name);
  const [announce, setAnnounce] = useState('');
  const dragFrom = useRef<number | null>(null);
  const [dropAt, setDropAt] = useState<number | null>(null);
  const slots = useRef<(HTMLElement | null)[]>([]);
  const focusAfterMove = useRef<number | null>(null);

  useEffect(() => {
    if (focusAfterMove.current === null) return;
    slots.current[focusAfterMove.current]?.focus();
    focusAfterMove.current = null;
  });

  const move = (from: number, to: number) => {
    props.onMove(from, to);
    setAnnounce(t('soundboard.movedTo', { position: to + 1, total: PAD_COUNT }));
  };

  const onPadKey = (index: number) => (event: React.KeyboardEvent) => {
    if (!event.altKey) return;
    const to = moveTarget(index, event.key, direction === 'rtl');
    if (to === null) return;
    event.preventDefault();
    focusAfterMove.current = to;
    move(index, to);
  };

  const finishRename = () => {
    setRenaming(false);
    const trimmed = draft.trim();
    if (trimmed && trimmed !== props.name) props.onRename(trimmed);
  };

  const shared = isBoardShared(board);
  const status = board.community?.visibility ? STATUS_KEYS[board.community.visibility] : undefined;

  return (
    <section className="sb-board" aria-label={props.name}>
      <header className="sb-board-header">
        {renaming ? (
          <input
            className="sb-board-rename"
            aria-label={t('soundboard.renameBoard')}
            value={draft}
            maxLength={BOARD_NAME_LIMIT}
            // eslint-disable-next-line jsx-a11y/no-autofocus -- the field the user asked for
            autoFocus
            onChange={(event) => setDraft(event.currentTarget.value.slice(0, BOARD_NAME_LIMIT))}
            onBlur={finishRename}
            onKeyDown={(event) => {
              if (event.key === 'Enter') finishRename();
              if (event.key === 'Escape') setRenaming(false);
            }}
          />
        ) : (
          <button
            type="button"
            className={`sb-board-title ${NAME_CUT}`}
            dir="auto"
            title={t('soundboard.renameBoard')}
            onClick={() => {
              setDraft(props.name);
              setRenaming(true);
            }}
          >
            {props.name}
          </button>
        )}
        {status && <span className={`sb-badge sb-status-${board.community!.visibility}`}>{t(status)}</span>}
        <span className="sb-spacer" />
        <Chip aria-disabled={entries.length === 0} onClick={() => entries.length > 0 && props.onStopAll()}>
          {t('soundboard.stopAll')}
        </Chip>
        {isPublishable(board) && (
          <Chip onClick={shared ? props.onUnpublish : props.onPublish}>
            {t(shared ? 'community.unpublish' : 'community.publish')}
          </Chip>
        )}
        {props.canDelete && (
          <Chip tone="danger" onClick={props.onDelete}>
            {t('soundboard.deleteBoard')}
          </Chip>
        )}
      </header>
      <div className="sb-pads" role="grid" aria-label={props.name}>
        {board.pads.map((pad, index) => {
          const dropping = dropAt === index ? ' sb-pad-drop' : '';
          if (!pad) {
            return (
              <div key={`empty-${index}`} role="gridcell" className={`sb-pad-cell${dropping}`} {...dropHandlers(index)}>
                <button
                  type="button"
                  ref={(element) => void (slots.current[index] = element)}
                  className="sb-pad sb-pad-empty"
                  aria-label={t('soundboard.addFromLibrary')}
                  onClick={props.onEmptySlot}
                >
                  <span aria-hidden="true">+</span>
                </button>
              </div>
            );
          }
          const plays = entries.filter((entry) => entry.id === pad.id);
          const play = plays[plays.length - 1];
          const selected = pad.voiceId !== undefined && pad.voiceId === selectedVoiceId;
          const problem = problems[pad.id];
          return (
            // eslint-disable-next-line jsx-a11y/interactive-supports-focus -- a drop target; its buttons take keys
            <div
              key={pad.id}
              role="gridcell"
              className={`sb-pad-cell${dropping}`}
              draggable
              onDragStart={(event) => {
                dragFrom.current = index;
                event.dataTransfer.effectAllowed = 'move';
                event.dataTransfer.setData('text/plain', String(index));
              }}
              onDragEnd={() => {
                dragFrom.current = null;
                setDropAt(null);
              }}
              {...dropHandlers(index)}
            >
              <button
                type="button"
                ref={(element) => void (slots.current[index] = element)}
                className={`sb-pad${play ? ' sb-pad-playing' : ''}${selected ? ' sb-pad-selected' : ''}`}
                aria-label={t('soundboard.playPad', { name: pad.name })}
                aria-pressed={pad.voiceId ? selected : undefined}
                onClick={() => props.onPress(pad)}
                onKeyDown={onPadKey(index)}
              >
                <TileFace name={pad.name} image={props.padImage(pad)} />
                <span className={`sb-pad-name ${NAME_CUT}`} dir="auto">
                  {pad.name}
                </span>
                <span className="sb-pad-badges">
                  {pad.loop && <span className="sb-badge">{t('soundboard.loop')}</span>}
                  {pad.mic === 'duck' && <span className="sb-badge">{t('soundboard.micDuck')}</span>}
                  {pad.mic === 'replace' && <span className="sb-badge">{t('soundboard.micReplace')}</span>}
                </span>
                {pad.hotkey && (
                  <kbd className={problem ? 'sb-pad-hotkey sb-pad-hotkey-problem' : 'sb-pad-hotkey'}>
                    {displayAccelerator(pad.hotkey)}
                  </kbd>
                )}
                {play && pad.durationSeconds ? (
                  <span
                    className="sb-pad-progress"
                    style={{
                      animationDuration: `${pad.durationSeconds}s`,
                      animationDelay: `-${Math.max(0, (Date.now() - (startedAt[play.playId] ?? Date.now())) / 1000)}s`,
                      animationIterationCount: play.loop ? 'infinite' : 1,
                    }}
                  />
                ) : null}
              </button>
              <button
                type="button"
                className="sb-pad-menu"
                aria-label={t('soundboard.editPadLabel', { name: pad.name })}
                onClick={(event) => props.onEditPad(index, event.currentTarget)}
              >
                <span aria-hidden="true">⋯</span>
              </button>
            </div>
          );
        })}
      </div>
      <VisuallyHidden aria-live="polite">{announce}</VisuallyHidden>
    </section>
  );

  function dropHandlers(index: number) {
    return {
      onDragOver: (event: React.DragEvent) => {
        if (dragFrom.current === null) return;
        event.preventDefault();
        setDropAt(index);
      },
      onDragLeave: () => setDropAt((at) => (at === index ? null : at)),
      onDrop: (event: React.DragEvent) => {
        event.preventDefault();
        const from = dragFrom.current;
        dragFrom.current = null;
        setDropAt(null);
        if (from !== null && from !== index) move(from, index);
      },
    };
  }
}
