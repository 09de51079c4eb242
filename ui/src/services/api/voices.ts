// The voice list with its effects, the voice-sample download link and the server's effect
// presets.
import { isObject } from '../../lib/json/read';
import { APP_VERSION } from '../../config/app';
import { requestJson, serverText } from './http';
import type { VoiceEntry } from './library';
import { mergeVoiceLibrary, type EffectPresetReply } from './merge';
import { readEffectPreset, readVoiceList } from './voice-reader';

export const DISTRIBUTION = 'standalone';
export const SAMPLE_UNAVAILABLE = 'Voice sample is not available for this voice.';

const VOICES_PATH = `/api/v1/realtime/voices?version=v2&distribution=${DISTRIBUTION}&effects=1&appVersion=${APP_VERSION}`;

interface Reply {
  status?: unknown;
  data?: unknown;
}

// The server's voice list as read at the edge, each entry with `sample_checksum` where it lacks
// `realtime_sample_checksum`.
export async function fetchServerVoices(): Promise<VoiceEntry[]> {
  const reply = await requestJson<Reply>(VOICES_PATH, { method: 'GET', cache: 'no-store' });
  if (reply?.status !== 'ok' || !Array.isArray(reply.data))
    throw new Error('Failed to fetch realtime voices from server.');
  return readVoiceList(reply.data).map((entry) =>
    entry.realtime_sample_checksum === undefined ? { ...entry, sample_checksum: entry.sample_checksum ?? null } : entry,
  );
}

// The server's effect presets (those of a shape the engine reads); nothing when they are missing
// or the request fails.
export async function fetchEffectPresets(): Promise<EffectPresetReply | undefined> {
  try {
    const reply = await requestJson<Reply>(`/api/v1/realtime/effects?appVersion=${APP_VERSION}`, { method: 'GET' });
    const data = reply?.data;
    if (reply?.status !== 'ok' || !isObject(data) || !isObject(data['presets']) || typeof data['blocks'] !== 'number')
      return undefined;
    const presets: EffectPresetReply['presets'] = {};
    for (const [name, value] of Object.entries(data['presets'])) {
      const preset = readEffectPreset(value);
      if (preset) presets[name] = preset;
    }
    return { presets, blocks: data['blocks'] };
  } catch {
    return undefined;
  }
}

// The voice library: the server's voices merged with the effects.
export async function fetchVoiceLibrary(): Promise<VoiceEntry[]> {
  const [voices, effects] = await Promise.all([fetchServerVoices(), fetchEffectPresets()]);
  return mergeVoiceLibrary(voices, effects);
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

export async function fetchVoiceSampleLink(voiceId: string): Promise<string> {
  try {
    const reply = await requestJson<Reply & { url?: unknown }>(
      `/api/v1/realtime/voices/${encodeURIComponent(voiceId)}/download?version=v2&distribution=${DISTRIBUTION}`,
      { method: 'GET' },
    );
    const data = reply?.data;
    const link = nonEmpty(data)
      ? data
      : nonEmpty(reply?.url)
        ? reply.url
        : isObject(data) && nonEmpty(data['url'])
          ? data['url']
          : isObject(data) && nonEmpty(data['downloadUrl'])
            ? data['downloadUrl']
            : undefined;
    if (reply?.status === 'ok' && link) return link;
    throw new Error(serverText(reply) ?? SAMPLE_UNAVAILABLE);
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    if (/\b404\b/.test(text)) throw new Error(SAMPLE_UNAVAILABLE);
    throw error;
  }
}
