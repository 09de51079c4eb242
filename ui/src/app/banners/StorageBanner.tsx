// The banner that says the settings store could not be written. Closing it hides it for that
// kind of failure until the kind changes, or the failure clears and comes back.
import { useEffect, useState } from 'react';
import type { StorageHealth } from '../../lib/bridge/store';
import { useTranslation } from '../../lib/locale/provider';
import { CloseIcon, WarningIcon } from '../icons';
import { useShellDeps } from '../shell-deps';

export function StorageBanner() {
  const t = useTranslation();
  const { bridge } = useShellDeps();
  const [health, setHealth] = useState<StorageHealth>(() => bridge.getStorageHealth());
  const [dismissed, setDismissed] = useState<StorageHealth>(null);

  // The store writer reports changes only.
  useEffect(
    () =>
      bridge.subscribeStorageHealth((next) => {
        setHealth(next);
        setDismissed(null);
      }),
    [bridge],
  );

  if (health === null || health === dismissed) return null;
  return (
    <div className="notice notice-error" role="alert">
      <span className="notice-icon">
        <WarningIcon />
      </span>
      <p className="notice-text notice-body">
        {t(health === 'disk_full' ? 'storage.diskFull' : 'storage.writeFailed')}
      </p>
      <button
        type="button"
        className="shell-icon-button"
        aria-label={t('common.close')}
        onClick={() => setDismissed(health)}
      >
        <CloseIcon size={16} />
      </button>
    </div>
  );
}
