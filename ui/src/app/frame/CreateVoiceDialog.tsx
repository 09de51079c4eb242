// The custom-voice creation dialog's place: its title and a way out, until the custom-voice
// screens fill it.
import { useEffect, useId, useRef } from 'react';
import { useTranslation } from '../../lib/locale/provider';
import { CloseIcon } from '../icons';

export function CreateVoiceDialog({ onClose }: { onClose(): void }) {
  const t = useTranslation();
  const id = useId();
  const closeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => closeButton.current?.focus(), []);
  return (
    <div className="shell-backdrop" onPointerDown={(event) => event.target === event.currentTarget && onClose()}>
      <div
        className="shell-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${id}-title`}
        aria-describedby={`${id}-body`}
        onKeyDown={(event) => event.key === 'Escape' && onClose()}
      >
        <header className="shell-dialog-header">
          <h2 id={`${id}-title`}>{t('customVoice.createTitle')}</h2>
          <button ref={closeButton} type="button" className="shell-icon-button" aria-label={t('common.close')} onClick={onClose}>
            <CloseIcon size={16} />
          </button>
        </header>
        <p id={`${id}-body`} className="shell-muted">
          {t('customVoice.createHint')}
        </p>
      </div>
    </div>
  );
}
