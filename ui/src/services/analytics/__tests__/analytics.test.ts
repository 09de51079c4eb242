import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, fail } from '../../../testing/fake-shell';
import { createAnalytics, QUEUE_LIMIT, type MeasurementMessage } from '../client';
import { cleanParams, isValidName } from '../params';

let shell: FakeShell;
let uninstall = () => {};
let delivered: unknown[] = [];
const START = Date.UTC(2026, 0, 10, 12, 0, 0);

beforeEach(() => {
  vi.useFakeTimers({
    now: START,
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'requestAnimationFrame'],
  });
  localStorage.clear();
  delivered = [];
  shell = new FakeShell({
    commands: {
      desktop_measurement_start: null,
      desktop_measurement_send: ({ message }: { message: unknown }) => void delivered.push(message),
    },
  });
  uninstall = shell.install();
});
afterEach(() => {
  uninstall();
  delete window.electron;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Every message that reached the measurement page, batches opened.
const sent = (): MeasurementMessage[] => delivered.flatMap((message) => [message].flat() as MeasurementMessage[]);
const events = () => sent().flatMap((m) => (m.type === 'event' ? [m.name] : []));
const ready = async () => {
  await vi.advanceTimersByTimeAsync(0);
  shell.emit('desktop-measurement', { type: 'ready' });
  await vi.advanceTimersByTimeAsync(0);
};

describe('names and parameters', () => {
  it.each([
    ['a', true],
    ['app_launched', true],
    ['a'.repeat(40), true],
    ['a'.repeat(41), false],
    ['1st', false],
    ['_x', false],
    ['with-dash', false],
    ['', false],
  ])('name %j is valid: %s', (name, valid) => expect(isValidName(name)).toBe(valid));

  it('keeps the first 25 plain values with good names, texts cut to 100 characters', () => {
    const params: Record<string, unknown> = {
      email: 'a@b.c',
      error: 'stack',
      message: 'm',
      token: 't',
      path: '/p',
      'bad-name': 1,
      object: { a: 1 },
      nan: Number.NaN,
      long: 'x'.repeat(150),
      flag: false,
      count: 3,
    };
    for (let i = 0; i < 30; i += 1) params[`p${i}`] = i;
    const clean = cleanParams(params);
    expect(Object.keys(clean)).toEqual(['long', 'flag', 'count', ...Array.from({ length: 22 }, (_, i) => `p${i}`)]);
    expect(clean['long']).toBe('x'.repeat(100));
  });
});

describe('sending', () => {
  it('starts the measurement page once, then sends the queue as one batch after "ready", the rest one by one', async () => {
    const analytics = createAnalytics();
    analytics.trackEvent('first_screen', { step: 1, email: 'x@y.z' });
    analytics.trackEvent('bad name');
    analytics.setUserId('u1');
    await vi.advanceTimersByTimeAsync(0);
    const [start] = shell.callsOf('desktop_measurement_start');
    expect(start).toEqual({
      bootstrap: {
        clientId: analytics.clientId(),
        sessionId: Math.floor(START / 1000),
        appVersion: '2.12.2',
        platform: 'mac',
      },
    });
    expect(shell.callsOf('desktop_measurement_send')).toEqual([]);

    await ready();
    analytics.trackEvent('second');
    await vi.advanceTimersByTimeAsync(0);
    expect(delivered).toEqual([
      [
        { type: 'properties', properties: { app_version: '2.12.2', os_platform: 'mac', distribution: 'standalone' } },
        { type: 'event', name: 'first_screen', params: { step: 1, session_id: Math.floor(START / 1000) } },
        { type: 'user', id: 'u1' },
      ],
      { type: 'event', name: 'second', params: { session_id: Math.floor(START / 1000) } },
    ]);
    expect(shell.callsOf('desktop_measurement_start')).toHaveLength(1);
  });

  it('keeps the newest 200 messages while waiting; a failed send does not stop later ones', async () => {
    let failing = true;
    shell.command('desktop_measurement_send', ({ message }: { message: unknown }) => {
      if (failing) {
        failing = false;
        throw new Error('Measurement unavailable');
      }
      delivered.push(message);
    });
    const analytics = createAnalytics();
    for (let i = 0; i < QUEUE_LIMIT; i += 1) analytics.trackEvent(`e${i}`);
    await ready();
    expect(sent()).toEqual([]); // the batch failed
    analytics.trackEvent('after');
    await vi.advanceTimersByTimeAsync(0);
    expect(events()).toEqual(['after']);

    const fresh = createAnalytics();
    for (let i = 0; i < QUEUE_LIMIT; i += 1) fresh.trackEvent(`f${i}`);
    delivered = [];
    await ready();
    const batch = delivered[0] as MeasurementMessage[];
    expect(batch).toHaveLength(QUEUE_LIMIT);
    expect(batch[0]).toMatchObject({ type: 'event', name: 'f0' }); // the 201st message dropped the properties
  });

  it('a failed start is only logged and the queue stays', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    shell.command('desktop_measurement_start', fail('Invalid measurement configuration'));
    const analytics = createAnalytics();
    analytics.trackEvent('queued');
    await vi.advanceTimersByTimeAsync(0);
    expect(warn).toHaveBeenCalledWith('[measurement] Native measurement service unavailable.');
    await ready();
    expect(events()).toEqual(['queued']);
  });

  it('forwards the backend performance traces and says when collection stopped', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    createAnalytics().setUserProperties({ plan: 'pro', os_platform: 'windows' });
    await ready();
    shell.emit('desktop-performance-trace', { name: 'engine_preparation', durationMs: 5 });
    shell.emit('desktop-measurement', { type: 'error', code: 'measurement_id_mismatch' });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent().slice(1)).toEqual([
      {
        type: 'properties',
        properties: { app_version: '2.12.2', os_platform: 'windows', distribution: 'standalone', plan: 'pro' },
      },
      { type: 'performance', sample: { name: 'engine_preparation', durationMs: 5 } },
    ]);
    expect(warn.mock.calls[0]?.[0]).toMatch(/collection stopped/);
  });
});

describe('identity and sessions', () => {
  it('client id and first launch are made once and kept in the store mirror and local storage', async () => {
    const saved = new Map<string, string>();
    window.electron = {
      loadStoreSync: (key: string) => saved.get(key) ?? null,
      saveStore: async (key: string, value: string) => void saved.set(key, value),
    } as unknown as NonNullable<typeof window.electron>;
    const id = createAnalytics().clientId();
    expect(id).toMatch(new RegExp(`^\\d{1,10}\\.${Math.floor(START / 1000)}$`));
    expect(saved.get('ga_client_id')).toBe(id);
    expect(localStorage.getItem('ga_client_id')).toBe(id);
    expect(saved.get('ga_first_launch_at')).toBe(String(START));
    localStorage.clear();
    expect(createAnalytics().clientId()).toBe(id);
    await vi.advanceTimersByTimeAsync(0);
  });

  it('a session lasts while there is activity within 30 minutes, and across reloads', async () => {
    const analytics = createAnalytics();
    const first = analytics.sessionId();
    await vi.advanceTimersByTimeAsync(29 * 60_000);
    expect(analytics.sessionId()).toBe(first);
    await vi.advanceTimersByTimeAsync(29 * 60_000);
    expect(createAnalytics().sessionId()).toBe(first); // a reload reads the stored session
    await vi.advanceTimersByTimeAsync(31 * 60_000);
    const second = analytics.sessionId();
    expect(second).toBe(Math.floor(Date.now() / 1000));
    vi.setSystemTime(Date.now() - 1000); // the clock went back
    expect(analytics.sessionId()).toBe(Math.floor(Date.now() / 1000));
  });

  it('first_voice_change once per installation, with whole days since the first launch', async () => {
    createAnalytics().clientId();
    vi.setSystemTime(START + 2.6 * 86_400_000);
    const analytics = createAnalytics();
    analytics.markFirstVoiceChange();
    analytics.markFirstVoiceChange();
    createAnalytics().markFirstVoiceChange();
    await ready();
    expect(sent().filter((m) => m.type === 'event')).toEqual([
      { type: 'event', name: 'first_voice_change', params: { days_since_install: 3, session_id: expect.any(Number) } },
    ]);
  });
});

describe('automatic events', () => {
  it('app_launched after two frames, then engagement time while focused', async () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    createAnalytics({ automatic: true });
    await vi.advanceTimersByTimeAsync(40); // two animation frames
    await ready();
    expect(events()).toEqual(['app_launched']);
    await vi.advanceTimersByTimeAsync(30_000);
    await vi.advanceTimersByTimeAsync(12_000);
    window.dispatchEvent(new Event('blur'));
    await vi.advanceTimersByTimeAsync(60_000); // unfocused: nothing
    window.dispatchEvent(new Event('focus'));
    window.dispatchEvent(new Event('blur')); // zero time: nothing
    await vi.advanceTimersByTimeAsync(0);
    const engagement = sent().flatMap((m) =>
      m.type === 'event' && m.name === 'user_engagement' ? [m.params['engagement_time_msec']] : [],
    );
    expect(engagement).toEqual([30_000, 12_040]);
    expect(sent().find((m) => m.type === 'event' && m.name === 'app_launched')).toMatchObject({
      params: { app_version: '2.12.2', os_platform: 'mac' },
    });
  });
});
