// The account's user record and the voice-changer session feedback.
import { APP_VERSION } from '../../config/app';
import { currentPlatform } from '../../lib/platform/platform';
import { requestJson } from './http';

export interface ServerUser {
  createdAt?: string;
  [member: string]: unknown;
}

// The user record as kept: its members of plain values (`createdAt` only as a text); nothing for
// anything but an object.
export function readServerUser(value: unknown): ServerUser | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const user: ServerUser = {};
  for (const [member, item] of Object.entries(value)) {
    const plain =
      item === null ||
      ['string', 'boolean'].includes(typeof item) ||
      (typeof item === 'number' && Number.isFinite(item));
    if (plain && (member !== 'createdAt' || typeof item === 'string')) user[member] = item;
  }
  return user;
}

// Registers the user on first use and answers the record (its `createdAt` is an ISO time).
export async function registerUser(): Promise<ServerUser> {
  const reply = await requestJson<{ status?: unknown; user?: unknown }>('/api/v1/user', {
    body: {
      platform: currentPlatform() === 'windows' ? 'realtime-windows' : 'realtime-mac',
      appVersion: `realtime-${APP_VERSION}`,
      isNew: true,
    },
  });
  const user = reply?.status === 'ok' ? readServerUser(reply.user) : null;
  if (!user) throw new Error('Failed to fetch user from server.');
  return user;
}

export async function sendSessionFeedback(feedback: Record<string, unknown>): Promise<void> {
  await requestJson('/api/v1/realtime/feedback', { body: feedback });
}
