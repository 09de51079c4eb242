// The user's own voices: the four-step creation, edits, deletion and community publishing.
import { requestJson, uploadBlob } from './http';
import type { VoiceEntry } from './library';
import { readVoiceEntry } from './voice-reader';

const BASE = '/api/v1/realtime/custom-voices';
const id = (value: string) => encodeURIComponent(value);

interface Reply<T = unknown> {
  status?: unknown;
  data?: T;
  uploadId?: unknown;
}

export interface NewCustomVoice {
  name: string;
  sample: Blob; // the prepared WAV sample
  sampleChecksum: string;
  durationMs: number;
  image?: Blob;
}

// Creates the voice and answers its id.
export async function createCustomVoice(voice: NewCustomVoice): Promise<string> {
  const session = await requestJson<Reply>(`${BASE}/uploads`);
  if (session?.status !== 'ok' || typeof session.uploadId !== 'string' || session.uploadId === '') {
    throw new Error('upload_session_failed');
  }
  const upload = `${BASE}/uploads/${id(session.uploadId)}`;
  await uploadBlob(`${upload}/sample`, voice.sample);
  if (voice.image) await uploadBlob(`${upload}/image`, voice.image);
  const created = await requestJson<Reply<{ id?: unknown }>>(BASE, {
    body: {
      uploadId: session.uploadId,
      name: voice.name,
      sampleChecksum: voice.sampleChecksum,
      durationMs: voice.durationMs,
      hasImage: voice.image !== undefined,
    },
  });
  return created?.data?.id as string;
}

function base64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// Renames the voice and, with `image`, replaces its picture; answers the updated entry.
export async function updateCustomVoice(voiceId: string, name: string, image?: Blob): Promise<VoiceEntry> {
  const body: Record<string, unknown> = { name };
  if (image) body['imageBase64'] = base64(new Uint8Array(await image.arrayBuffer()));
  const reply = await requestJson<Reply>(`${BASE}/${id(voiceId)}`, { method: 'PATCH', body });
  const data = readVoiceEntry(reply?.data);
  const valid =
    reply?.status === 'ok' &&
    data?.id === voiceId &&
    data.isCustom === true &&
    typeof data.image === 'string' &&
    (!image || data.image !== '');
  if (!valid) throw new Error('custom_voice_update_response_missing');
  return data;
}

export async function deleteCustomVoice(voiceId: string): Promise<void> {
  await requestJson(`${BASE}/${id(voiceId)}`, { method: 'DELETE' });
}

export async function publishCustomVoice(voiceId: string): Promise<unknown> {
  return (await requestJson<Reply>(`${BASE}/${id(voiceId)}/publish`, { body: { consent: true } }))?.data;
}

export async function unpublishCustomVoice(voiceId: string): Promise<void> {
  await requestJson(`${BASE}/${id(voiceId)}/unpublish`);
}

export async function requestVoiceRemoval(voiceId: string, note?: string): Promise<void> {
  const trimmed = note?.trim();
  await requestJson(`${BASE}/${id(voiceId)}/removal-request`, trimmed ? { body: { note: trimmed } } : {});
}
