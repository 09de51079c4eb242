// The soundboard of the main view: the store, the catalog and sound files, loading and playing
// pads in the engine with recovery, volumes, devices, the engine loader, what plays, pad hotkeys,
// previews and the account synchronisation. Created once per signed-in user.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ShortcutProblem, ShortcutRegistry } from '../../lib/bridge/bridge';
import type { ElectronBridge } from '../../lib/bridge/types';
import type { Analytics } from '../analytics/client';
import { applyStarter, createCatalog, type Catalog } from './catalog';
import {
  durationOf,
  failure,
  loadSound,
  needsOutput,
  openOutput,
  playIdOf,
  playSound,
  sendVolumes,
  stopSounds,
  type EngineReply,
} from './engine';
import { catalogCacheName, createSoundFiles, isOutdated, ownCacheName, type SoundFiles } from './files';
import { createPadHotkeys } from './hotkeys';
import { createEngineLoader, type EngineLoader } from './loader';
import { activeBoard, createSoundboardStore, type SoundboardStore } from './store';
import { isVoicePad, type Pad } from './model';
import { createOutputs, type Outputs } from './outputs';
import { createPlaying, type Playing } from './playing';
import { createPreview, type Preview } from './preview';
import { createBoardSync, type BoardSync } from './sync';

export const SOUNDBOARD_CHANGED = 'quavora-soundboard-changed';

export interface SoundboardOptions {
  bridge: Pick<ElectronBridge, 'loadStoreSync' | 'saveStore'>;
  analytics: Pick<Analytics, 'trackEvent'>;
  store?: StoreApi<SoundboardStore>;
  catalog?: Catalog;
  files?: SoundFiles;
  // The signed-in user whose boards these are; their id starts the synchronisation.
  user?: () => { uid: string } | null;
  // Pad hotkeys register here; without it pads have no hotkeys.
  shortcuts?: Pick<ShortcutRegistry, 'register'>;
  // A voice pad's hotkey selects its voice.
  selectVoice?: (voiceId: string) => void;
  // Where "quavora-soundboard-changed" is dispatched and window focus is heard.
  events?: EventTarget | null;
  now?: () => number;
}

export interface Soundboard {
  store: StoreApi<SoundboardStore>;
  catalog: Catalog;
  playing: Playing;
  preview: Preview;
  outputs: Outputs;
  sync: BoardSync;
  loader: EngineLoader;
  // The shortcut registry's answer per pad id, for pads whose hotkey it refused; the stop
  // hotkey's is under STOP_OWNER.
  hotkeyProblems: StoreApi<Readonly<Record<string, ShortcutProblem>>>;
  // Loads the catalog (once), fills or refreshes the starter board and starts the prefetch.
  loadCatalog(): Promise<void>;
  // The pad's file, resolved when it has none (or an outdated one); empty when there is none.
  padFile(pad: Pad): Promise<string>;
  // A remote sound's file fetched in the background (its tile stayed in view).
  queueFile(sound: { catalogId: string } | { ownSoundId: string; bytes: number | null }): void;
  loadPad(pad: Pad): Promise<EngineReply>;
  // Plays a sound pad with recovery: a pad the engine lost is loaded again, a missing output
  // is opened; success is announced with "quavora-soundboard-changed".
  playPad(pad: Pad): Promise<EngineReply>;
  stopAll(): Promise<void>;
  sendVolumes(): Promise<EngineReply>;
  // Sends the volumes and loads every sound pad of the active board.
  applyVolumes(): Promise<void>;
  dispose(): void;
}

const defaultEvents = (): EventTarget | null => (typeof window === 'undefined' ? null : window);

export function createSoundboard(options: SoundboardOptions): Soundboard {
  const { analytics } = options;
  const now = options.now ?? Date.now;
  const events = options.events === undefined ? defaultEvents() : options.events;
  const store = options.store ?? createSoundboardStore(options.bridge);
  const catalog = options.catalog ?? createCatalog();
  const files = options.files ?? createSoundFiles({ now });
  const playing = createPlaying({ now });
  const preview = createPreview();
  const outputs = createOutputs();
  const state = () => store.getState();
  const hotkeyProblems = createStore<Readonly<Record<string, ShortcutProblem>>>()(() => ({}));
  let prefetchStarted = false;

  const announce = () => events?.dispatchEvent(new Event(SOUNDBOARD_CHANGED));

  async function catalogFile(pad: Pad, catalogId: string): Promise<string> {
    const loaded = catalog.getState().loaded ? catalog.getState() : await catalog.load();
    const sound = loaded.byId[catalogId];
    if (!sound) return pad.path;
    if (pad.path && !isOutdated(pad.path, sound)) return pad.path;
    if (sound.path && !isOutdated(sound.path, sound)) return sound.path;
    if (!sound.remote) return '';
    const path = await files.resolve(catalogCacheName(sound));
    if (path) catalog.setPath(sound.id, path);
    return path ?? '';
  }

  async function ownFile(ownSoundId: string): Promise<string> {
    const own = state().ownSounds.find((sound) => sound.id === ownSoundId);
    if (own?.path) return own.path;
    const community = state().communitySounds[ownSoundId];
    const path = await files.resolveOwn({ id: ownSoundId, bytes: own?.bytes ?? community?.bytes ?? null });
    if (path && own) state().saveOwnSound({ ...own, path });
    return path ?? '';
  }

  function queueFile(sound: { catalogId: string } | { ownSoundId: string; bytes: number | null }): void {
    if ('ownSoundId' in sound) {
      void files.resolve(ownCacheName({ id: sound.ownSoundId, bytes: sound.bytes }), 'background');
      return;
    }
    const entry = catalog.getState().byId[sound.catalogId];
    if (!entry?.remote || (entry.path && !isOutdated(entry.path, entry))) return;
    void files.resolve(catalogCacheName(entry), 'background').then((path) => path && catalog.setPath(entry.id, path));
  }

  function padFile(pad: Pad): Promise<string> {
    if (pad.catalogId) return catalogFile(pad, pad.catalogId);
    if (pad.ownSoundId) return ownFile(pad.ownSoundId);
    return Promise.resolve(pad.voiceId ? '' : pad.path);
  }

  async function loadPad(pad: Pad): Promise<EngineReply> {
    if (isVoicePad(pad)) return { ok: true };
    const path = await padFile(pad).catch(() => '');
    if (path !== pad.path) state().updatePadById(pad.id, { path });
    if (!path) return failure('file_not_found');
    const reply = await loadSound(pad.id, path);
    if (reply.ok) {
      loader.remember(pad.id, path);
      const duration = durationOf(reply);
      if (duration !== undefined && duration !== pad.durationSeconds)
        state().updatePadById(pad.id, { durationSeconds: duration });
    }
    return reply;
  }

  const loader = createEngineLoader(store, loadPad);

  function sendCurrentVolumes(): Promise<EngineReply> {
    const { micVolume, monitorVolume } = state();
    return sendVolumes(micVolume, monitorVolume);
  }

  // A play; a pad this engine never loaded is loaded once and played again.
  async function playLoaded(pad: Pad): Promise<EngineReply> {
    const reply = await playSound(pad);
    if (reply.code !== 'not_loaded') return reply;
    loader.forget();
    await sendCurrentVolumes();
    const loaded = await loadPad(pad);
    const again = loaded.ok ? await playSound(pad) : loaded;
    void loader.requestPass();
    return again;
  }

  async function playPad(pad: Pad): Promise<EngineReply> {
    const pressedAt = now();
    let reply = await playLoaded(pad);
    const { output, monitor } = outputs.devices();
    if (needsOutput(reply) && output) {
      const opened = await openOutput(output, monitor);
      if (opened.ok) reply = await playLoaded(pad);
    }
    if (reply.ok) {
      const playId = playIdOf(reply['playId']);
      if (playId !== null) playing.notePlay(playId, pressedAt);
      analytics.trackEvent('soundboard_sound_played', { loop: pad.loop, mic: pad.mic });
      announce();
    }
    return reply;
  }

  async function stopAll(): Promise<void> {
    await stopSounds();
    await playing.refresh();
    announce();
  }

  async function applyVolumes(): Promise<void> {
    await sendCurrentVolumes();
    await Promise.all(activeBoard(state()).pads.map((pad) => (pad && !isVoicePad(pad) ? loadPad(pad) : undefined)));
  }

  async function loadCatalog(): Promise<void> {
    const loaded = await catalog.load();
    applyStarter(store, loaded);
    if (prefetchStarted || loaded.sounds.length === 0) return;
    prefetchStarted = true;
    void files.prefetch(loaded.sounds, (id, path) => catalog.setPath(id, path));
  }

  const sync = createBoardSync({ store, loader, now, focusTarget: events });

  const stopHotkeys = options.shortcuts
    ? createPadHotkeys({
        store,
        registry: options.shortcuts,
        press(pad) {
          if (pad.voiceId) options.selectVoice?.(pad.voiceId);
          else void playPad(pad);
        },
        stopAll: () => void stopAll(),
        onProblems: (problems) => hotkeyProblems.setState(problems, true),
      })
    : () => undefined;

  const onChanged = () => void playing.refresh();
  events?.addEventListener(SOUNDBOARD_CHANGED, onChanged);
  const unsubscribers = [
    store.subscribe((next, previous) => {
      if (next.boards !== previous.boards || next.activeBoardId !== previous.activeBoardId) loader.schedule();
    }),
    catalog.subscribe((next, previous) => {
      if (next.loaded && !previous.loaded) loader.schedule();
    }),
  ];

  const uid = options.user?.()?.uid;
  if (uid) sync.setUser(uid);
  void playing.refresh();

  return {
    store,
    catalog,
    playing,
    preview,
    outputs,
    sync,
    loader,
    hotkeyProblems,
    loadCatalog,
    padFile,
    queueFile,
    loadPad,
    playPad,
    stopAll,
    sendVolumes: sendCurrentVolumes,
    applyVolumes,
    dispose() {
      for (const unsubscribe of unsubscribers) unsubscribe();
      events?.removeEventListener(SOUNDBOARD_CHANGED, onChanged);
      stopHotkeys();
      sync.dispose();
      loader.dispose();
      playing.dispose();
      preview.dispose();
    },
  };
}
