// While a browser sign-in runs: what it waits for, its address to copy once the backend reports
// it (an alert when the browser did not open), and the button that cancels it.
import type { DesktopSignInLink } from '../../../lib/bridge/replies';
import { useTranslation } from '../../../lib/locale/provider';

export interface BrowserSignInProps {
  link: DesktopSignInLink | null;
  copied: boolean;
  onCopy(url: string): void;
  onCancel(): void;
}

export function BrowserSignIn({ link, copied, onCopy, onCancel }: BrowserSignInProps) {
  const t = useTranslation();
  return (
    <div className="sign-in-browser" aria-live="polite">
      {link ? (
        <>
          <p
            className={link.browserOpened ? 'sign-in-browser-text' : 'first-run-error'}
            role={link.browserOpened ? undefined : 'alert'}
          >
            {t(link.browserOpened ? 'auth.browserWaiting' : 'auth.browserNotOpened')}
          </p>
          <input
            className="sign-in-browser-link"
            type="text"
            readOnly
            value={link.url}
            aria-label={t('auth.signInLink')}
            dir="ltr"
            onFocus={(event) => event.currentTarget.select()}
          />
        </>
      ) : (
        <p className="sign-in-browser-text">{t('auth.browserWaiting')}</p>
      )}
      <div className="sign-in-browser-actions">
        {link && (
          <button type="button" className="sign-in-link" onClick={() => onCopy(link.url)}>
            {t(copied ? 'common.copied' : 'auth.copyLink')}
          </button>
        )}
        <button type="button" className="sign-in-link" onClick={onCancel}>
          {t('common.cancel')}
        </button>
      </div>
    </div>
  );
}
