// The field that records a keyboard shortcut: shows the accelerator, "Set shortcut" when there
// is none and "Press keys…" while recording. While it records, the page's shortcuts are
// suspended and every key press belongs to the field.
import { useEffect, useRef, useState } from 'react';
import type { ShortcutProblem } from '../../lib/bridge/bridge';
import { useTranslation } from '../../lib/locale/provider';
import type { TranslationKey } from '../../lib/locale/translate';
import { currentPlatform, type Platform } from '../../lib/platform/platform';
import { acceleratorFromKey, displayAccelerator } from '../../services/shortcuts/accelerator';
import type { PageShortcutRegistry } from '../../services/shortcuts/registry';
import './shortcut-field.css';

export interface ShortcutFieldProps {
  label: string;
  value: string | null;
  problem?: ShortcutProblem | null;
  onChange(accelerator: string | null): void;
  registry: Pick<PageShortcutRegistry, 'suspend' | 'requestOnce'>;
  platform?: Platform;
}

const PROBLEM_TEXT: Record<ShortcutProblem, TranslationKey> = {
  taken: 'soundboard.hotkeyTaken',
  in_use: 'soundboard.hotkeyInUse',
};

export function ShortcutField({
  label,
  value,
  problem,
  onChange,
  registry,
  platform = currentPlatform(),
}: ShortcutFieldProps) {
  const t = useTranslation();
  const [recording, setRecording] = useState(false);
  const resume = useRef<(() => void) | null>(null);
  const change = useRef(onChange);
  change.current = onChange;

  const stop = () => {
    resume.current?.();
    resume.current = null;
    setRecording(false);
  };

  useEffect(() => {
    if (!recording) return;
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (event.code === 'Escape' && !event.ctrlKey && !event.altKey && !event.metaKey) {
        stop();
        return;
      }
      const accelerator = acceleratorFromKey(event);
      if (!accelerator) return;
      stop();
      change.current(accelerator);
      void registry.requestOnce();
    };
    // The window losing focus (closed to the tray, say) ends the recording like the field's own.
    const onWindowBlur = () => stop();
    window.addEventListener('keydown', onKey, { capture: true });
    window.addEventListener('blur', onWindowBlur);
    return () => {
      window.removeEventListener('keydown', onKey, { capture: true });
      window.removeEventListener('blur', onWindowBlur);
    };
  }, [recording, registry]);

  // Leaving the screen while recording resumes the shortcuts too.
  useEffect(() => () => resume.current?.(), []);

  const start = () => {
    if (recording) return;
    resume.current = registry.suspend();
    setRecording(true);
  };

  const shown = recording
    ? t('soundboard.pressKeys')
    : value
      ? displayAccelerator(value, platform)
      : t('soundboard.setHotkey');
  return (
    <div className="shortcut-field">
      <span className="shortcut-field-label">{label}</span>
      <div className="shortcut-field-controls">
        <button
          type="button"
          className={`shortcut-field-keys${recording ? ' shortcut-field-recording' : ''}${value ? '' : ' shortcut-field-empty'}${problem ? ' shortcut-field-problem' : ''}`}
          aria-label={`${label}: ${shown}`}
          aria-pressed={recording}
          onClick={start}
          onBlur={() => recording && stop()}
        >
          <bdi dir="ltr">{shown}</bdi>
        </button>
        {value && !recording && (
          <button
            type="button"
            className="shortcut-field-clear"
            aria-label={t('soundboard.clearHotkey')}
            title={t('soundboard.clearHotkey')}
            onClick={() => onChange(null)}
          >
            <span aria-hidden="true">×</span>
          </button>
        )}
      </div>
      {problem && (
        <p className="shortcut-field-message" role="alert">
          {t(PROBLEM_TEXT[problem])}
        </p>
      )}
    </div>
  );
}
