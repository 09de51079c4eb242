// Loading and playing pads in the engine with recovery, the engine loader, what plays, pad
// hotkeys and the soundboard's devices; fake timers, an engine in memory.
import { describe, expect, it } from 'vitest';
import { deferred } from '../../../lib/bridge/__tests__/harness';
import { LOADER_DELAY_MS, LOADER_RETRY_MS } from '../loader';
import { PLAYING_POLL_MS } from '../playing';
import { SOUNDBOARD_CHANGED } from '../soundboard';
import { board, mount, pad, settle } from './fixture';

const OUTPUTS = { output: 'Voice Changer Output', monitor: null, headphones: 'Phones' };

describe('playing a pad', () => {
  it('loads a pad the engine lost, opens a missing output, and announces the play', async () => {
    const { soundboard, engine, tracked, events } = mount({
      boards: [board('b', [pad('p1', { loop: true, mic: 'duck' })])],
    });
    soundboard.outputs.setDevices(OUTPUTS);
    await settle();
    let announced = 0;
    events.addEventListener(SOUNDBOARD_CHANGED, () => announced++);
    engine.requests.length = 0;

    const reply = await soundboard.playPad(soundboard.store.getState().boards[0]!.pads[0]!);
    expect(reply).toMatchObject({ ok: true, playId: 'play-1' });
    expect(engine.requests).toEqual([
      '/product/sounds/play', // not_loaded
      '/product/sounds/volume',
      '/product/sounds/load',
      '/product/sounds/play', // not_running
      'open Voice Changer Output',
      '/product/sounds/play',
      '/product/sounds', // what plays now
    ]);
    expect(tracked).toEqual([['soundboard_sound_played', { loop: true, mic: 'duck' }]]);
    expect(announced).toBe(1);
    expect(soundboard.store.getState().boards[0]!.pads[0]!.durationSeconds).toBe(1.5);

    // The engine restarts between load and play: both recoveries again, in one press.
    engine.restart();
    engine.requests.length = 0;
    expect(await soundboard.playPad(soundboard.store.getState().boards[0]!.pads[0]!)).toMatchObject({
      ok: true,
      playId: 'play-2',
    });
    expect(engine.requests.filter((path) => path === '/product/sounds/load')).toHaveLength(1);
    expect(engine.requests).toContain('open Voice Changer Output');
  });

  it('gives up after one reload, and without an output device', async () => {
    const { soundboard, engine } = mount({
      boards: [board('b', [pad('p1'), pad('gone', { path: '/sounds/missing.wav' })])],
    });
    await settle();
    engine.script('/product/sounds/play', { ok: false, code: 'not_loaded' }, { ok: false, code: 'not_loaded' });
    const [p1, gone] = soundboard.store.getState().boards[0]!.pads;
    expect(await soundboard.playPad(p1!)).toMatchObject({ ok: false, code: 'not_loaded' });
    expect(engine.requests.filter((path) => path === '/product/sounds/play')).toHaveLength(2);

    // Loaded, but no output device is known: the engine's answer comes back.
    expect(await soundboard.playPad(p1!)).toMatchObject({ ok: false, code: 'not_running' });
    expect(engine.requests.some((path) => path.startsWith('open'))).toBe(false);
    expect(await soundboard.playPad(gone!)).toMatchObject({ ok: false, code: 'file_not_found' });

    engine.script('/product/sounds/play', () => {
      throw new Error('The backend request failed unexpectedly: boom');
    });
    expect(await soundboard.playPad(p1!)).toEqual({
      ok: false,
      code: 'error',
      detail: 'The backend request failed unexpectedly: boom',
    });
  });

  it('stops everything, polls once and announces it', async () => {
    const { soundboard, engine, events } = mount({ boards: [board('b', [pad('p1')])] });
    soundboard.outputs.setDevices(OUTPUTS);
    await soundboard.playPad(soundboard.store.getState().boards[0]!.pads[0]!);
    let announced = 0;
    events.addEventListener(SOUNDBOARD_CHANGED, () => announced++);
    await soundboard.stopAll();
    expect(engine.requests.slice(-2)).toEqual(['/product/sounds/stop', '/product/sounds']);
    expect(announced).toBe(1);
  });
});

describe('engine loader', () => {
  it('loads new and moved pads, the active board first, three at a time, skipping those loaded meanwhile', async () => {
    const pads = Array.from({ length: 5 }, (_, i) => pad(`a${i}`));
    const { soundboard, shell, engine } = mount({
      boards: [board('other', [pad('o1'), pad('voice', { voiceId: 'aria' })]), board('active', pads)],
    });
    soundboard.store.getState().setActiveBoard('active');
    const waiting: (() => void)[] = [];
    let inFlight = 0;
    let most = 0;
    shell.method('soundboardRequest', async (payload: { path: string; body: { id: string } }) => {
      if (payload.path !== '/product/sounds/load') return engine.request(payload);
      inFlight++;
      most = Math.max(most, inFlight);
      const gate = deferred<void>();
      waiting.push(() => gate.resolve());
      await gate.promise;
      inFlight--;
      return engine.request(payload);
    });
    await settle(LOADER_DELAY_MS - 1);
    expect(waiting).toHaveLength(0);
    await settle(1);
    // A play loads a3 while the pass waits: the pass leaves it alone.
    soundboard.loader.remember('a3', '/sounds/a3.wav');
    while (waiting.length > 0 || inFlight > 0) {
      waiting.shift()?.();
      await settle();
    }
    expect(most).toBe(3);
    const loadOrder = shell
      .methodCalls('soundboardRequest')
      .flatMap((p) =>
        (p as { path: string }).path === '/product/sounds/load' ? [(p as { body: { id: string } }).body.id] : [],
      );
    expect(loadOrder).toEqual(['a0', 'a1', 'a2', 'a4', 'o1']);

    // Nothing new: no loads. A pad whose file changed: loaded again.
    shell.method('soundboardRequest', engine.request);
    soundboard.store.getState().updatePad('active', 2, { path: '/sounds/new.wav' });
    engine.requests.length = 0;
    await settle(LOADER_DELAY_MS);
    expect(engine.requests).toEqual(['/product/sounds/load']);
    expect(engine.loaded.get('a2')).toBe('/sounds/new.wav');
  });

  it('stops without an output and tries the whole pass again 5 s later; a request meanwhile runs after it', async () => {
    const { soundboard, engine } = mount({ boards: [board('b', [pad('p1'), pad('p2'), pad('p3'), pad('p4')])] });
    engine.running = false;
    // The first pass follows the catalog.
    await soundboard.loadCatalog();
    await settle(LOADER_DELAY_MS);
    expect(engine.requests.filter((p) => p === '/product/sounds/load')).toHaveLength(3);
    engine.requests.length = 0;
    await settle(LOADER_RETRY_MS - 1);
    expect(engine.requests).toEqual([]);
    engine.running = true;
    await settle(1);
    expect([...engine.loaded.keys()].sort()).toEqual(['p1', 'p2', 'p3', 'p4']);

    engine.requests.length = 0;
    engine.restart();
    soundboard.loader.forget();
    const first = soundboard.loader.requestPass();
    soundboard.store.getState().setPad('b', 4, pad('p5'));
    void soundboard.loader.requestPass();
    await first;
    await settle();
    expect(engine.requests.filter((p) => p === '/product/sounds/load')).toHaveLength(5);
    expect(engine.loaded.has('p5')).toBe(true);
  });
});

describe('what plays', () => {
  it('polls at once and every 250 ms while anything plays, keeping start times', async () => {
    const { soundboard, engine, events } = mount();
    await settle();
    engine.requests.length = 0;
    engine.playing = [{ playId: 'x', id: 'p1', loop: true, elapsedMs: 1000 }];
    const now = Date.now();
    events.dispatchEvent(new Event(SOUNDBOARD_CHANGED));
    await settle();
    expect(soundboard.playing.getState()).toEqual({ entries: engine.playing, startedAt: { x: now - 1000 } });
    await settle(PLAYING_POLL_MS * 3);
    expect(engine.requests).toEqual(Array(4).fill('/product/sounds'));
    engine.playing = [];
    await settle(PLAYING_POLL_MS);
    await settle(PLAYING_POLL_MS * 4);
    expect(engine.requests).toHaveLength(5);
    expect(soundboard.playing.getState().entries).toEqual([]);
  });
});

describe('hotkeys and devices', () => {
  it('registers pad hotkeys and the stop hotkey, forgets unclaimed owners and keeps the registry’s answers', async () => {
    const registered = new Map<string, { accelerator: string | null; handler: (pressed: boolean) => void }>();
    const selected: string[] = [];
    const { soundboard, engine } = mount({
      boards: [
        board('b', [
          pad('p1', { hotkey: 'Control+KeyA' }),
          pad('v', { voiceId: 'aria', hotkey: 'F5' }),
          pad('p3', { hotkey: 'Shift+Digit1' }),
        ]),
      ],
      shortcuts: {
        register: async (owner, accelerator, handler) => {
          registered.set(owner, { accelerator, handler });
          return accelerator === 'Shift+Digit1' ? 'in_use' : undefined;
        },
      },
      selectVoice: (voiceId) => void selected.push(voiceId),
    });
    soundboard.store.getState().setStopHotkey('Alt+KeyS');
    await settle();
    expect(Object.fromEntries([...registered].map(([owner, { accelerator }]) => [owner, accelerator]))).toEqual({
      'soundboard:p1': 'Control+KeyA',
      'soundboard:v': 'F5',
      'soundboard:p3': 'Shift+Digit1',
      'soundboard:stop': 'Alt+KeyS',
    });
    expect(soundboard.hotkeyProblems.getState()).toEqual({ p3: 'in_use' });

    registered.get('soundboard:v')!.handler(true);
    registered.get('soundboard:p1')!.handler(false);
    registered.get('soundboard:p1')!.handler(true);
    await settle();
    expect(selected).toEqual(['aria']);
    expect(engine.requests).toContain('/product/sounds/play');
    registered.get('soundboard:stop')!.handler(true);
    await settle();
    expect(engine.requests).toContain('/product/sounds/stop');

    soundboard.store.getState().updatePad('b', 2, { hotkey: undefined });
    await settle();
    expect(registered.get('soundboard:p3')!.accelerator).toBeNull();
    expect(soundboard.hotkeyProblems.getState()).toEqual({});
  });

  it('closes the output at first and when it goes, reopens only on a change, and routes previews', async () => {
    const { soundboard, shell, engine } = mount();
    const outputs = () => engine.requests.filter((p) => p === '/product/sounds/output' || p.startsWith('open'));
    soundboard.outputs.setDevices({ output: 'Out', monitor: null, headphones: 'Phones' });
    soundboard.outputs.setDevices({ output: 'Out', monitor: null, headphones: 'Phones' });
    soundboard.outputs.setDevices({ output: 'Out', monitor: 'Mon', headphones: 'Phones' });
    soundboard.outputs.setDevices({ output: null, monitor: 'Mon', headphones: 'Phones' });
    await settle();
    expect(outputs()).toEqual(['/product/sounds/output', 'open Out', '/product/sounds/output']);
    expect(shell.methodCalls('soundboardOpenOutput')).toEqual([
      { outputDevice: 'Out', monitorDevice: 'Mon', reopenOnly: true },
    ]);

    shell.method('soundboardPreviewOutput', () => ({ ok: false, code: 'engine_not_running' }));
    soundboard.outputs.setDevices({ output: 'Out', monitor: null, headphones: 'Phones' });
    const hide = soundboard.outputs.previewViewShown();
    await settle();
    shell.method('soundboardPreviewOutput', { ok: true });
    soundboard.outputs.setDevices({ output: 'Out', monitor: null, headphones: 'Phones' });
    hide();
    hide();
    await settle();
    // The failed one is sent again; then none once no view previews.
    expect(shell.methodCalls('soundboardPreviewOutput')).toEqual([
      { device: null },
      { device: 'Phones' },
      { device: 'Phones' },
      { device: null },
    ]);
  });
});
