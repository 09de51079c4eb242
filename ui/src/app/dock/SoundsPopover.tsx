// The dock's soundboard: the active board's 15 pads, a switcher between boards, "Stop all",
// "Open board", and a notice when a sound could not play. A voice pad selects its voice; other
// pads play into the voice changer's output.
import { useEffect, useId, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { NAME_CUT, NAME_CUT_TWO } from '../../components/name-cut/name-cut';
import { boardQuery } from '../../features/soundboard/state/view';
import { useTranslation } from '../../lib/locale/provider';
import type { TranslationKey } from '../../lib/locale/translate';
import type { RunControl } from '../../services/run-control/run-control';
import { failureCode } from '../../services/soundboard/engine';
import { boardTitle, isVoicePad, type Board, type Pad } from '../../services/soundboard/model';
import type { Soundboard } from '../../services/soundboard/soundboard';
import { activeBoard } from '../../services/soundboard/store';
import { ChevronIcon, LoopIcon } from '../icons';
import { useKeptAboveNotices } from './above-notices';

// The playback notice per failure code; other failures show nothing.
const NOTICES: Readonly<Record<string, TranslationKey>> = {
  not_running: 'soundboard.noOutput',
  engine_not_running: 'soundboard.noOutput',
  output_failed: 'soundboard.outputFailed',
  engine_outdated: 'soundboard.engineOutdated',
};

export interface SoundsPopoverProps {
  soundboard: Soundboard;
  runControl: RunControl;
  navigate(path: string): void;
  close(): void;
}

export const boardPath = (board: Pick<Board, 'id'>) => `/sounds?${boardQuery(board.id)}`;

function PadButton({ pad, pressed, onPress }: { pad: Pad; pressed: boolean; onPress(): void }) {
  const t = useTranslation();
  return (
    <button
      type="button"
      className="sounds-pad"
      data-voice={isVoicePad(pad) || undefined}
      aria-pressed={pressed}
      title={isVoicePad(pad) ? t('soundboard.voicePadHint') : pad.name}
      onClick={onPress}
    >
      <span className={`sounds-pad-name ${NAME_CUT_TWO}`} dir="auto">
        {pad.name}
      </span>
      {pad.loop && (
        <span className="sounds-pad-loop" aria-hidden="true">
          <LoopIcon size={11} />
        </span>
      )}
    </button>
  );
}

export function SoundsPopover({ soundboard, runControl, navigate, close }: SoundsPopoverProps) {
  const t = useTranslation();
  const titleId = useId();
  const { store, playing } = soundboard;
  const board = useStore(store, activeBoard);
  const boards = useStore(store, (state) => state.boards);
  const playingIds = useStore(playing, (state) => state.entries.map((entry) => entry.id).join('\n'));
  const selectedVoiceId = useStore(runControl, (state) => state.selectedVoiceId);
  const [notice, setNotice] = useState<TranslationKey | null>(null);
  const [switching, setSwitching] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const switcher = useRef<HTMLButtonElement>(null);

  useKeptAboveNotices(box);

  // Opening moves the focus to the first pad, else to the first button.
  useEffect(() => {
    store.getState().setDockHintSeen();
    const first =
      box.current?.querySelector<HTMLElement>('.sounds-pad') ??
      box.current?.querySelector<HTMLElement>('button:not([aria-disabled="true"])');
    first?.focus();
  }, [store]);

  const boardName = (shown: Board) => boardTitle(shown, t);
  const soundCount = (shown: Board) =>
    t('soundboard.soundCount', { count: shown.pads.filter((pad) => pad !== null).length });
  const playingNow = new Set(playingIds === '' ? [] : playingIds.split('\n'));

  // The chosen board shows; the focus goes back to the switcher that listed it.
  const choose = (shown: Board) => {
    store.getState().setActiveBoard(shown.id);
    setSwitching(false);
    switcher.current?.focus();
  };

  async function press(pad: Pad): Promise<void> {
    if (pad.voiceId) {
      await runControl.getState().onSelectVoice(pad.voiceId);
      return;
    }
    const reply = await soundboard.playPad(pad);
    setNotice(reply.ok ? null : (NOTICES[failureCode(reply)] ?? null));
  }

  return (
    <div ref={box} className="dock-popover sounds-popover" role="dialog" aria-labelledby={titleId}>
      <header className="sounds-header">
        {boards.length >= 2 ? (
          <button
            ref={switcher}
            type="button"
            className="sounds-board-switch"
            aria-expanded={switching}
            aria-haspopup="listbox"
            onClick={() => setSwitching(!switching)}
          >
            <span id={titleId} className={`sounds-board-name ${NAME_CUT_TWO}`} dir="auto">
              {boardName(board)}
            </span>
            <ChevronIcon size={14} />
          </button>
        ) : (
          <h2 id={titleId} className={`sounds-board-name ${NAME_CUT_TWO}`} dir="auto">
            {boardName(board)}
          </h2>
        )}
        <div className="sounds-header-actions">
          <button
            type="button"
            className="shell-button shell-button-small"
            aria-disabled={playingNow.size === 0}
            // The playing set is read again after the request; a failure leaves the button to press again.
            onClick={() => playingNow.size > 0 && void soundboard.stopAll().catch(() => undefined)}
          >
            {t('soundboard.stopAll')}
          </button>
          <button
            type="button"
            className="shell-button shell-button-small"
            onClick={() => {
              close();
              navigate(boardPath(board));
            }}
          >
            {t('soundboard.openBoard')}
          </button>
        </div>
      </header>
      {switching && (
        <ul className="sounds-boards" role="listbox" aria-labelledby={titleId}>
          {boards.map((shown) => (
            <li
              key={shown.id}
              role="option"
              tabIndex={0}
              aria-selected={shown.id === board.id}
              className="sounds-board-row"
              onClick={() => choose(shown)}
              onKeyDown={(event) => {
                if (event.key !== 'Enter' && event.key !== ' ') return;
                event.preventDefault();
                choose(shown);
              }}
            >
              <span className={`sounds-board-row-name ${NAME_CUT}`} dir="auto">
                {boardName(shown)}
              </span>
              <span className="sounds-board-row-count">{soundCount(shown)}</span>
            </li>
          ))}
        </ul>
      )}
      {notice && (
        <p className="sounds-notice" role="status">
          {t(notice)}
        </p>
      )}
      <div className="sounds-grid">
        {board.pads.map((pad, index) =>
          pad ? (
            <PadButton
              key={pad.id}
              pad={pad}
              pressed={pad.voiceId ? pad.voiceId === selectedVoiceId : playingNow.has(pad.id)}
              onPress={() => void press(pad)}
            />
          ) : (
            <span key={`empty-${index}`} className="sounds-pad-empty" aria-hidden="true" />
          ),
        )}
      </div>
    </div>
  );
}
