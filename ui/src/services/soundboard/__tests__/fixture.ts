// A soundboard over a FakeShell whose soundboard methods are answered by an engine kept in
// memory (loaded sounds, its own output, what plays), with the sound-file methods of the
// backend's cache and a scripted REST client.
import { onTestFinished, vi } from 'vitest';
import { FakeShell } from '../../../testing/fake-shell';
import { configureApi } from '../../api/http';
import { emptySlots, PAD_COUNT, type Board, type Pad } from '../model';
import { createSoundboard, type Soundboard, type SoundboardOptions } from '../soundboard';
import { createSoundboardStore } from '../store';

export const API = 'https://api.quavora.test';

// The store mirror of the bridge, in memory.
export function memoryMirror(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    loadStoreSync: (key: string) => values.get(key) ?? null,
    saveStore: async (key: string, value: string) => void values.set(key, value),
  };
}

export const pad = (id: string, extra: Partial<Pad> = {}): Pad => ({
  id,
  name: id,
  path: `/sounds/${id}.wav`,
  gainDb: 0,
  loop: false,
  mic: 'mix',
  ...extra,
});
export const board = (id: string, pads: (Pad | null)[] = []): Board => ({
  id,
  name: id,
  pads: [...pads, ...emptySlots()].slice(0, PAD_COUNT),
});

interface Request {
  path: string;
  body: Record<string, unknown> | null;
}

export class MemoryEngine {
  running = true;
  outputOpen = false;
  readonly loaded = new Map<string, string>();
  playing: { playId: string; id: string; loop: boolean; elapsedMs: number }[] = [];
  readonly requests: string[] = [];
  // Replies that come before the engine's own, per route.
  readonly scripted = new Map<string, unknown[]>();
  private plays = 0;

  // The engine went away and came back: nothing loaded, no output.
  restart(): void {
    this.loaded.clear();
    this.outputOpen = false;
    this.playing = [];
  }

  script(path: string, ...replies: unknown[]): void {
    this.scripted.set(path, replies);
  }

  request = async ({ path, body }: Request): Promise<unknown> => {
    this.requests.push(path);
    const scripted = this.scripted.get(path)?.shift();
    if (scripted !== undefined) return typeof scripted === 'function' ? (scripted as () => unknown)() : scripted;
    if (!this.running) return { ok: false, code: 'engine_not_running' };
    const id = String(body?.['id'] ?? '');
    switch (path) {
      case '/product/sounds/load':
        if (String(body?.['path']).includes('missing'))
          return { ok: false, code: 'file_not_found', detail: 'No such file.' };
        this.loaded.set(id, String(body?.['path']));
        return { ok: true, sound: { durationSeconds: 1.5, truncated: false } };
      case '/product/sounds/play': {
        if (!this.loaded.has(id)) return { ok: false, code: 'not_loaded', detail: 'Load the sound before playing it.' };
        if (!this.outputOpen) return { ok: false, code: 'not_running', detail: 'Start Live to play sounds.' };
        const playId = `play-${++this.plays}`;
        this.playing.push({ playId, id, loop: body?.['loop'] === true, elapsedMs: 0 });
        return { ok: true, playId };
      }
      case '/product/sounds':
        return { ok: true, playing: this.playing };
      case '/product/sounds/stop':
        this.playing = [];
        return { ok: true, playing: [] };
      case '/product/sounds/output':
        this.outputOpen = body?.['output_device'] !== null;
        return { ok: true, open: this.outputOpen };
      default:
        return { ok: true };
    }
  };

  openOutput = (payload: unknown): unknown => {
    const { outputDevice } = payload as { outputDevice?: unknown };
    this.requests.push(`open ${String(outputDevice)}`);
    if (!this.running) this.running = true; // opening starts the engine
    this.outputOpen = true;
    return { ok: true, open: true };
  };
}

export interface Fixture {
  shell: FakeShell;
  engine: MemoryEngine;
  soundboard: Soundboard;
  events: EventTarget;
  tracked: [string, Record<string, unknown> | undefined][];
  soundFiles: string[][];
}

// The REST client answers sound-file links from `links` (id → url); every other call fails.
export function mount(
  options: Partial<SoundboardOptions> & { links?: Record<string, string>; boards?: Board[]; shell?: FakeShell } = {},
): Fixture {
  vi.useFakeTimers();
  const shell = options.shell ?? new FakeShell();
  const engine = new MemoryEngine();
  const events = new EventTarget();
  const tracked: Fixture['tracked'] = [];
  const soundFiles: string[][] = [];
  shell.method('soundboardRequest', engine.request);
  shell.method('soundboardOpenOutput', engine.openOutput);
  shell.method('soundboardPreviewOutput', { ok: true });
  shell.method('soundboardCachedFile', { path: null });
  shell.method('soundboardCacheFile', (payload: { id: string }) => ({ path: `/cache/library/${payload.id}.mp3` }));
  shell.method('soundboardCatalog', { sounds: [], boards: [] });
  const uninstall = shell.install();
  configureApi({
    apiBase: API,
    idToken: async () => 'token',
    fetch: async (input, init) => {
      const url = String(input);
      if (url.endsWith('/sounds/files')) {
        const ids = (JSON.parse(String(init?.body)) as { ids: string[] }).ids;
        soundFiles.push(ids);
        const files = Object.fromEntries(ids.flatMap((id) => (options.links?.[id] ? [[id, options.links[id]]] : [])));
        return new Response(JSON.stringify({ status: 'ok', data: { files } }));
      }
      return new Response(JSON.stringify({ status: 'error', reason: 'not_scripted' }), { status: 500 });
    },
    reporter: { report: () => undefined, classify: () => 'operation_failed' },
  });
  const store = options.store ?? createSoundboardStore(memoryMirror());
  if (options.boards) store.setState({ boards: options.boards, activeBoardId: options.boards[0]!.id });
  const soundboard = createSoundboard({
    bridge: memoryMirror(),
    analytics: { trackEvent: (name, params) => void tracked.push([name, params]) },
    events,
    store,
    ...options,
  });
  onTestFinished(() => {
    soundboard.dispose();
    uninstall();
    vi.useRealTimers();
  });
  return { shell, engine, soundboard, events, tracked, soundFiles };
}

// Lets pending promises and zero-delay timers run.
export async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}
