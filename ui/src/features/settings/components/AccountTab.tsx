// The Account tab: who is signed in, signing out, and the affiliate programme.
import { useState } from 'react';
import { AFFILIATE_URL } from '../../../config/site';
import { shellActionFailed } from '../../../lib/dropped-failures';
import { useTranslation } from '../../../lib/locale/provider';
import { shownIdentity, type AccountIdentity } from '../../../services/dev-overrides/developers';
import type { SettingsServices } from '../services';

function Avatar({ identity }: { identity: AccountIdentity }) {
  const t = useTranslation();
  const [broken, setBroken] = useState(false);
  const name = identity.displayName?.trim() ?? '';
  if (identity.photoURL && !broken) {
    return (
      <img
        className="settings-avatar"
        src={identity.photoURL}
        referrerPolicy="no-referrer"
        alt={name ? t('settings.profileAltNamed', { name }) : t('settings.profileAlt')}
        onError={() => setBroken(true)}
      />
    );
  }
  const initial = [...name][0]?.toUpperCase();
  return (
    <span className="settings-avatar settings-avatar-initial" aria-hidden="true">
      {initial ?? (
        <svg viewBox="0 0 24 24" width="28" height="28">
          <circle cx="12" cy="8.5" r="4" fill="currentColor" />
          <path d="M4 20.5c0-4.2 3.6-7 8-7s8 2.8 8 7" fill="currentColor" />
        </svg>
      )}
    </span>
  );
}

export function AccountTab({
  services,
  account,
  presentationMode,
  signOut,
}: {
  services: SettingsServices;
  account: AccountIdentity | null;
  presentationMode: boolean;
  signOut(): unknown;
}) {
  const t = useTranslation();
  const identity = account && presentationMode ? shownIdentity(account) : account;

  return (
    <>
      <section className="settings-section" aria-labelledby="settings-account-title">
        <header className="settings-section-header">
          <h2 id="settings-account-title">{t('settings.accountTitle')}</h2>
          <button
            type="button"
            className="settings-button"
            // The account is cleared on the page first; the SDK's sign-out only forgets its local copy.
            onClick={() => void Promise.resolve(signOut()).catch(() => undefined)}
          >
            {t('nav.signOut')}
          </button>
        </header>
        {identity && (
          <div className="settings-card settings-profile">
            <Avatar identity={identity} />
            <div className="settings-row-text settings-selectable">
              <strong>{identity.displayName || t('nav.myAccount')}</strong>
              {identity.email && <span className="settings-muted">{identity.email}</span>}
            </div>
          </div>
        )}
      </section>
      <section className="settings-affiliate" aria-labelledby="settings-affiliate-title">
        <div className="settings-row-text">
          <h2 id="settings-affiliate-title">{t('settings.affiliateTitle')}</h2>
          <p className="settings-muted">{t('settings.affiliateBody')}</p>
        </div>
        <button
          type="button"
          className="settings-button settings-button-primary"
          onClick={() => void services.bridge.openExternalUrl({ url: AFFILIATE_URL }).catch(shellActionFailed)}
        >
          {t('settings.affiliateButton')}
        </button>
      </section>
    </>
  );
}
