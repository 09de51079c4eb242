// The account provider around the application and the hook the screens read it with.
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { useI18n } from '../../lib/locale/provider';
import { failureReporter } from '../../lib/reporting/failure-reporter';
import { analytics } from '../analytics/analytics';
import { pageAccountStore } from '../api/account-store';
import { configureApi } from '../api/http';
import { registerUser } from '../api/user';
import { fetchVoiceLibrary } from '../api/voices';
import { createAccount, type Account, type AccountValue } from './account';
import { IDENTITY_CONFIG } from './config';
import { pageIdentitySdk } from './sdk';

function createPageAccount(): Account {
  const bridge = window.electron;
  if (!bridge) throw new Error('The page bridge is not installed yet.');
  const account = createAccount({
    config: IDENTITY_CONFIG,
    sdk: pageIdentitySdk,
    bridge,
    accountStore: pageAccountStore(),
    analytics,
    reporter: failureReporter,
    registerUser,
    fetchVoiceLibrary,
  });
  configureApi({ onRefused: () => void account.sessionRefused() });
  return account;
}

const AccountContext = createContext<Account | null>(null);

// `account` replaces the page's own (tests).
export function AccountProvider({ children, account }: { children?: ReactNode; account?: Account }) {
  const { locale } = useI18n();
  const [value] = useState(() => account ?? createPageAccount());
  useEffect(() => value.setLocale(locale), [value, locale]);
  useEffect(() => value.start(), [value]);
  return <AccountContext.Provider value={value}>{children}</AccountContext.Provider>;
}

function useAccountStore() {
  const account = useContext(AccountContext);
  if (!account) throw new Error('useAccount must be used inside AccountProvider.');
  return account.store;
}

export function useAccount(): AccountValue;
export function useAccount<T>(select: (value: AccountValue) => T): T;
export function useAccount<T>(select?: (value: AccountValue) => T): T | AccountValue {
  return useStore(useAccountStore(), select ?? ((value: AccountValue) => value as T | AccountValue));
}
