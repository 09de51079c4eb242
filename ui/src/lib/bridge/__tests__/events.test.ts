import { afterEach, expect, it, vi } from 'vitest';
import { hydratingShell, settle, setUp } from './harness';

let tearDown = async () => {};
afterEach(() => tearDown());

async function hydrated() {
  const ctx = setUp();
  tearDown = ctx.tearDown;
  await ctx.bridge.hydrate();
  await settle();
  return ctx;
}

it('publishes every enveloped event on the topic it names, in subscription order', async () => {
  const { shell, api } = await hydrated();
  const seen: string[] = [];
  api.subscribeAudioDevicesChanged((payload) => seen.push(`first ${JSON.stringify(payload)}`));
  const off = api.subscribeAudioDevicesChanged(() => seen.push('second'));
  api.subscribeCustomVoiceApiRequests((payload) => seen.push(`request ${JSON.stringify(payload)}`));
  api.subscribeVoiceModelDownloadProgress(() => {
    throw new Error('a broken subscriber');
  });
  api.subscribeVoiceModelDownloadProgress((payload) => seen.push(`progress ${JSON.stringify(payload)}`));
  const uncaught = vi.spyOn(globalThis, 'queueMicrotask').mockImplementation(() => undefined);

  shell.emitBackend('audioDevicesChanged');
  off();
  shell.emitBackend('audioDevicesChanged');
  shell.emitBackend('customVoiceApiRequest', { requestId: 'r1', action: 'delete', voiceId: 'v1' });
  shell.emitBackend('voiceModelDownloadProgress', { voiceId: 'v', progress: 0.5 });
  shell.emitBackend('somethingNew', 1);
  shell.emit('native-backend-event', 'not an envelope');
  uncaught.mockRestore();

  expect(seen).toEqual([
    'first null',
    'second',
    'first null',
    'request {"requestId":"r1","action":"delete","voiceId":"v1"}',
    'progress {"voiceId":"v","progress":0.5}',
  ]);
});

it('a voice-changer status goes to the tray before the page hears of it', async () => {
  const { shell, api } = await hydrated();
  shell.calls.length = 0;
  const traySent: unknown[] = [];
  api.subscribeVoiceTransformStatus(() => traySent.push(shell.callsOf('set_tray_state').map((args) => args['status'])));

  shell.emitBackend('voiceTransformStatus', { state: 'running', message: 'Running' });
  shell.emitBackend('voiceTransformStatus', { message: 'no state' });

  expect(traySent).toEqual([['running'], ['running', 'idle']]);
  expect(shell.callsOf('set_tray_state')[0]?.['labels']).toMatchObject({
    status: 'Status: Active',
    pendingAction: 'Stopping…',
  });
});

it('maps the shell events to their topics and drops unknown quality modes and voice ids that are not ids', async () => {
  const { shell, api } = await hydrated();
  const seen: [string, unknown][] = [];
  api.subscribeToggleVoiceChanger((p) => seen.push(['toggle', p]));
  api.subscribeTrayVoiceSelected((p) => seen.push(['voice', p]));
  api.subscribeTrayQualitySelected((p) => seen.push(['quality', p]));
  api.subscribeTrayMonitoringToggled((p) => seen.push(['monitoring', p]));

  shell.emit('toggle-voice-changer', { ignored: true });
  shell.emit('tray-voice-selected', 'voice-7');
  shell.emit('tray-voice-selected', '');
  shell.emit('tray-voice-selected', 7);
  shell.emit('tray-quality-selected', 'high-quality');
  shell.emit('tray-quality-selected', 'ultra');
  shell.emit('tray-quality-selected', null);
  shell.emit('tray-monitoring-toggled');

  expect(seen).toEqual([
    ['toggle', null],
    ['voice', { voiceId: 'voice-7' }],
    ['quality', { qualityMode: 'high-quality' }],
    ['monitoring', null],
  ]);
});

it('turns statistics on for the first subscriber and off when the last one leaves', async () => {
  const { shell, api } = await hydrated();
  const received: unknown[] = [];
  const first = api.subscribeStatistics((p) => received.push(p));
  const second = api.subscribeStatistics(() => undefined);
  shell.emitBackend('statistics', { cpuUsage: 12 });
  first();
  first();
  expect(shell.methodCalls('setStatisticsEnabled')).toEqual([{ enabled: true }]);
  second();
  const third = api.subscribeStatistics(() => undefined);
  third();

  expect(received).toEqual([{ cpuUsage: 12 }]);
  expect(shell.methodCalls('setStatisticsEnabled')).toEqual([
    { enabled: true },
    { enabled: false },
    { enabled: true },
    { enabled: false },
  ]);
});

it('keeps the local API status that hydration reports, for screens that subscribe later', async () => {
  const shell = hydratingShell();
  const PORT_TAKEN = 'Could not start the local API on port 19470. Address already in use';
  shell.method('applyApiSettings', () => {
    shell.emitBackend('localApiStatus', { running: false, error: PORT_TAKEN });
    throw new Error(PORT_TAKEN);
  });
  const ctx = setUp({ shell });
  tearDown = ctx.tearDown;
  const { api } = ctx;
  expect(api.getLocalApiStatus()).toBeNull();
  await ctx.bridge.hydrate();
  await settle();
  expect(api.getLocalApiStatus()).toEqual({ running: false, error: PORT_TAKEN });

  const seen: unknown[] = [];
  api.subscribeLocalApiStatus((status) => seen.push(status));
  const payloads = [
    [
      { running: true, error: null },
      { running: true, error: null },
    ],
    [
      { running: 'yes', error: '' },
      { running: false, error: null },
    ],
    [null, { running: false, error: null }],
  ] as const;
  for (const [payload] of payloads) shell.emitBackend('localApiStatus', payload);
  expect(seen).toEqual(payloads.map(([, status]) => status));
  expect(api.getLocalApiStatus()).toEqual({ running: false, error: null });
});

it('keeps every store recovery told, from hydration on, and drops one that does not read', async () => {
  const shell = hydratingShell();
  const told = { key: 'appSettings', keptAs: '/store/appSettings.json.unreadable-1', reset: ['apiKey'] };
  shell.command('native_store_snapshot', () => {
    shell.emitBackend('storeRecovered', told);
    return {};
  });
  const ctx = setUp({ shell });
  tearDown = ctx.tearDown;
  await ctx.bridge.hydrate();
  await settle();
  expect(ctx.api.getStoreRecoveries()).toEqual([told]);

  const seen: unknown[] = [];
  ctx.api.subscribeStoreRecoveries((list) => seen.push(list));
  const warned = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  for (const payload of [null, { key: 'k', keptAs: '', reset: [] }, { key: 'k', keptAs: '/k', reset: [1] }]) {
    shell.emitBackend('storeRecovered', payload);
  }
  expect(warned).toHaveBeenCalledTimes(3);
  warned.mockRestore();
  const next = { key: 'quavora-voice-config-v1', keptAs: '/store/v.json.unreadable-2', reset: [] };
  shell.emitBackend('storeRecovered', next);
  expect(seen).toEqual([[told, next]]);
});
