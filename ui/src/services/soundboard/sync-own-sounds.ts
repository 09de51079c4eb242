// The own sounds in a full run: the account's list replaces the kept one (a sound whose file
// changed there loses its local files, and its pads load it anew), and the community sounds the
// boards name are looked up.
import type { StoreApi } from 'zustand/vanilla';
import { backendRequest } from '../../lib/shell/transport';
import { fetchOwnSounds, lookupCommunitySounds } from '../api/sounds';
import type { EngineLoader } from './loader';
import { padsOf } from './model';
import type { SoundboardStore } from './store';

export const COMMUNITY_LOOKUP_LIMIT = 100;

const ignore = () => undefined;

// `live` throws once the synchronisation has ended, so work that outlives it writes nothing.
export async function syncOwnSounds(
  store: StoreApi<SoundboardStore>,
  loader: Pick<EngineLoader, 'forget' | 'requestPass'>,
  live: () => void,
): Promise<void> {
  const state = () => store.getState();
  const list = await fetchOwnSounds();
  live();
  const old = new Map(state().ownSounds.map((sound) => [sound.id, sound]));
  const changed = list.flatMap((sound) => {
    const previous = old.get(sound.id);
    return previous && previous.bytes !== sound.bytes ? [previous] : [];
  });
  state().setOwnSounds(list);
  for (const previous of changed) {
    store.setState((current) => ({
      ownSounds: current.ownSounds.map((sound) => {
        if (sound.id !== previous.id) return sound;
        const { sourcePath: _path, sourceStart: _start, sourceEnd: _end, ...rest } = sound;
        return rest;
      }),
    }));
    const users = padsOf(state().boards).filter((pad) => pad.ownSoundId === previous.id);
    for (const pad of users) state().updatePadById(pad.id, { path: '' });
    for (const path of [previous.path, previous.sourcePath]) {
      if (path) void backendRequest('soundboardRemoveFile', { path }).catch(ignore);
    }
    loader.forget(users.map((pad) => pad.id));
  }
  if (changed.length > 0) void loader.requestPass();

  const known = new Set(list.map((sound) => sound.id));
  const community = [
    ...new Set(
      padsOf(state().boards).flatMap((pad) => (pad.ownSoundId && !known.has(pad.ownSoundId) ? [pad.ownSoundId] : [])),
    ),
  ];
  const found = await lookupCommunitySounds(community.slice(0, COMMUNITY_LOOKUP_LIMIT));
  live();
  if (found.length > 0) state().rememberCommunitySounds(found);
}
