// Sound files of remote sounds: the backend's cache of library sounds, download links from the
// product's API (batched, prefetched links kept a while and used once), a download queue, and the
// background prefetch of the most popular sounds.
import { isObject } from '../../lib/json/read';
import { backendRequest } from '../../lib/shell/transport';
import { fetchSoundFiles } from '../api/sounds';
import { type CatalogSound, type LocalOwnSound } from './model';

export const LINK_BATCH = 50;
export const LINK_LIFETIME_MS = 3_000_000;
export const DOWNLOADS_AT_ONCE = 4;
export const PREFETCH_COUNT = 300;
// Own sounds are cached beside library sounds under this prefix (the cache takes names of
// lower-case letters, digits and hyphens only).
export const OWN_SOUND_PREFIX = 'own-';

export type Priority = 'user' | 'background';

export interface SoundFilesOptions {
  links?: (ids: string[]) => Promise<Record<string, string>>;
  now?: () => number;
}

interface Job {
  key: string;
  run: () => Promise<void>;
}

// The cache name of a sound: the id and its revision.
export interface CacheName {
  id: string;
  rev?: string;
  // The id the product's API knows the sound's file by.
  linkId: string;
}

export const catalogCacheName = (sound: CatalogSound): CacheName =>
  sound.rev === undefined ? { id: sound.id, linkId: sound.id } : { id: sound.id, rev: sound.rev, linkId: sound.id };

export function ownCacheName(sound: Pick<LocalOwnSound, 'id' | 'bytes'>): CacheName {
  const name: CacheName = { id: OWN_SOUND_PREFIX + sound.id.toLowerCase(), linkId: sound.id };
  if (typeof sound.bytes === 'number') name.rev = sound.bytes.toString(16);
  return name;
}

// A cached file that does not belong to the sound's current revision.
export function isOutdated(path: string, sound: CatalogSound): boolean {
  if (!sound.remote || path === '') return false;
  const file = path.replace(/^.*[/\\]/, '');
  const prefix = sound.rev === undefined ? `${sound.id}.` : `${sound.id}-${sound.rev}.`;
  return !file.startsWith(prefix);
}

const pathOf = (value: unknown): string | null =>
  isObject(value) && typeof value['path'] === 'string' && value['path'] !== '' ? value['path'] : null;

export type SoundFiles = ReturnType<typeof createSoundFiles>;

export function createSoundFiles(options: SoundFilesOptions = {}) {
  const fetchLinks = options.links ?? fetchSoundFiles;
  const now = options.now ?? Date.now;

  // Download links.
  const prefetched = new Map<string, { url: string; at: number }>();
  let batch: Map<string, ((url: string | null) => void)[]> | null = null;

  async function requestLinks(ids: readonly string[]): Promise<Record<string, string>> {
    const found: Record<string, string> = {};
    for (let at = 0; at < ids.length; at += LINK_BATCH) {
      Object.assign(found, await fetchLinks(ids.slice(at, at + LINK_BATCH)).catch(() => ({})));
    }
    return found;
  }

  function sendBatch(): void {
    const waiting = batch!;
    batch = null;
    void requestLinks([...waiting.keys()]).then((links) => {
      for (const [id, resolvers] of waiting)
        for (const resolve of resolvers) resolve(typeof links[id] === 'string' ? links[id] : null);
    });
  }

  // A prefetched link still fresh (taken, so used once), else one asked for with the other
  // requests of the same turn.
  function linkFor(id: string): Promise<string | null> {
    const kept = prefetched.get(id);
    prefetched.delete(id);
    if (kept && now() - kept.at < LINK_LIFETIME_MS) return Promise.resolve(kept.url);
    return new Promise((resolve) => {
      if (!batch) {
        batch = new Map();
        setTimeout(sendBatch, 0);
      }
      batch.set(id, [...(batch.get(id) ?? []), resolve]);
    });
  }

  // Download queue: user downloads before background ones.
  const waiting: Job[] = [];
  let running = 0;

  function pump(): void {
    while (running < DOWNLOADS_AT_ONCE && waiting.length > 0) {
      const job = waiting.shift()!;
      running += 1;
      void job.run().finally(() => {
        running -= 1;
        pump();
      });
    }
  }

  // Each key is queued by one caller at a time (resolutions are single-flight per key).
  function enqueue(key: string, priority: Priority, run: () => Promise<void>): void {
    const job = { key, run };
    if (priority === 'user') waiting.unshift(job);
    else waiting.push(job);
    pump();
  }

  function promote(key: string): void {
    const at = waiting.findIndex((job) => job.key === key);
    if (at > 0) waiting.unshift(...waiting.splice(at, 1));
  }

  // The link is taken when the download starts, so a prefetched one may have gone stale.
  function download(key: string, name: CacheName, priority: Priority): Promise<string | null> {
    return new Promise((done) =>
      enqueue(key, priority, async () => {
        const url = await linkFor(name.linkId);
        if (!url) return done(null);
        const payload = name.rev === undefined ? { id: name.id, url } : { id: name.id, url, rev: name.rev };
        done(pathOf(await backendRequest('soundboardCacheFile', payload).catch(() => null)));
      }),
    );
  }

  const cached = (name: CacheName) =>
    backendRequest(
      'soundboardCachedFile',
      name.rev === undefined ? { id: name.id } : { id: name.id, rev: name.rev },
    ).then(pathOf, () => null);

  // One resolution per cache name at a time; a user's request moves a waiting download forward.
  const resolving = new Map<string, Promise<string | null>>();

  function resolve(name: CacheName, priority: Priority = 'user'): Promise<string | null> {
    const key = `${name.id}-${name.rev ?? ''}`;
    const pending = resolving.get(key);
    if (pending) {
      if (priority === 'user') promote(key);
      return pending;
    }
    const resolution = (async () => {
      return (await cached(name)) ?? download(key, name, priority);
    })().finally(() => resolving.delete(key));
    resolving.set(key, resolution);
    return resolution;
  }

  // Own and community sounds: one successful resolution per id and revision for the page.
  const ownPaths = new Map<string, string>();
  async function resolveOwn(sound: Pick<LocalOwnSound, 'id' | 'bytes'>): Promise<string | null> {
    const name = ownCacheName(sound);
    const key = `${name.id}-${name.rev ?? ''}`;
    const known = ownPaths.get(key);
    if (known) return known;
    const path = await resolve(name);
    if (path) ownPaths.set(key, path);
    return path;
  }

  // The most popular remote sounds without a file: those the cache has are taken from it at
  // once; links for the others are fetched in batches and only those with a link are queued.
  async function prefetch(sounds: readonly CatalogSound[], onPath: (id: string, path: string) => void): Promise<void> {
    const candidates = sounds
      .filter((sound) => sound.remote && !sound.path)
      .sort((a, b) => (a.trending ?? Infinity) - (b.trending ?? Infinity))
      .slice(0, PREFETCH_COUNT);
    const missing: CatalogSound[] = [];
    await Promise.all(
      candidates.map(
        (sound) =>
          new Promise<void>((done) =>
            enqueue(`check:${sound.id}`, 'background', async () => {
              const path = await cached(catalogCacheName(sound));
              if (path) onPath(sound.id, path);
              else missing.push(sound);
              done();
            }),
          ),
      ),
    );
    const links = await requestLinks(missing.map((sound) => sound.id));
    const at = now();
    for (const sound of missing) {
      const url = links[sound.id];
      if (!url) continue;
      prefetched.set(sound.id, { url, at });
      void resolve(catalogCacheName(sound), 'background').then((path) => {
        if (path) onPath(sound.id, path);
      });
    }
  }

  return { resolve, resolveOwn, prefetch, linkFor };
}
