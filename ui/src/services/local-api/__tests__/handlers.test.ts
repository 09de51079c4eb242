// The pages' answers to the local API's forwarded requests, over the real bridge and a FakeShell:
// custom voices (files read once, media prepared, the account's writes settled before the
// reply), sound pads (list, play with the engine's codes, stop, the playing report) and the
// changes the API made in the backend.
import { describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { deferred, hydratingShell, recordingReporter } from '../../../lib/bridge/__tests__/harness';
import { createDesktopBridge } from '../../../lib/bridge/bridge';
import { createAccountStore } from '../../api/account-store';
import { configureApi } from '../../api/http';
import type { VoiceEntry } from '../../api/library';
import { PLAYING_POLL_MS } from '../../soundboard/playing';
import { API, board, mount, pad, settle } from '../../soundboard/__tests__/fixture';
import { startLocalApiHandlers, type CustomVoiceMedia } from '../handlers';

const UUID = '2f1c5e2a-8b4d-4c1e-9a3f-0d2b6c7e8f90';
const CDN = 'https://cdn.quavora.test';

interface Setup {
  media?: Partial<CustomVoiceMedia>;
  library?: VoiceEntry[];
  refresh?: () => Promise<unknown>;
}

async function setUp({ media = {}, library = [], refresh }: Setup = {}) {
  const shell = hydratingShell();
  const { soundboard, engine } = mount({
    shell,
    boards: [
      {
        ...board('starter', [pad('v1', { voiceId: 'aria' }), null, pad('c1', { catalogId: 'laser', loop: true })]),
        name: null,
      },
      board('Mine', [null, null, null, pad('o1', { ownSoundId: UUID }), pad('v2', { voiceId: 'custom' }), pad('f1')]),
    ],
  });
  const laser = { id: 'laser', name: 'Laser', image: `${CDN}/laser.webp`, duration: 1, path: '/l.mp3', remote: false };
  soundboard.catalog.setState({ loaded: true, sounds: [laser], boards: [], byId: { laser } });
  soundboard.store.setState({
    communitySounds: {
      [UUID]: {
        id: UUID,
        name: 'C',
        image: 'data:image/png;base64,AA',
        duration: 1,
        bytes: 1,
        createdAt: '',
        visibility: 'public',
        reasonCode: null,
        addCount: 0,
      },
    },
  });
  const files: Record<string, ArrayBuffer> = {
    audio: new Uint8Array([1, 2, 3]).buffer,
    image: new Uint8Array([9]).buffer,
  };
  shell.command('native_api_request_file', ({ requestId, kind }: { requestId: string; kind: string }) => {
    const bytes = requestId === 'r1' ? files[kind] : undefined;
    if (!bytes) throw new Error('The file is no longer available.');
    delete files[kind];
    return bytes;
  });
  shell.method('customVoiceApiReply', null);
  shell.method('soundApiPlaying', null);
  const saves: ReturnType<typeof deferred<void>>[] = [];
  shell.command('native_save_store', () => {
    const save = deferred<void>();
    saves.push(save);
    return save.promise;
  });
  const bridge = createDesktopBridge({ reporter: recordingReporter(), storage: null });
  await bridge.hydrate();
  const account = createAccountStore(bridge.api);
  account.setState({ voiceLibrary: library });
  const rest: string[] = [];
  configureApi({
    apiBase: API,
    fetch: async (input, init) => {
      const path = String(input).slice(API.length);
      rest.push(`${init?.method} ${path}${typeof init?.body === 'string' ? ` ${init.body}` : ''}`);
      if (path.endsWith('/uploads')) return Response.json({ status: 'ok', uploadId: 'u1' });
      if (path === '/api/v1/realtime/custom-voices' && init?.method === 'POST')
        return Response.json({ status: 'ok', data: { id: 'cv1' } });
      if (path.endsWith('/custom-voices/taken'))
        return Response.json({ status: 'error', reason: 'voice_protected' }, { status: 409 });
      return Response.json({ status: 'ok' });
    },
  });
  const selected: string[] = [];
  const converted: string[] = [];
  const runControl = createStore(() => ({
    selectedVoiceId: '',
    onSelectVoice: async (id: string) => void selected.push(id),
  }));
  const updateConfig = vi.fn();
  const setMonitoringEnabled = vi.fn();
  const controller = createStore(() => ({ updateConfig, setMonitoringEnabled }));
  const handlers = startLocalApiHandlers({
    bridge: bridge.api,
    soundboard,
    account,
    runControl: runControl as never,
    controller: controller as never,
    cdnBase: CDN,
    refreshLibrary:
      refresh ??
      (async () =>
        account
          .getState()
          .setVoiceLibrary([
            ...library,
            { id: 'cv1', name: 'Server Name', image: `${CDN}/voice_images/cv1.webp`, isCustom: true },
          ])),
    media: async () => ({
      convertLocalMediaToWav: async (file, fileName) => {
        converted.push(fileName);
        return file instanceof Blob ? file.arrayBuffer() : file;
      },
      prepareCustomVoiceSample: async (wav) => ({ wav: new Blob([wav]), checksum: 'c'.repeat(64), durationMs: 7000 }),
      prepareCustomVoiceImage: async (file) => file,
      ...media,
    }),
  });
  const replies = () =>
    shell.methodCalls('customVoiceApiReply') as { requestId: string; status: number; body: unknown }[];
  const ask = async (event: 'customVoiceApiRequest' | 'soundApiRequest', payload: Record<string, unknown>) => {
    const before = replies().length;
    shell.emitBackend(event, payload);
    for (let i = 0; i < 50 && replies().length === before; i++) {
      saves.shift()?.resolve();
      await settle();
    }
    return replies()[before];
  };
  return {
    shell,
    soundboard,
    engine,
    account,
    handlers,
    ask,
    replies,
    saves,
    rest,
    selected,
    converted,
    updateConfig,
    setMonitoringEnabled,
    runControl,
  };
}

describe('custom-voice requests', () => {
  it('creates a voice from the request’s files and answers once the account store is written', async () => {
    const { shell, ask, rest, saves, replies, converted } = await setUp();
    shell.emitBackend('customVoiceApiRequest', {
      requestId: 'r1',
      action: 'create',
      name: 'My Voice',
      audioFileName: 'take.mp3',
      hasImage: true,
    });
    for (let i = 0; i < 20 && shell.callsOf('native_save_store').length < 1; i++) await settle();
    await settle();
    // Two writes of the account store are on their way, one after the other (the library set
    // up, then refreshed): the answer waits for both.
    saves.shift()!.resolve();
    await settle();
    expect(replies()).toEqual([]);
    expect(saves).toHaveLength(1);
    saves.shift()!.resolve();
    await settle();
    expect(replies()).toEqual([
      {
        requestId: 'r1',
        status: 200,
        body: { ok: true, voice: { id: 'cv1', name: 'Server Name', imageUrl: `${CDN}/voice_images/cv1.webp` } },
      },
    ]);
    expect(await ask('customVoiceApiRequest', { requestId: 'other', action: 'delete', voiceId: 'x' })).toEqual({
      requestId: 'other',
      status: 200,
      body: { ok: true },
    });
    expect(rest).toEqual([
      'POST /api/v1/realtime/custom-voices/uploads',
      'PUT /api/v1/realtime/custom-voices/uploads/u1/sample',
      'PUT /api/v1/realtime/custom-voices/uploads/u1/image',
      'POST /api/v1/realtime/custom-voices {"uploadId":"u1","name":"My Voice","sampleChecksum":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","durationMs":7000,"hasImage":true}',
      'DELETE /api/v1/realtime/custom-voices/x',
    ]);
    expect(converted).toEqual(['take.mp3']);
    expect(shell.callsOf('native_api_request_file')).toEqual([
      { requestId: 'r1', kind: 'audio' },
      { requestId: 'r1', kind: 'image' },
    ]);
  });

  it.each([
    [
      'speech too short',
      { prepareCustomVoiceSample: async () => Promise.reject(new Error('sample_too_short')) },
      400,
      'The audio needs at least 5 seconds of clear speech.',
    ],
    [
      'an unreadable image',
      { prepareCustomVoiceImage: async () => Promise.reject(new Error('decode failed')) },
      400,
      'The image could not be read.',
    ],
    [
      'an unknown failure',
      { convertLocalMediaToWav: async () => Promise.reject(new Error('Converter crashed')) },
      500,
      'Converter crashed',
    ],
    [
      'a failure without text',
      { convertLocalMediaToWav: async () => Promise.reject(new Error('')) },
      500,
      'The custom voice request failed.',
    ],
  ])('answers %s with its status and text, creating nothing', async (_case, media, status, error) => {
    const { ask, rest } = await setUp({ media });
    expect(
      await ask('customVoiceApiRequest', {
        requestId: 'r1',
        action: 'create',
        name: 'V',
        audioFileName: 'a.wav',
        hasImage: true,
      }),
    ).toEqual({ requestId: 'r1', status, body: { ok: false, error } });
    expect(rest).toEqual([]);
  });

  it('deletes through the account, with the server’s refusal and a failed refresh', async () => {
    const { ask } = await setUp({ refresh: async () => Promise.reject(new Error('offline')) });
    expect(await ask('customVoiceApiRequest', { requestId: 'a', action: 'delete', voiceId: 'cv1' })).toMatchObject({
      status: 200,
      body: { ok: true },
    });
    expect(await ask('customVoiceApiRequest', { requestId: 'b', action: 'delete', voiceId: 'taken' })).toEqual({
      requestId: 'b',
      status: 409,
      body: {
        ok: false,
        error: 'This voice is public in Community with more than 100 likes. Request its removal in the app.',
      },
    });
  });
});

describe('sound requests', () => {
  it('lists the boards with their pads and pictures', async () => {
    const { ask } = await setUp({
      library: [
        { id: 'aria', name: 'Aria', image: 'voice_images/aria.webp' },
        { id: 'custom', name: 'Mine', isCustom: true },
      ],
    });
    expect(await ask('soundApiRequest', { requestId: 'l', action: 'list' })).toEqual({
      requestId: 'l',
      status: 200,
      body: {
        ok: true,
        boards: [
          {
            id: 'starter',
            name: 'Starter board',
            pads: [
              { id: 'v1', name: 'v1', imageUrl: `${CDN}/voice_images/aria.webp`, loop: false, slot: 0 },
              { id: 'c1', name: 'c1', imageUrl: `${CDN}/laser.webp`, loop: true, slot: 2 },
            ],
          },
          {
            id: 'Mine',
            name: 'Mine',
            pads: [
              { id: 'o1', name: 'o1', imageUrl: null, loop: false, slot: 3 },
              { id: 'v2', name: 'v2', imageUrl: null, loop: false, slot: 4 },
              { id: 'f1', name: 'f1', imageUrl: null, loop: false, slot: 5 },
            ],
          },
        ],
      },
    });
  });

  it('plays, selects voices, reports what plays and stops', async () => {
    const { ask, selected, engine, shell, soundboard } = await setUp();
    expect(await ask('soundApiRequest', { requestId: '1', action: 'play', padId: 'nope' })).toMatchObject({
      status: 404,
      body: { ok: false, error: 'Sound not found.' },
    });
    expect(await ask('soundApiRequest', { requestId: '2', action: 'play', padId: 'v1' })).toMatchObject({
      status: 200,
      body: { ok: true },
    });
    expect(selected).toEqual(['aria']);
    expect(engine.requests).not.toContain('/product/sounds/play');

    // No output device known: the engine's not_running comes back as the API's text.
    expect(await ask('soundApiRequest', { requestId: '3', action: 'play', padId: 'c1' })).toMatchObject({
      status: 400,
      body: { ok: false, error: 'Choose a microphone output in the desktop app first.' },
    });

    soundboard.outputs.setDevices({ output: 'Out', monitor: null, headphones: null });
    expect(await ask('soundApiRequest', { requestId: '4', action: 'play', padId: 'c1' })).toMatchObject({
      status: 200,
      body: { ok: true },
    });
    await settle(PLAYING_POLL_MS);
    expect(shell.methodCalls('soundApiPlaying')).toEqual([{ playing: ['c1'] }]);
    await settle(PLAYING_POLL_MS * 4);
    expect(shell.methodCalls('soundApiPlaying')).toHaveLength(1);

    expect(await ask('soundApiRequest', { requestId: '5', action: 'stop' })).toMatchObject({
      status: 200,
      body: { ok: true },
    });
    await settle(PLAYING_POLL_MS * 4);
    expect(shell.methodCalls('soundApiPlaying')).toEqual([{ playing: ['c1'] }, { playing: [] }]);

    engine.script('/product/sounds/play', { ok: false, code: 'output_failed' }, { ok: false, code: 'silent' });
    expect((await ask('soundApiRequest', { requestId: '6', action: 'play', padId: 'c1' }))?.body).toEqual({
      ok: false,
      error: 'The sound output could not be opened. Check the audio settings in the desktop app.',
    });
    expect((await ask('soundApiRequest', { requestId: '7', action: 'play', padId: 'c1' }))?.body).toEqual({
      ok: false,
      error: 'The sound could not be played.',
    });
    vi.spyOn(soundboard.store, 'getState').mockImplementationOnce(() => {
      throw new Error('broken');
    });
    expect(await ask('soundApiRequest', { requestId: '8', action: 'list' })).toMatchObject({
      status: 500,
      body: { ok: false, error: 'The sound request failed.' },
    });
  });

  it('follows the voice, quality and monitoring the API set, until disposed', async () => {
    const { shell, runControl, updateConfig, setMonitoringEnabled, handlers } = await setUp();
    shell.emitBackend('voiceSelectedFromApi', { voiceId: 'bram' });
    shell.emitBackend('qualitySelectedFromApi', { qualityMode: 'low-latency' });
    shell.emitBackend('qualitySelectedFromApi', { qualityMode: 'best' });
    shell.emitBackend('monitoringChangedFromApi', { enabled: true });
    expect(runControl.getState().selectedVoiceId).toBe('bram');
    expect(updateConfig.mock.calls).toEqual([['qualityMode', 'low-latency']]);
    expect(setMonitoringEnabled.mock.calls).toEqual([[true]]);
    handlers.dispose();
    shell.emitBackend('monitoringChangedFromApi', { enabled: false });
    shell.emitBackend('soundApiRequest', { requestId: 'late', action: 'list' });
    await settle();
    expect(setMonitoringEnabled.mock.calls).toHaveLength(1);
    expect(shell.methodCalls('customVoiceApiReply')).toEqual([]);
  });
});
