// The account button at the foot of the sidebar and its menu: the account and plan, the help
// centre and signing out. The menu opens above its button and stays 8 px inside the window.
import { useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useTranslation } from '../../lib/locale/provider';
import type { TranslationKey } from '../../lib/locale/translate';
import type { AccountIdentity } from '../../services/dev-overrides/developers';
import { CardIcon, HelpIcon, PersonIcon, SignOutIcon } from '../icons';
import { ACCOUNT_MENU_CLOSE_MS, usePopover } from '../popover';
import { menuItems, moveFocus } from '../dock/menu-keys';

export const WINDOW_MARGIN = 8;

// How far a box must move along one axis to lie `margin` inside [0, size].
export function shiftInside(start: number, end: number, size: number, margin = WINDOW_MARGIN): number {
  if (start < margin) return margin - start;
  if (end > size - margin) return Math.max(margin - start, size - margin - end);
  return 0;
}

function Avatar({ photoURL }: { photoURL: string | null }) {
  const [broken, setBroken] = useState(false);
  if (photoURL && !broken) {
    return (
      <img
        className="account-avatar"
        src={photoURL}
        alt=""
        referrerPolicy="no-referrer"
        onError={() => setBroken(true)}
      />
    );
  }
  return (
    <span className="account-avatar account-avatar-icon" aria-hidden="true">
      <PersonIcon size={18} />
    </span>
  );
}

export interface AccountMenuProps {
  identity: AccountIdentity;
  onAccountPlan(): void;
  onHelpCenter(): void;
  onSignOut(): void;
}

export function AccountMenu({ identity, onAccountPlan, onHelpCenter, onSignOut }: AccountMenuProps) {
  const t = useTranslation();
  const around = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const popover = usePopover({ around, trigger, closeMs: ACCOUNT_MENU_CLOSE_MS });
  const [shift, setShift] = useState({ x: 0, y: 0 });
  const name = identity.displayName?.trim() || t('nav.myAccount');

  // Placed once per opening, measured where it would be without a shift.
  useLayoutEffect(() => {
    const element = menu.current;
    if (!popover.open || !element) return;
    element.style.translate = '';
    const box = element.getBoundingClientRect();
    setShift({
      x: shiftInside(box.left, box.right, window.innerWidth),
      y: shiftInside(box.top, box.bottom, window.innerHeight),
    });
    menuItems(element, 'account')[0]?.focus();
  }, [popover.open]);

  const entries: { label: TranslationKey; icon: ReactNode; action(): void }[] = [
    { label: 'nav.accountPlan', icon: <CardIcon />, action: onAccountPlan },
    { label: 'nav.helpCenter', icon: <HelpIcon />, action: onHelpCenter },
    { label: 'nav.signOut', icon: <SignOutIcon />, action: onSignOut },
  ];
  const choose = (action: () => void) => () => {
    popover.close({ focus: true });
    action();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (moveFocus(menuItems(menu.current, 'account'), event.key)) event.preventDefault();
  };

  return (
    <div ref={around} className="account" data-closing={popover.closing || undefined}>
      <button
        ref={trigger}
        type="button"
        className="account-button"
        aria-haspopup="menu"
        aria-expanded={popover.open && !popover.closing}
        onClick={popover.toggle}
      >
        <Avatar photoURL={identity.photoURL} />
        <span className="account-text">
          <span className="account-name" dir="auto">
            {name}
          </span>
          {identity.email && <span className="account-email">{identity.email}</span>}
        </span>
      </button>
      {popover.open && (
        // eslint-disable-next-line jsx-a11y/interactive-supports-focus -- focus roves among its items
        <div
          ref={menu}
          className="account-menu"
          role="menu"
          aria-label={name}
          style={{ translate: `${shift.x}px ${shift.y}px` }}
          onKeyDown={onKeyDown}
        >
          {entries.map(({ label, icon, action }) => [
            action === onSignOut && <div key="divider" className="menu-divider" role="separator" />,
            <button
              key={label}
              type="button"
              role="menuitem"
              data-menu-item="account"
              className="menu-item"
              onClick={choose(action)}
            >
              <span className="menu-item-icon">{icon}</span>
              <span className="menu-item-label">{t(label)}</span>
            </button>,
          ])}
        </div>
      )}
    </div>
  );
}
