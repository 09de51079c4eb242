// The sound editor: the waveform of the file with the part to keep (handles, drags, arrow keys),
// a preview of that part, the name and the picture; saving uploads a new own sound ("add") or
// changes one ("edit").
import { useEffect, useRef, useState } from 'react';
import { Modal } from '../../../components/modal/Modal';
import { useLocale, useTranslation } from '../../../lib/locale/provider';
import { waveform } from '../../../services/soundboard/engine';
import type { LocalOwnSound } from '../../../services/soundboard/model';
import type { Preview } from '../../../services/soundboard/preview';
import { OWN_NAME_LIMIT, type EditorSave, type SaveResult } from '../api/actions';
import { readPicture } from '../state/picture';
import {
  barHeights,
  drawn,
  formatTime,
  initialRange,
  keyMoved,
  moved,
  savedTrim,
  WAVEFORM_POINTS,
  withEnd,
  withStart,
  type Handle,
  type Range,
} from '../state/range';
import { editorErrorKey, noticeKey } from '../state/rules';
import { TileFace } from './SoundTile';

export interface EditorSource {
  path: string;
  trim: { start: number | null; end: number | null };
  // The file the sound was uploaded from (its trim is remembered after a change).
  isSource: boolean;
}

export interface SoundEditorProps {
  mode: 'add' | 'edit';
  initialName: string;
  sound?: LocalOwnSound;
  // The file to show; a failure code when it could not be found. Read once, when the editor opens:
  // a new function from a parent's later render leaves the waveform and the chosen part as they are.
  source: () => Promise<EditorSource | { error: string }>;
  imported?: string;
  target?: EditorSave['target'];
  preview: Pick<Preview, 'toggle' | 'stop' | 'getState' | 'subscribe'>;
  // A failure code to show from the start.
  error?: string;
  onSave(save: EditorSave): Promise<SaveResult>;
  // `saved`: the sound was uploaded or changed.
  onClose(saved: boolean): void;
}

const PREVIEW_KEY = 'sound-editor';

interface Loaded {
  source: EditorSource;
  duration: number;
  heights: number[];
}

export function SoundEditor({
  mode,
  initialName,
  sound,
  source,
  imported,
  target,
  preview,
  error,
  onSave,
  onClose,
}: SoundEditorProps) {
  const t = useTranslation();
  const locale = useLocale();
  const [name, setName] = useState(initialName.slice(0, OWN_NAME_LIMIT));
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [failure, setFailure] = useState<string | null>(error ?? null);
  const [saveFailure, setSaveFailure] = useState(error !== undefined);
  const [range, setRange] = useState<Range>({ start: 0, end: 0 });
  const [picture, setPicture] = useState<string | null | undefined>(undefined);
  const [pictureError, setPictureError] = useState(false);
  const [busy, setBusy] = useState(false);
  const [playing, setPlaying] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const opening = useRef(source);

  useEffect(() => {
    let live = true;
    void (async () => {
      const found = await opening.current();
      if (!live) return;
      if ('error' in found) return setFailure(found.error);
      const reply = await waveform(found.path, WAVEFORM_POINTS);
      if (!live) return;
      const duration = reply['durationSeconds'];
      if (!reply.ok || typeof duration !== 'number' || !(duration > 0)) return setFailure(reply.code ?? 'error');
      const peaks = Array.isArray(reply['peaks'])
        ? reply['peaks'].filter((peak): peak is number => typeof peak === 'number')
        : [];
      setLoaded({ source: found, duration, heights: barHeights(peaks) });
      setRange(initialRange(duration, found.trim));
    })();
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const sync = () => setPlaying(preview.getState().previewing === PREVIEW_KEY);
    const stop = preview.subscribe(sync);
    return () => {
      stop();
      if (preview.getState().previewing === PREVIEW_KEY) preview.stop();
    };
  }, [preview]);

  const duration = loaded?.duration ?? 0;
  const shownPicture = picture === undefined ? (sound?.image ?? null) : picture;

  const secondsAt = (clientX: number) => {
    const box = area.current?.getBoundingClientRect();
    if (!box || box.width === 0) return 0;
    return ((Math.min(box.right, Math.max(box.left, clientX)) - box.left) / box.width) * duration;
  };

  const onPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    if (!loaded || busy || event.button !== 0) return;
    const handle = (event.target as HTMLElement).dataset['handle'] as Handle | undefined;
    const from = secondsAt(event.clientX);
    const startRange = range;
    const inside = from > range.start && from < range.end;
    event.preventDefault();
    if (handle) (event.target as HTMLElement).focus();
    const onMove = (move: PointerEvent) => {
      const at = secondsAt(move.clientX);
      if (handle === 'start') setRange(withStart(startRange, at, duration));
      else if (handle === 'end') setRange(withEnd(startRange, at, duration));
      else if (inside) setRange(moved(startRange, at - from, duration));
      else setRange(drawn(from, at, duration));
    };
    const onUp = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
  };

  const onHandleKey = (handle: Handle) => (event: React.KeyboardEvent) => {
    const next = keyMoved(range, handle, event.key, event.shiftKey, duration);
    if (!next) return;
    event.preventDefault();
    setRange(next);
  };

  const playPart = () => {
    if (!loaded) return;
    void preview.toggle({ key: PREVIEW_KEY, file: async () => loaded.source.path, start: range.start, end: range.end });
  };

  const choosePicture = async (file: File | undefined) => {
    if (!file) return;
    try {
      setPicture(await readPicture(file));
      setPictureError(false);
    } catch {
      setPictureError(true);
    }
  };

  const save = async () => {
    if (!loaded || busy || !name.trim()) return;
    setBusy(true);
    setFailure(null);
    setSaveFailure(false);
    preview.stop();
    const trim = savedTrim(range, duration);
    const request: EditorSave = { mode, name: name.trim(), picture, trim: { start: trim.start, end: trim.end } };
    if (mode === 'add') {
      request.imported = imported;
      request.target = target ?? null;
    } else {
      request.sound = sound;
      request.source = loaded.source;
    }
    const result = await onSave(request);
    setBusy(false);
    if (result.ok) onClose(true);
    else {
      setFailure(result.code);
      setSaveFailure(true);
    }
  };

  const close = () => {
    if (!busy) onClose(false);
  };

  const percent = (seconds: number) => (duration > 0 ? (seconds / duration) * 100 : 0);
  const failureText = failure && (saveFailure ? t(editorErrorKey(failure)) : t(noticeKey(failure)));

  return (
    <Modal
      title={t(mode === 'add' ? 'soundboard.addSoundTitle' : 'soundboard.editSoundTitle')}
      onClose={close}
      closeLabel={t('common.close')}
      className="sb-editor"
    >
      <p className="modal-text">{t('soundboard.editorHint')}</p>
      <div className="sb-wave-block" dir="ltr">
        <div
          ref={area}
          className="sb-wave"
          role="group"
          aria-label={t('soundboard.trimArea')}
          onPointerDown={onPointerDown}
          data-testid="sound-editor-wave"
        >
          {loaded?.heights.map((height, index) => {
            const at = ((index + 0.5) / loaded.heights.length) * duration;
            return (
              <span
                key={index}
                className={at >= range.start && at <= range.end ? 'sb-bar sb-bar-in' : 'sb-bar'}
                style={{ blockSize: `${height}%` }}
              />
            );
          })}
          {loaded && (
            <>
              <div
                className="sb-wave-part"
                style={{
                  insetInlineStart: `${percent(range.start)}%`,
                  inlineSize: `${percent(range.end - range.start)}%`,
                }}
              />
              {(['start', 'end'] as const).map((handle) => (
                <div
                  key={handle}
                  className="sb-wave-handle"
                  data-handle={handle}
                  role="slider"
                  tabIndex={busy ? -1 : 0}
                  aria-label={t(handle === 'start' ? 'soundboard.trimStart' : 'soundboard.trimEnd')}
                  aria-valuemin={0}
                  aria-valuemax={Math.round(duration * 10) / 10}
                  aria-valuenow={Math.round(range[handle] * 10) / 10}
                  aria-valuetext={formatTime(locale, range[handle])}
                  style={{ insetInlineStart: `${percent(range[handle])}%` }}
                  onKeyDown={onHandleKey(handle)}
                />
              ))}
            </>
          )}
        </div>
        {loaded && (
          <div className="sb-wave-times">
            <span>
              {t('soundboard.trimStart')} {formatTime(locale, range.start)}
            </span>
            <span>
              {t('soundboard.partLength')} {formatTime(locale, range.end - range.start)}
            </span>
            <span>
              {t('soundboard.trimEnd')} {formatTime(locale, range.end)}
            </span>
          </div>
        )}
      </div>
      <div className="sb-editor-row">
        <button type="button" className="modal-button" disabled={!loaded || busy} onClick={playPart}>
          {t(playing ? 'soundboard.stopPart' : 'soundboard.playPart')}
        </button>
      </div>
      <label className="modal-field">
        {t('soundboard.name')}
        <input
          value={name}
          maxLength={OWN_NAME_LIMIT}
          disabled={busy}
          onChange={(event) => setName(event.currentTarget.value.slice(0, OWN_NAME_LIMIT))}
        />
      </label>
      <div className="sb-editor-picture">
        <TileFace name={name || initialName} image={shownPicture} />
        <button type="button" className="modal-button" disabled={busy} onClick={() => fileInput.current?.click()}>
          {t(shownPicture ? 'soundboard.changePicture' : 'soundboard.addPicture')}
        </button>
        {shownPicture && (
          <button type="button" className="modal-button" disabled={busy} onClick={() => setPicture(null)}>
            {t('soundboard.removePicture')}
          </button>
        )}
        <input
          ref={fileInput}
          type="file"
          hidden
          accept="image/png,image/jpeg,image/webp,image/gif"
          data-testid="sound-editor-picture"
          onChange={(event) => {
            void choosePicture(event.currentTarget.files?.[0]);
            event.currentTarget.value = '';
          }}
        />
      </div>
      {pictureError && (
        <p className="modal-error" role="alert">
          {t('soundboard.pictureInvalid')}
        </p>
      )}
      {failureText && (
        <p className="modal-error" role="alert">
          {failureText}
        </p>
      )}
      <div className="modal-actions">
        <button type="button" className="modal-button" disabled={busy} onClick={close}>
          {t('common.cancel')}
        </button>
        <button
          type="button"
          className="modal-button modal-button-primary"
          disabled={!loaded || busy || !name.trim()}
          onClick={() => void save()}
        >
          {busy ? t('common.preparing') : t('soundboard.save')}
        </button>
      </div>
    </Modal>
  );
}
