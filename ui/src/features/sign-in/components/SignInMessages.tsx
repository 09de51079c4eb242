// The messages under the sign-in view's buttons: an error, or else why the last session ended;
// and a status line.
import { useTranslation } from '../../../lib/locale/provider';
import type { AccountValue } from '../../../services/identity/account';
import { sessionEndedKey } from '../../../services/identity/errors';
import type { Message } from '../hooks/useSignInMessages';

export interface SignInMessagesProps {
  error: Message | null;
  status: Message | null;
  account: Pick<AccountValue, 'signOutReason' | 'signOutDetail'>;
}

export function SignInMessages({ error, status, account }: SignInMessagesProps) {
  const t = useTranslation();
  const shown = (message: Message) => ('key' in message ? t(message.key) : message.text);
  return (
    <div aria-live="polite" className="sign-in-messages">
      {!error && account.signOutReason === 'session_ended' && (
        <p className="first-run-error" role="alert">
          {t(sessionEndedKey(account.signOutDetail))}
        </p>
      )}
      {error && (
        <p className="first-run-error" role="alert">
          {shown(error)}
        </p>
      )}
      {status && <p className="first-run-success">{shown(status)}</p>}
    </div>
  );
}
