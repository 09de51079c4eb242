import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, fail } from '../../testing/fake-shell';
import type { AnalyticsSdk } from '../sdk';
import { start } from '../start';

const complete = { apiKey: 'key', projectId: 'project', appId: 'app', measurementId: 'G-TEST' };

let uninstall = () => {};
afterEach(() => uninstall());

it.each([
  ['no configuration', { apiKey: '', projectId: '', appId: '', measurementId: '' }],
  ['a blank measurement stream', { ...complete, measurementId: '  ' }],
])('with %s the page replies an initialization error', async (_case, config) => {
  const shell = new FakeShell({ commands: { desktop_measurement_reply: null } });
  uninstall = shell.install();
  await start(config);
  expect(shell.callsOf('desktop_measurement_reply')).toEqual([{ message: { type: 'error', code: 'initialization' } }]);
});

it('ignores a refused reply', async () => {
  const shell = new FakeShell({
    commands: { desktop_measurement_reply: fail('Command unavailable from this document') },
  });
  uninstall = shell.install();
  await expect(start({ ...complete, apiKey: '' })).resolves.toBeUndefined();
});

describe('a configured page', () => {
  const bootstrap = { clientId: '123.456', sessionId: 777, appVersion: '2.12.2', platform: 'mac', development: false };
  let calls: unknown[][];
  let recorded: unknown[];
  let loadPerformance: () => Promise<(trace: unknown) => void>;
  const sdk = (): AnalyticsSdk => ({
    supported: async () => true,
    initializeApp: async (config) => void calls.push(['initializeApp', config]),
    setConsent: (consent) => void calls.push(['setConsent', consent]),
    initializeAnalytics: (options) => void calls.push(['initializeAnalytics', options]),
    setUserProperties: (properties) => void calls.push(['setUserProperties', properties]),
    logEvent: (name, params) => void calls.push(['logEvent', name, params]),
    setUserId: (id) => void calls.push(['setUserId', id]),
    loadPerformance: () => loadPerformance(),
  });
  const webConfig = (measurementId: string, status = 200) =>
    vi.fn(async () => new Response(JSON.stringify({ measurementId }), { status }));
  let shell: FakeShell;

  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    recorded = [];
    loadPerformance = async () => (trace) => void recorded.push(trace);
    shell = new FakeShell({ commands: { desktop_measurement_reply: null } });
    uninstall = shell.install();
    window.__MEASUREMENT_BOOTSTRAP__ = bootstrap;
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.__MEASUREMENT_BOOTSTRAP__;
    delete window.__receiveMeasurement;
    delete window.__resyncMeasurement;
  });
  const replies = () => shell.callsOf('desktop_measurement_reply').map((args) => args['message']);

  it('checks the stream, sets analytics up without advertising signals and answers ready', async () => {
    const fetcher = webConfig('G-TEST');
    await start(complete, { sdk: sdk(), fetch: fetcher });
    expect(fetcher).toHaveBeenCalledWith('https://firebase.googleapis.com/v1alpha/projects/-/apps/app/webConfig', {
      headers: { 'x-goog-api-key': 'key' },
      signal: expect.any(AbortSignal),
    });
    expect(calls).toEqual([
      ['initializeApp', complete],
      ['setConsent', { ad_storage: 'denied', ad_user_data: 'denied', ad_personalization: 'denied' }],
      [
        'initializeAnalytics',
        {
          client_id: '123.456',
          send_page_view: false,
          allow_google_signals: false,
          allow_ad_personalization_signals: false,
          cookie_flags: 'SameSite=None;Secure',
        },
      ],
      ['setUserProperties', { desktop_platform: 'mac', os_platform: 'mac' }],
    ]);
    expect(replies()).toEqual([{ type: 'ready' }]);
    window.__resyncMeasurement?.();
    await vi.advanceTimersByTimeAsync(0);
    expect(replies()).toEqual([{ type: 'ready' }, { type: 'ready' }]);
  });

  it('takes the messages: events amended, users, properties, other types ignored', async () => {
    await start(complete, { sdk: sdk(), fetch: webConfig('G-TEST') });
    calls = [];
    for (const m of [
      { type: 'event', name: 'a', params: { os_platform: 'windows', x: 1 } },
      { type: 'event', name: 'b', params: { session_id: 5 } },
      { type: 'user', id: 'u1' },
      { type: 'user', id: null },
      { type: 'properties', properties: { plan: 'pro', os_platform: 'windows' } },
      { type: 'unknown' },
      'garbage',
    ])
      window.__receiveMeasurement?.(m);
    expect(calls).toEqual([
      ['logEvent', 'a', { os_platform: 'mac', x: 1, session_id: 777, client_id: '123.456' }],
      ['logEvent', 'b', { session_id: 5, client_id: '123.456' }],
      ['setUserId', 'u1'],
      ['setUserId', null],
      ['setUserProperties', { plan: 'pro', os_platform: 'mac', desktop_platform: 'mac' }],
    ]);
  });

  it('another measurement stream stops for good; a failing configuration service is retried every 30 s', async () => {
    await start(complete, { sdk: sdk(), fetch: webConfig('G-OTHER') });
    expect(replies()).toEqual([{ type: 'error', code: 'measurement_id_mismatch' }]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(replies()).toHaveLength(1);

    shell.calls.length = 0;
    const fetcher = vi
      .fn<typeof fetch>()
      .mockRejectedValueOnce(new TypeError('Failed to fetch'))
      .mockResolvedValueOnce(new Response('', { status: 503 }))
      .mockResolvedValue(new Response(JSON.stringify({ measurementId: 'G-TEST' })));
    await start(complete, { sdk: sdk(), fetch: fetcher });
    await vi.advanceTimersByTimeAsync(29_999);
    expect(replies()).toEqual([{ type: 'error', code: 'initialization' }]);
    await vi.advanceTimersByTimeAsync(30_001);
    expect(replies()).toEqual([
      { type: 'error', code: 'initialization' },
      { type: 'error', code: 'initialization' },
      { type: 'ready' },
    ]);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fetcher).toHaveBeenCalledTimes(3);
  });

  it('records valid performance samples as traces, queued until the module loads', async () => {
    let finishLoad: () => void = () => {};
    loadPerformance = () =>
      new Promise((resolve) => (finishLoad = () => resolve((trace) => void recorded.push(trace))));
    await start(complete, { sdk: sdk(), fetch: webConfig('G-TEST') });
    const sample = {
      name: 'model_download',
      startTimeMs: 1e12,
      durationMs: 500,
      cacheState: 'cold',
      outcome: 'success',
      engineVariant: 'unknown',
    };
    const send = (s: unknown) => window.__receiveMeasurement?.({ type: 'performance', sample: s });
    send({ ...sample, durationMs: 86_400_001 });
    send({ ...sample, packageBytes: -1 });
    for (let i = 0; i < 51; i += 1) send({ ...sample, durationMs: i + 1 });
    finishLoad();
    await vi.advanceTimersByTimeAsync(0);
    send({ ...sample, packageBytes: 2048, name: 'engine_preparation', engineVariant: 'linux-x86_64-cpu' });
    expect(recorded).toHaveLength(51);
    expect(recorded[0]).toMatchObject({ name: 'model_download', durationMs: 2 });
    expect(recorded.at(-1)).toEqual({
      name: 'engine_preparation',
      startTimeMs: 1e12,
      durationMs: 500,
      attributes: {
        app_version: '2.12.2',
        desktop_platform: 'mac',
        engine_variant: 'linux-x86_64-cpu',
        cache_state: 'cold',
        outcome: 'success',
      },
      metrics: { package_bytes: 2048 },
    });
  });

  it('a performance module that fails to load turns the recorder off', async () => {
    let attempts = 0;
    loadPerformance = async () => {
      attempts += 1;
      throw new Error('offline');
    };
    await start(complete, { sdk: sdk(), fetch: webConfig('G-TEST') });
    const sample = {
      name: 'model_download',
      startTimeMs: 1,
      durationMs: 1,
      cacheState: 'warm',
      outcome: 'failure',
      engineVariant: 'unknown',
    };
    window.__receiveMeasurement?.({ type: 'performance', sample });
    await vi.advanceTimersByTimeAsync(0);
    window.__receiveMeasurement?.({ type: 'performance', sample });
    expect(attempts).toBe(1);
    expect(recorded).toEqual([]);
  });
});
