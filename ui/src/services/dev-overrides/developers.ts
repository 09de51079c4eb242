// Developer access: an account is a developer when its e-mail is on the built-in list.
import { DEVELOPER_ALIASES, DEVELOPER_EMAILS } from '../../config/developers';

const key = (email: string | null | undefined) => (email ?? '').trim().toLowerCase();

export function isDeveloper(email: string | null | undefined, list: readonly string[] = DEVELOPER_EMAILS): boolean {
  const wanted = key(email);
  return wanted !== '' && list.some((entry) => entry.toLowerCase() === wanted);
}

export interface AccountIdentity {
  displayName: string | null;
  email: string | null;
  photoURL: string | null;
}

// What the interface shows of an account: an alias replaces the name and hides e-mail and picture.
export function shownIdentity(
  account: AccountIdentity,
  aliases: Readonly<Record<string, string>> = DEVELOPER_ALIASES,
): AccountIdentity {
  const wanted = key(account.email);
  const alias = Object.entries(aliases).find(([email]) => email.toLowerCase() === wanted)?.[1];
  return alias === undefined ? account : { displayName: alias, email: null, photoURL: null };
}
