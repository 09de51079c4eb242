// Voice pictures as data URLs from the backend's image cache. Preloading asks first for what is
// on disk (painted at once), then for the rest over the network; until the first answer, or
// 200 ms at the latest, the cache is not ready and screens hold back remote pictures.
import { create } from 'zustand';
import { backendRequest } from '../../lib/shell/transport';
import { isOnContentNetwork, voicePictureLink, type VoiceEntry } from './library';

export const READY_WAIT_MS = 200;

export interface PictureCacheState {
  images: Readonly<Record<string, string>>;
  version: number;
  ready: boolean;
}

export const usePictureCache = create<PictureCacheState>()(() => ({ images: {}, version: 0, ready: false }));

let lastLinks = '';

function merge(answer: unknown): void {
  const images = (answer as { images?: unknown } | null)?.images;
  if (typeof images !== 'object' || images === null) return;
  const arrived = Object.entries(images).filter(
    (entry): entry is [string, string] => typeof entry[1] === 'string' && entry[1].startsWith('data:image/'),
  );
  if (arrived.length === 0) return;
  usePictureCache.setState((state) => ({
    images: { ...state.images, ...Object.fromEntries(arrived) },
    version: state.version + 1,
  }));
}

export async function preloadVoicePictures(voices: readonly VoiceEntry[]): Promise<void> {
  const links = [
    ...new Set(voices.map((voice) => voicePictureLink(voice)).filter((link) => isOnContentNetwork(link))),
  ].sort();
  const key = links.join('\n');
  if (links.length === 0 || key === lastLinks) {
    usePictureCache.setState({ ready: true });
    return;
  }
  lastLinks = key;
  const timer = setTimeout(() => usePictureCache.setState({ ready: true }), READY_WAIT_MS);
  // The backend's cache only spares downloads: without its answer the cards load the links.
  try {
    merge(await backendRequest('voiceImagesCached', { urls: links, fetch: false }).catch(() => undefined));
    clearTimeout(timer);
    usePictureCache.setState({ ready: true });
    merge(await backendRequest('voiceImagesCached', { urls: links, fetch: true }).catch(() => undefined));
  } finally {
    clearTimeout(timer);
  }
}

// The picture to show: the cached data URL of the voice's link, else the link.
export function shownPicture(voice: VoiceEntry, size?: number, images = usePictureCache.getState().images): string {
  const link = voicePictureLink(voice, size);
  return images[link] ?? link;
}

// Forgets what was loaded (tests).
export function resetPictureCache(): void {
  lastLinks = '';
  usePictureCache.setState({ images: {}, version: 0, ready: false }, false);
}
