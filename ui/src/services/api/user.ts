// The account's user record and the voice-changer session feedback.
import { APP_VERSION } from '../../config/app';
import { currentPlatform } from '../../lib/platform/platform';
import { requestJson } from './http';

export interface ServerUser {
  createdAt?: string;
  [member: string]: unknown;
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
  if (reply?.status !== 'ok' || typeof reply.user !== 'object' || reply.user === null) {
    throw new Error('Failed to fetch user from server.');
  }
  return reply.user as ServerUser;
}

export async function sendSessionFeedback(feedback: Record<string, unknown>): Promise<void> {
  await requestJson('/api/v1/realtime/feedback', { body: feedback });
}
