// The backend's replies are outside data: a member of the wrong type or a missing one reads as
// absent or its default, a reply that is not an object as an empty one, and nothing else of the
// reply reaches the pages. An event that does not read as its record never reaches them.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  readAuthFetchAnswer,
  readCustomVoiceApiRequest,
  readDesktopAuthAnswer,
  readDesktopSignInLink,
  readDeviceListAnswer,
  readDownloadProgress,
  readEngineLogLine,
  readEngineRuntimeStatus,
  readEngineState,
  readGpuSupport,
  readMonitoringChanged,
  readQualitySelected,
  readRunAnswer,
  readSoundApiRequest,
  readStatistics,
  readVirtualMicAnswer,
  readVoiceModelCheck,
  readVoiceModelDownload,
  readVoiceSelected,
} from '../replies';
import { settle, setUp } from './harness';

const MIC = { id: 'mic', name: 'Mic', maxInputChannels: 1, maxOutputChannels: 0, defaultSampleRate: 48000 };

describe('reply readers', () => {
  // [reply, what is wrong, the reply as sent, the record]
  const cases: [string, string, () => unknown, unknown][] = [
    [
      'run answer',
      'ok as text, a status without a state, an error that is a number',
      () => readRunAnswer({ ok: 'true', status: { message: 'On' }, error: 5, requiresRestart: 1 }),
      { ok: false, status: null, requiresRestart: false },
    ],
    [
      'run answer',
      'not an object',
      () => readRunAnswer('running'),
      { ok: false, status: null, requiresRestart: false },
    ],
    [
      'run status',
      'members missing or of the wrong type, an extra member',
      () =>
        readEngineState({
          state: 'running',
          startedAt: '5',
          runId: 7,
          pid: 1,
          performance: { rtf: 'fast', breakdown: { chunkMs: 10, deviceMs: Infinity } },
        }),
      { state: 'running', message: '', startedAt: null, updatedAt: 0, performance: { breakdown: { chunkMs: 10 } } },
    ],
    ['run status', 'a state this client does not know', () => readEngineState({ state: 'paused' }), null],
    [
      'engine package status',
      'progress as text, a variant that is a list, a version that is a number',
      () => readEngineRuntimeStatus({ phase: 'downloading', progress: '0.5', variant: ['x'], engineVersion: 2 }),
      { phase: 'downloading' },
    ],
    ['engine package status', 'a list', () => readEngineRuntimeStatus([]), null],
    [
      'device list',
      'an entry without channel counts, devices not a list, an empty error',
      () => readDeviceListAnswer({ ok: true, devices: [MIC, { id: 'broken', name: 'Broken' }], error: '' }),
      { ok: true, devices: [MIC] },
    ],
    ['device list', 'devices missing', () => readDeviceListAnswer({ ok: true }), { ok: true, devices: [] }],
    [
      'engine log line',
      'a level that is a number, the time as text',
      () => readEngineLogLine({ message: 'ready', level: 3, timestamp: '1' }),
      { level: 'info', source: 'quavora', message: 'ready' },
    ],
    ['engine log line', 'no message', () => readEngineLogLine({ level: 'info' }), null],
    [
      'voice sample progress',
      'progress as text, received bytes not finite',
      () => readDownloadProgress({ voiceId: 'v', phase: 'downloading', progress: '0.5', receivedBytes: NaN }),
      { voiceId: 'v', phase: 'downloading' },
    ],
    ['voice sample progress', 'a voice id that is a number', () => readDownloadProgress({ voiceId: 1 }), null],
    [
      'voice sample check',
      'exists as text, the sample a number',
      () => readVoiceModelCheck({ exists: 'yes', checksumMatch: true, refWav: 3 }),
      { exists: false, checksumMatch: true, refWav: '' },
    ],
    [
      'voice sample download',
      'an empty sample, an error that is an object',
      () => readVoiceModelDownload({ ok: true, refWav: '', error: { text: 'x' } }),
      { ok: true, cancelled: false },
    ],
    [
      'voice sample download',
      "a cancel's text without the flag, the flag as text",
      () => readVoiceModelDownload({ ok: false, error: 'Voice sample download cancelled.', cancelled: 'true' }),
      { ok: false, error: 'Voice sample download cancelled.', cancelled: false },
    ],
    [
      'virtual microphone',
      'aliases with a number, a label that is an object, a diagnostic that is an object',
      () =>
        readVirtualMicAnswer({
          installed: true,
          outputMatchAliases: ['Quavora', 3],
          micLabel: {},
          stage: 'verify',
          script_line: { line: 1 },
        }),
      {
        ok: null,
        status: {
          installed: true,
          deviceName: null,
          outputMatch: null,
          outputMatchAliases: ['Quavora'],
          micLabel: null,
          restartRequired: false,
          updateAvailable: false,
        },
        details: { installed: true, stage: 'verify' },
      },
    ],
    [
      'browser sign-in',
      'a token that is empty, an error that is null',
      () => readDesktopAuthAnswer({ ok: true, customToken: '', error: null }),
      { ok: true },
    ],
    [
      'graphics check',
      'a status we do not know',
      () => readGpuSupport({ status: 'great', reason: 'x', vendor: 'y', dedicatedMemoryMb: 1 }),
      null,
    ],
    [
      'graphics check',
      'memory as text, no vendor',
      () => readGpuSupport({ status: 'limited', reason: 'integrated_gpu_only', dedicatedMemoryMb: '512' }),
      { status: 'limited', reason: 'integrated_gpu_only', vendor: '', dedicatedMemoryMb: null },
    ],
    ['identity relay', 'no body', () => readAuthFetchAnswer({ status: 200, headers: {} }), null],
    [
      'identity relay',
      'a header that is a number',
      () => readAuthFetchAnswer({ status: 200, body: '{}', headers: { 'content-type': 'a/b', age: 5 } }),
      { status: 200, statusText: '', headers: { 'content-type': 'a/b' }, body: '{}' },
    ],
  ];

  it.each(cases)('%s: %s', (_reply, _wrong, read, expected) => {
    expect(read()).toEqual(expected);
  });
});

describe('event readers', () => {
  const readers = {
    statistics: readStatistics,
    voiceSelectedFromApi: readVoiceSelected,
    qualitySelectedFromApi: readQualitySelected,
    monitoringChangedFromApi: readMonitoringChanged,
    customVoiceApiRequest: readCustomVoiceApiRequest,
    soundApiRequest: readSoundApiRequest,
    desktopSignInLink: readDesktopSignInLink,
  };
  const create = { requestId: 'r1', action: 'create', name: 'My Voice', audioFileName: 'take.mp3', hasImage: false };
  const play = { requestId: 's1', action: 'play', padId: 'p1' };
  const link = { url: 'https://broker.example/live/sign-in?state=s-1', browserOpened: false };
  // [event, payload, the record, or null when the payload is dropped]
  const cases: [keyof typeof readers, unknown, unknown][] = [
    [
      'statistics',
      { cpuUsage: 0.25, ramUsage: null, storageUsage: 0.5, swap: 1 },
      { cpuUsage: 0.25, ramUsage: null, storageUsage: 0.5 },
    ],
    ['statistics', { cpuUsage: '25%', ramUsage: Infinity }, {}],
    ['statistics', [0.25], null],
    ['voiceSelectedFromApi', { voiceId: 'bram', by: 'api' }, { voiceId: 'bram' }],
    ['voiceSelectedFromApi', { voiceId: '' }, null],
    ['voiceSelectedFromApi', { voiceId: 7 }, null],
    ['qualitySelectedFromApi', { qualityMode: 'low-latency' }, { qualityMode: 'low-latency' }],
    ['qualitySelectedFromApi', { qualityMode: 'best' }, null],
    ['monitoringChangedFromApi', { enabled: false }, { enabled: false }],
    ['monitoringChangedFromApi', { enabled: 'true' }, null],
    ['monitoringChangedFromApi', null, null],
    ['customVoiceApiRequest', { ...create, imagePath: '/x.png' }, create],
    ['customVoiceApiRequest', { ...create, hasImage: 'yes' }, null],
    ['customVoiceApiRequest', { ...create, name: undefined }, null],
    [
      'customVoiceApiRequest',
      { requestId: 'r2', action: 'delete', voiceId: 'cv1', name: 'x' },
      { requestId: 'r2', action: 'delete', voiceId: 'cv1' },
    ],
    ['customVoiceApiRequest', { requestId: 'r2', action: 'delete' }, null],
    ['customVoiceApiRequest', { requestId: 'r2', action: 'rename', voiceId: 'cv1' }, null],
    ['customVoiceApiRequest', { action: 'delete', voiceId: 'cv1' }, null],
    ['soundApiRequest', { requestId: 's1', action: 'list', padId: 'p1' }, { requestId: 's1', action: 'list' }],
    ['soundApiRequest', { requestId: 's1', action: 'stop' }, { requestId: 's1', action: 'stop' }],
    ['soundApiRequest', play, play],
    ['soundApiRequest', { ...play, padId: 3 }, null],
    ['soundApiRequest', { ...play, requestId: 5 }, null],
    ['soundApiRequest', 'list', null],
    ['desktopSignInLink', { ...link, provider: 'google' }, link],
    ['desktopSignInLink', { ...link, url: 'javascript:alert(1)' }, null],
    ['desktopSignInLink', { ...link, url: 'https://' }, null],
    ['desktopSignInLink', { url: link.url }, null],
  ];

  it.each(cases)('%s: %j', (event, payload, expected) => {
    expect(readers[event](payload)).toEqual(expected);
  });
});

describe('through the bridge', () => {
  let tearDown = async () => {};
  afterEach(() => tearDown());

  it('hands the pages the record, not what the backend sent', async () => {
    const ctx = setUp();
    tearDown = ctx.tearDown;
    ctx.shell.method('checkVoiceModel', { exists: 1, checksumMatch: true, refWav: '/s.wav', path: '/x' });
    ctx.shell.method('voiceTransformGetStatus', 'idle');
    ctx.shell.command('get_gpu_support', null);

    expect(await ctx.api.checkVoiceModel({ voiceId: 'v', expectedChecksum: null })).toEqual({
      exists: false,
      checksumMatch: true,
      refWav: '/s.wav',
    });
    expect(await ctx.api.getVoiceTransformationStatus()).toBeNull();
    expect(await ctx.api.getGpuSupport()).toBeNull();
  });

  it('hands an event over as its record, and drops one that does not read with a warning', async () => {
    const ctx = setUp();
    tearDown = ctx.tearDown;
    await ctx.bridge.hydrate();
    await settle();
    const seen: unknown[] = [];
    ctx.api.subscribeSoundApiRequests((request) => seen.push(request));
    ctx.api.subscribeMonitoringChangedFromApi((change) => seen.push(change));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    ctx.shell.emitBackend('soundApiRequest', { requestId: 's1', action: 'play', padId: 'p1', extra: true });
    ctx.shell.emitBackend('soundApiRequest', { requestId: 's2', action: 'play' });
    ctx.shell.emitBackend('monitoringChangedFromApi', { enabled: 1 });
    ctx.shell.emitBackend('monitoringChangedFromApi', { enabled: true });

    expect(seen).toEqual([{ requestId: 's1', action: 'play', padId: 'p1' }, { enabled: true }]);
    expect(warn.mock.calls.map((args) => args.join(' '))).toEqual([
      '[desktop-bridge] Dropped a soundApiRequest event that does not read.',
      '[desktop-bridge] Dropped a monitoringChangedFromApi event that does not read.',
    ]);
    warn.mockRestore();
  });
});
