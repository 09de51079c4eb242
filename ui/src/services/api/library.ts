// Voice entries and the small rules the screens apply to them: effect-only voices, the clean-mic
// toggle, expected checksums, picture links and shown names.
import { SERVICE_BASES } from '../../config/services';
import type { Translate } from '../../lib/locale/translate';
import { effectNameKey, type EffectPreset } from './presets/builtin';

export interface VoiceEffect {
  id: string;
  preset: EffectPreset;
}

export const VISIBILITIES = ['private', 'pending', 'review', 'public', 'rejected'] as const;
export type Visibility = (typeof VISIBILITIES)[number];
export const isVisibility = (value: unknown): value is Visibility => VISIBILITIES.includes(value as Visibility);

// A custom voice's sharing state.
export interface VoiceCommunity {
  visibility: Visibility;
  removalRequested: boolean;
  protected: boolean;
  up: number;
  reasonCode: string | null;
}

// A voice of the server's list, of the community list or of the merged library, as its reader
// left it: each member present is of its type.
export interface VoiceEntry {
  id: string;
  name?: string;
  category?: string;
  tags?: string[];
  image?: string | null;
  thumb?: string | null;
  fx?: string | null;
  isCustom?: boolean;
  isCommunity?: boolean;
  realtime_sample_checksum?: string | null;
  sample_checksum?: string | null;
  realtime_checksum?: string | null;
  realtime_updatedAt?: string | null;
  median_f0?: number | null;
  community?: VoiceCommunity;
  // Community list entries: votes, and whether the user saved or owns the voice.
  up?: number;
  down?: number;
  myVote?: 1 | -1 | 0;
  saved?: boolean;
  isOwn?: boolean;
  effect?: VoiceEffect;
}

export const CLEAN_MIC_ID = 'fx_clean_mic';
export const DEFAULT_PICTURE_SIZE = 94;

// A voice that is only an effect preset over the user's own voice: it needs no voice sample.
export function isEffectOnlyVoice(voice: VoiceEntry | null | undefined): boolean {
  return !!voice && voice.id.startsWith('fx_') && voice.effect !== undefined;
}

// The voice the clean-mic shortcut switches to.
export function cleanMicToggle(currentId: string | null | undefined, otherId: string): string {
  return currentId === CLEAN_MIC_ID ? otherId : CLEAN_MIC_ID;
}

export function normaliseChecksum(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  let text = value.trim().toLowerCase();
  if (text.startsWith('sha256:')) text = text.slice('sha256:'.length);
  else if (text.startsWith('sha-256:')) text = text.slice('sha-256:'.length);
  return text === '' ? undefined : text;
}

export function expectedChecksum(voice: VoiceEntry): string | undefined {
  const present = [voice.realtime_sample_checksum, voice.sample_checksum, voice.realtime_checksum].find(
    (value) => value !== undefined && value !== null,
  );
  return normaliseChecksum(present);
}

const isWebLink = (text: string) => /^https?:\/\//i.test(text);

// The file name under voice_images/ on the content delivery network, or the image itself when
// it is to be used as it is (a data URL, a link elsewhere).
function pictureSource(voice: VoiceEntry, cdnBase: string): { file: string } | { direct: string } {
  const image = voice.image ?? '';
  if (image.startsWith('data:image/')) return { direct: image };
  if (isWebLink(image)) {
    let url: URL | undefined;
    try {
      url = new URL(image);
    } catch {
      url = undefined;
    }
    const marker = '/voice_images/';
    if (url && url.origin === new URL(cdnBase).origin && url.pathname.includes(marker)) {
      return { file: url.pathname.slice(url.pathname.indexOf(marker) + marker.length) };
    }
    return { direct: image };
  }
  if (image !== '') return { file: image.replace(/^\//, '').replace(/^voice_images\//, '') };
  if (voice.isCustom) return { file: 'default.webp' };
  return { file: `${voice.id}.webp` };
}

export function voicePictureLink(
  voice: VoiceEntry,
  size = DEFAULT_PICTURE_SIZE,
  cdnBase = SERVICE_BASES.cdnBase,
): string {
  const source = pictureSource(voice, cdnBase);
  if ('direct' in source) return source.direct;
  const width = Math.round(size * 2);
  return `${cdnBase}/cdn-cgi/image/width=${width},height=${width},fit=cover,format=auto/voice_images/${source.file}`;
}

export function isOnContentNetwork(link: string, cdnBase = SERVICE_BASES.cdnBase): boolean {
  return link.startsWith(`${cdnBase}/`);
}

// The shown name: effect-only voices of the built-in effects in the interface language; a voice
// without a name of its own gets a caption all the same.
export function voiceDisplayName(voice: VoiceEntry, t: Translate): string {
  const key = isEffectOnlyVoice(voice) ? effectNameKey(voice.effect?.id ?? '') : undefined;
  if (key) return t(key);
  return voice.name?.trim() ? voice.name : t('voice.unnamed');
}
