// The sidebar: the logo (five quick presses save the logs to a file), the navigation with the
// create-voice button, the update card, links to our own pages outside the application and the
// account menu.
import { useRef, type ReactNode } from 'react';
import logoUrl from '../../assets/logo.svg';
import { COMMUNITY_URL, HELP_URL, MOBILE_APP_URL, AFFILIATE_URL } from '../../config/site';
import { shellActionFailed } from '../../lib/dropped-failures';
import { useTranslation } from '../../lib/locale/provider';
import type { TranslationKey } from '../../lib/locale/translate';
import type { Location } from '../../lib/router/router';
import type { AccountIdentity } from '../../services/dev-overrides/developers';
import {
  ChatIcon,
  ExternalIcon,
  GiftIcon,
  LibraryIcon,
  PhoneIcon,
  PlusIcon,
  SettingsIcon,
  SoundsIcon,
  HelpIcon,
} from '../icons';
import { useShellDeps } from '../shell-deps';
import { AccountMenu } from './AccountMenu';
import { UpdateCard } from './UpdateCard';

export const LOG_SAVE_PRESSES = 5;
export const LOG_SAVE_GAP_MS = 800;

const NAVIGATION: readonly { path: string; also?: string; label: TranslationKey; icon: ReactNode }[] = [
  { path: '/', also: '/voice-library', label: 'nav.voiceLibrary', icon: <LibraryIcon /> },
  { path: '/sounds', label: 'nav.sounds', icon: <SoundsIcon /> },
  { path: '/settings', label: 'nav.settings', icon: <SettingsIcon /> },
];

const LINKS: readonly { url: string; label: TranslationKey; icon: ReactNode }[] = [
  { url: HELP_URL, label: 'nav.helpCenter', icon: <HelpIcon /> },
  { url: MOBILE_APP_URL, label: 'nav.mobileApp', icon: <PhoneIcon /> },
  { url: COMMUNITY_URL, label: 'nav.discord', icon: <ChatIcon /> },
  { url: AFFILIATE_URL, label: 'nav.referEarn', icon: <GiftIcon /> },
];

export interface SidebarProps {
  location: Location;
  navigate(path: string): void;
  identity: AccountIdentity;
  onCreateVoice(button: HTMLButtonElement): void;
  onSignOut(): void;
}

// Counts presses that follow each other within the gap; answers true on the fifth.
export function pressCounter(now: () => number = Date.now): () => boolean {
  let count = 0;
  let last = Number.NEGATIVE_INFINITY;
  return () => {
    const at = now();
    count = at - last <= LOG_SAVE_GAP_MS ? count + 1 : 1;
    last = at;
    if (count < LOG_SAVE_PRESSES) return false;
    count = 0;
    return true;
  };
}

export function Sidebar({ location, navigate, identity, onCreateVoice, onSignOut }: SidebarProps) {
  const t = useTranslation();
  const { bridge } = useShellDeps();
  const press = useRef(pressCounter());
  const openExternal = (url: string) => void bridge.openExternalUrl({ url }).catch(shellActionFailed);

  return (
    <nav className="sidebar">
      <button
        type="button"
        className="sidebar-logo"
        onClick={() => {
          if (press.current()) void bridge.saveLogsToFile().catch(shellActionFailed);
        }}
      >
        <img src={logoUrl} alt="Quavora" />
      </button>
      <ul className="sidebar-nav">
        {NAVIGATION.map(({ path, also, label, icon }, index) => {
          const current = location.path === path || location.path === also;
          return [
            <li key={path}>
              <button
                type="button"
                className="sidebar-item"
                aria-current={current ? 'page' : undefined}
                onClick={() => navigate(path)}
              >
                {icon}
                <span>{t(label)}</span>
              </button>
            </li>,
            index === 0 && (
              <li key="create">
                <button type="button" className="sidebar-item" onClick={(event) => onCreateVoice(event.currentTarget)}>
                  <PlusIcon />
                  <span>{t('nav.createVoice')}</span>
                </button>
              </li>
            ),
          ];
        })}
      </ul>
      <div className="sidebar-foot">
        <UpdateCard />
        <ul className="sidebar-links">
          {LINKS.map(({ url, label, icon }) => (
            <li key={label}>
              <button type="button" className="sidebar-link" onClick={() => openExternal(url)}>
                {icon}
                <span>{t(label)}</span>
                <ExternalIcon size={13} />
              </button>
            </li>
          ))}
        </ul>
        <AccountMenu
          identity={identity}
          onAccountPlan={() => navigate('/settings#account-plan')}
          onHelpCenter={() => openExternal(HELP_URL)}
          onSignOut={onSignOut}
        />
      </div>
    </nav>
  );
}
