// Previews in the page, without the engine: a sound's file read through the backend, played from
// an object address at a fixed volume between the clip's bounds. Toggling stops any preview and
// starts the sound unless it was the one playing.
import { isObject } from '../../lib/json/read';
import { createStore, type StoreApi } from 'zustand/vanilla';
import { backendRequest } from '../../lib/shell/transport';
import { extensionOf } from './model';

export const PREVIEW_VOLUME = 0.6;
export const PREVIEW_ADDRESSES_KEPT = 30;

export interface PreviewItem {
  // What the screens compare to show which sound previews.
  key: string;
  // The file to play: a clip's own file, else the resolved sound file.
  file: () => Promise<string | null>;
  start?: number | null;
  end?: number | null;
}

export interface PreviewState {
  previewing: string | null;
}

export type Preview = StoreApi<PreviewState> & {
  toggle(item: PreviewItem): Promise<void>;
  stop(): void;
  dispose(): void;
};

export function mediaTypeOf(path: string): string {
  switch (extensionOf(path)) {
    case 'wav':
      return 'audio/wav';
    case 'ogg':
      return 'audio/ogg';
    case 'flac':
      return 'audio/flac';
    case 'm4a':
    case 'aac':
      return 'audio/mp4';
    default:
      return 'audio/mpeg';
  }
}

export interface PreviewOptions {
  readFile?: (path: string) => Promise<string>;
  createAudio?: () => HTMLAudioElement;
  urls?: Pick<typeof URL, 'createObjectURL' | 'revokeObjectURL'>;
}

async function readBase64(path: string): Promise<string> {
  const reply = await backendRequest('soundboardPreviewData', { path });
  if (!isObject(reply) || typeof reply['base64'] !== 'string') throw new Error('file_not_found');
  return reply['base64'];
}

function bytesOf(base64: string): Uint8Array<ArrayBuffer> {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

export function createPreview(options: PreviewOptions = {}): Preview {
  const readFile = options.readFile ?? readBase64;
  const createAudio = options.createAudio ?? (() => new Audio());
  const urls = options.urls ?? URL;
  const store = createStore<PreviewState>()(() => ({ previewing: null }));
  // Object addresses by path, oldest first.
  const addresses = new Map<string, string>();
  let audio: HTMLAudioElement | null = null;
  let generation = 0;

  async function addressOf(path: string): Promise<string> {
    const kept = addresses.get(path);
    if (kept) {
      addresses.delete(path);
      addresses.set(path, kept);
      return kept;
    }
    const address = urls.createObjectURL(new Blob([bytesOf(await readFile(path))], { type: mediaTypeOf(path) }));
    addresses.set(path, address);
    while (addresses.size > PREVIEW_ADDRESSES_KEPT) {
      const [oldest, url] = addresses.entries().next().value as [string, string];
      addresses.delete(oldest);
      urls.revokeObjectURL(url);
    }
    return address;
  }

  function stop(): void {
    generation += 1;
    if (audio) {
      audio.pause();
      audio.onended = audio.ontimeupdate = audio.onerror = null;
      audio = null;
    }
    if (store.getState().previewing !== null) store.setState({ previewing: null });
  }

  async function toggle(item: PreviewItem): Promise<void> {
    const same = store.getState().previewing === item.key;
    stop();
    if (same) return;
    const mine = generation;
    store.setState({ previewing: item.key });
    try {
      const path = await item.file();
      if (!path) throw new Error('file_not_found');
      const address = await addressOf(path);
      if (mine !== generation) return;
      const element = createAudio();
      audio = element;
      element.src = address;
      element.volume = PREVIEW_VOLUME;
      element.currentTime = item.start ?? 0;
      element.onended = element.onerror = () => {
        if (mine === generation) stop();
      };
      element.ontimeupdate = () => {
        if (mine === generation && typeof item.end === 'number' && element.currentTime >= item.end) stop();
      };
      await element.play();
    } catch {
      if (mine === generation) stop();
    }
  }

  return Object.assign(store, {
    toggle,
    stop,
    dispose() {
      stop();
      for (const url of addresses.values()) urls.revokeObjectURL(url);
      addresses.clear();
    },
  });
}
