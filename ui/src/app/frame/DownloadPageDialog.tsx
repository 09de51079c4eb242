// No browser opened the download page: the dialog says so and offers its address to copy.
import { useState } from 'react';
import { Modal } from '../../components/modal/Modal';
import { DOWNLOAD_URL } from '../../config/site';
import { useTranslation } from '../../lib/locale/provider';

export interface DownloadPageDialogProps {
  clipboard: Pick<Clipboard, 'writeText'> | null;
  onClose(): void;
}

export function DownloadPageDialog({ clipboard, onClose }: DownloadPageDialogProps) {
  const t = useTranslation();
  const [copied, setCopied] = useState(false);
  const copy = () =>
    void (clipboard?.writeText(DOWNLOAD_URL) ?? Promise.reject(new Error('No clipboard'))).then(
      () => setCopied(true),
      () => setCopied(false),
    );
  return (
    <Modal title={t('app.updateAvailable')} onClose={onClose} closeLabel={t('common.close')}>
      <p className="modal-error" role="alert">
        {t('app.downloadNotOpened')}
      </p>
      <label className="modal-field">
        {t('app.downloadLink')}
        <input type="text" readOnly value={DOWNLOAD_URL} dir="ltr" onFocus={(event) => event.currentTarget.select()} />
      </label>
      <div className="modal-actions">
        <button type="button" className="modal-button" onClick={onClose}>
          {t('common.close')}
        </button>
        <button type="button" className="modal-button modal-button-primary" onClick={copy}>
          {t(copied ? 'common.copied' : 'app.copyDownloadLink')}
        </button>
      </div>
    </Modal>
  );
}
