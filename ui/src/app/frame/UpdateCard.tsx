// The sidebar's update card, shown once an update is downloaded and ready: pressing it installs
// the update (the application restarts); while that runs it says so and ignores presses. Where
// updates are not installed (Linux), a newer version found shows the card too, and pressing it
// opens the download page in the browser; when no browser opens it, a dialog offers its address.
import { createContext, useContext, useEffect, useState } from 'react';
import { DOWNLOAD_URL } from '../../config/site';
import type { AutoUpdateStatus } from '../../lib/bridge/updates';
import { useTranslation } from '../../lib/locale/provider';
import { DownloadIcon } from '../icons';
import { useShellDeps } from '../shell-deps';
import { DownloadPageDialog } from './DownloadPageDialog';

// The last update status of the page, followed from the application root.
export const UpdateStatusContext = createContext<AutoUpdateStatus | null>(null);

// Versions whose card was shown in this page.
const announced = new Set<string>();

export function UpdateCard({
  clipboard = typeof navigator === 'undefined' ? null : (navigator.clipboard ?? null),
}: {
  clipboard?: Pick<Clipboard, 'writeText'> | null;
}) {
  const t = useTranslation();
  const { bridge, analytics } = useShellDeps();
  const update = useContext(UpdateStatusContext);
  const version = update?.state === 'ready' ? update.version : null;
  const [installing, setInstalling] = useState<string | null>(null);
  // The card's press opened no browser; the update check's own failure comes as a status, whose
  // dialog shows until closed.
  const [pressFailed, setPressFailed] = useState(false);
  const [closedFor, setClosedFor] = useState<AutoUpdateStatus | null>(null);
  const askCopy = pressFailed || (update?.pageNotOpened === true && closedFor !== update);

  useEffect(() => {
    if (version === null || announced.has(version)) return;
    announced.add(version);
    analytics.trackEvent('update_banner_shown', { version });
  }, [version, analytics]);

  const openPage = () =>
    void bridge.openExternalUrl({ url: DOWNLOAD_URL }).then(
      ({ ok }) => setPressFailed(!ok),
      () => setPressFailed(true),
    );
  const closeCopy = () => {
    setPressFailed(false);
    setClosedFor(update);
  };
  const copyDialog = askCopy && <DownloadPageDialog clipboard={clipboard} onClose={closeCopy} />;

  if (update?.state === 'available') {
    return (
      <>
        <button type="button" className="update-card" onClick={openPage}>
          <span className="update-card-icon">
            <DownloadIcon />
          </span>
          <span className="update-card-text">
            <span className="update-card-title">{t('app.updateAvailable')}</span>
            <span className="update-card-version">{t('app.updateVersion', { version: update.version })}</span>
          </span>
        </button>
        {copyDialog}
      </>
    );
  }
  if (version === null) return copyDialog || null;
  const busy = installing === version;
  const install = () => {
    if (busy) return;
    analytics.trackEvent('update_applied', { version });
    setInstalling(version);
    bridge.installUpdate().catch(() => setInstalling(null));
  };

  return (
    <button type="button" className="update-card" aria-busy={busy} onClick={install}>
      <span className="update-card-icon">
        {busy ? <span className="shell-spinner" aria-hidden="true" /> : <DownloadIcon />}
      </span>
      <span className="update-card-text">
        <span className="update-card-title">{busy ? t('common.preparing') : t('app.updateReady')}</span>
        <span className="update-card-version">{t('app.updateVersion', { version })}</span>
      </span>
    </button>
  );
}
