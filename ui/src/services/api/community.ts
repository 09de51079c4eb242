// Other users' published voices: the community list, votes, saving, reports and the change
// stream.
import { DISTRIBUTION } from './voices';
import { openEventStream, requestJson } from './http';
import type { VoiceEntry } from './library';
import { readVoiceList } from './voice-reader';

const BASE = '/api/v1/realtime/community/voices';
const id = (value: string) => encodeURIComponent(value);

export type CommunitySort = 'best' | 'most_rated' | 'newest';
export type ReportReason = 'sexual' | 'violence' | 'hate' | 'rights' | 'quality' | 'broken' | 'other';

export interface CommunityPage {
  data: VoiceEntry[];
  nextCursor: string | null;
}

export async function fetchCommunityVoices(sort: CommunitySort, q?: string, cursor?: string): Promise<CommunityPage> {
  const query = new URLSearchParams({ sort, distribution: DISTRIBUTION });
  if (q) query.set('q', q);
  if (cursor) query.set('cursor', cursor);
  const reply = await requestJson<{ data?: unknown; nextCursor?: unknown }>(`${BASE}?${query}`, {
    method: 'GET',
    cache: 'no-store',
  });
  return {
    data: readVoiceList(reply?.data),
    nextCursor: typeof reply?.nextCursor === 'string' ? reply.nextCursor : null,
  };
}

export async function voteCommunityVoice(voiceId: string, value: 1 | -1 | 0): Promise<unknown> {
  return (await requestJson<{ data?: unknown }>(`${BASE}/${id(voiceId)}/vote`, { method: 'PUT', body: { value } }))
    ?.data;
}

export async function saveCommunityVoice(voiceId: string, saved: boolean): Promise<void> {
  await requestJson(`${BASE}/${id(voiceId)}/save`, { method: saved ? 'PUT' : 'DELETE' });
}

export async function reportCommunityVoice(voiceId: string, reason: ReportReason, note?: string): Promise<void> {
  const body: Record<string, unknown> = { reason };
  if (note?.trim()) body['note'] = note;
  await requestJson(`${BASE}/${id(voiceId)}/report`, { body });
}

// The community change stream: a server-sent-event response, or null when the server has none.
export function openCommunityEvents(signal?: AbortSignal): Promise<Response | null> {
  return openEventStream('/api/v1/realtime/community/events', signal);
}
