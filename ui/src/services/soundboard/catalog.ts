// The sound catalog of the page: the product's catalog over REST, else the backend's development
// catalog; loaded once (callers share the request), again after a failure. And the starter board
// that the catalog's "starter" board fills and refreshes.
import { isObject } from '../../lib/json/read';
import { createStore, type StoreApi } from 'zustand/vanilla';
import { backendRequest } from '../../lib/shell/transport';
import { fetchSoundCatalog } from '../api/sounds';
import { readUnique } from '../../lib/json/read';
import { shownName } from '../api/sound-reader';
import { cleanText } from '../api/voice-reader';
import {
  DEFAULT_STARTER_IDS,
  padFromCatalogSound,
  STARTER_BOARD_ID,
  type CatalogBoard,
  type CatalogSound,
  type Pad,
} from './model';
import type { SoundboardStore } from './store';

export interface CatalogState {
  loaded: boolean;
  // Loaded, but no source answered with a catalog: the sounds could not be loaded.
  failed: boolean;
  sounds: CatalogSound[];
  boards: CatalogBoard[];
  byId: Readonly<Record<string, CatalogSound>>;
}

export type Catalog = StoreApi<CatalogState> & {
  // Loads once per page; concurrent callers share the request; after a failure (an empty,
  // loaded catalog) a later call tries again.
  load(): Promise<CatalogState>;
  // A remote sound's cached file.
  setPath(id: string, path: string): void;
};

export interface CatalogSources {
  rest: () => Promise<unknown>;
  local: () => Promise<unknown>;
}

const defaultSources: CatalogSources = {
  rest: fetchSoundCatalog,
  local: () => backendRequest('soundboardCatalog'),
};

const EMPTY: CatalogState = { loaded: false, failed: false, sounds: [], boards: [], byId: {} };

// A catalog sound, or null without an id, a name or (on this machine) a file.
function readSound(value: unknown, remote: boolean): CatalogSound | null {
  if (!isObject(value) || typeof value['id'] !== 'string' || value['id'] === '') return null;
  const name = shownName(value['name']);
  const path = !remote && typeof value['path'] === 'string' && value['path'] !== '' ? value['path'] : null;
  if (!name || (!remote && !path)) return null;
  const sound: CatalogSound = {
    id: value['id'],
    name,
    image: typeof value['image'] === 'string' ? value['image'] : null,
    duration: typeof value['duration'] === 'number' && Number.isFinite(value['duration']) ? value['duration'] : null,
    path,
    remote,
  };
  if (typeof value['rev'] === 'string') sound.rev = value['rev'];
  if (typeof value['trending'] === 'number' && Number.isFinite(value['trending'])) sound.trending = value['trending'];
  if (typeof value['mature'] === 'boolean') sound.mature = value['mature'];
  if (typeof value['category'] === 'string') sound.category = value['category'];
  return sound;
}

function readBoards(value: unknown): CatalogBoard[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((board) => {
    if (!isObject(board) || typeof board['id'] !== 'string' || !Array.isArray(board['sounds'])) return [];
    const sounds = board['sounds'].filter((id): id is string => typeof id === 'string');
    return [{ id: board['id'], name: cleanText(board['name']) ?? null, sounds }];
  });
}

// A catalog, or null for anything but one; its list of sounds may be empty.
function readCatalog(value: unknown, remote: boolean): CatalogState | null {
  if (!isObject(value) || !Array.isArray(value['sounds'])) return null;
  const sounds = readUnique(value['sounds'], (sound) => readSound(sound, remote));
  return {
    loaded: true,
    failed: false,
    sounds,
    boards: readBoards(value['boards']),
    byId: Object.fromEntries(sounds.map((sound) => [sound.id, sound])),
  };
}

export function createCatalog(sources: CatalogSources = defaultSources): Catalog {
  const store = createStore<CatalogState>()(() => EMPTY);
  let loading: Promise<CatalogState> | undefined;

  // The product's catalog, else the backend's (when it has sounds); failed when neither answered
  // with a catalog.
  async function fetchCatalog(): Promise<CatalogState> {
    // A source that fails counts as one that has no catalog.
    const rest = readCatalog(await sources.rest().catch(() => undefined), true);
    if (rest && rest.sounds.length > 0) return rest;
    const local = readCatalog(await sources.local().catch(() => undefined), false);
    if (local && local.sounds.length > 0) return local;
    return rest ?? { ...EMPTY, loaded: true, failed: true };
  }

  function load(): Promise<CatalogState> {
    if (store.getState().loaded && store.getState().sounds.length > 0) return Promise.resolve(store.getState());
    loading ??= fetchCatalog().then(
      (catalog) => {
        store.setState(catalog, true);
        if (catalog.sounds.length === 0) loading = undefined;
        return catalog;
      },
      () => {
        store.setState({ ...EMPTY, loaded: true, failed: true }, true);
        loading = undefined;
        return store.getState();
      },
    );
    return loading;
  }

  function setPath(id: string, path: string): void {
    const { sounds, byId } = store.getState();
    const sound = byId[id];
    if (!sound || sound.path === path) return;
    const updated = { ...sound, path };
    store.setState({
      sounds: sounds.map((entry) => (entry.id === id ? updated : entry)),
      byId: { ...byId, [id]: updated },
    });
  }

  return Object.assign(store, { load, setPath });
}

// The pads of the catalog's starter board, in catalog order; mature sounds only when shown.
export function starterSounds(
  catalog: CatalogState,
  showMature: boolean | null,
): { ids: string[]; pads: Pad[] } | null {
  const board = catalog.boards.find((entry) => entry.id === STARTER_BOARD_ID);
  if (!board) return null;
  const sounds = board.sounds.flatMap((id) => {
    const sound = catalog.byId[id];
    return sound && (!sound.mature || showMature === true) ? [sound] : [];
  });
  return { ids: board.sounds, pads: sounds.map(padFromCatalogSound) };
}

const sameList = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((id, index) => id === b[index]);

// Fills the starter board the first time, and refreshes it when the catalog's set changed.
export function applyStarter(store: StoreApi<SoundboardStore>, catalog: CatalogState): void {
  const state = store.getState();
  const starter = starterSounds(catalog, state.showMature);
  if (!starter) return;
  if (!state.starterFilled) {
    state.fillStarter(starter.pads, starter.ids);
    return;
  }
  const recorded = state.starterFilledWith ?? DEFAULT_STARTER_IDS;
  if (!sameList(recorded, starter.ids)) state.refreshStarter(recorded, starter.pads, starter.ids);
}
