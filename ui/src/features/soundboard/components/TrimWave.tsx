// The sound editor's waveform with the part to keep: its bars, the part, the two handles (dragged,
// or moved with the arrow keys) and the part's times. A press inside the part drags it; elsewhere
// it draws a new part from there.
import { useRef } from 'react';
import { useLocale, useTranslation } from '../../../lib/locale/provider';
import type { LoadedFile } from '../hooks/useEditorFile';
import { drawn, formatTime, keyMoved, moved, withEnd, withStart, type Handle, type Range } from '../state/range';

export interface TrimWaveProps {
  loaded: LoadedFile | null;
  range: Range;
  // While saving, the part stays as it is.
  busy: boolean;
  onRange(range: Range): void;
}

// The waveform's press handler. A press with the primary button on a handle moves that end,
// inside the part moves the part, elsewhere draws a new part; the pointer's moves follow until
// it is released.
function trimByPointer(
  area: React.RefObject<HTMLDivElement | null>,
  { loaded, range, busy, onRange: setRange }: TrimWaveProps,
) {
  const duration = loaded?.duration ?? 0;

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

  return onPointerDown;
}

export function TrimWave(props: TrimWaveProps) {
  const { loaded, range, busy, onRange: setRange } = props;
  const t = useTranslation();
  const locale = useLocale();
  const area = useRef<HTMLDivElement>(null);
  const duration = loaded?.duration ?? 0;
  const onPointerDown = trimByPointer(area, props);

  const onHandleKey = (handle: Handle) => (event: React.KeyboardEvent) => {
    const next = keyMoved(range, handle, event.key, event.shiftKey, duration);
    if (!next) return;
    event.preventDefault();
    setRange(next);
  };

  const percent = (seconds: number) => (duration > 0 ? (seconds / duration) * 100 : 0);

  return (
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
  );
}
