import { afterEach, expect, it, vi } from 'vitest';
import { BRIDGE_UNAVAILABLE, createBrowserFallback, DEFAULT_SETTINGS } from '../fallback';

afterEach(() => vi.unstubAllGlobals());

it('answers the voice changer and the engine with failures, the rest with defaults', async () => {
  const bridge = createBrowserFallback();
  const start = await bridge.startVoiceTransformation({ voiceId: 'v' });
  expect(start).toMatchObject({ ok: false, status: { state: 'idle' } });
  expect(String(start['error'])).toMatch(/^The native desktop bridge is unavailable\./);
  expect(await bridge.getQuavoraEngineStatus()).toMatchObject({ phase: 'error', variant: 'browser' });
  expect(await bridge.getAppSettings()).toEqual(DEFAULT_SETTINGS);
  expect(await bridge.setAppSettings({ launchAtLogin: true })).toEqual(DEFAULT_SETTINGS);
  expect(DEFAULT_SETTINGS).toMatchObject({ globalShortcutKey: 'CommandOrControl+Shift+V', apiPort: 19470, apiKey: '' });
  expect(await bridge.getMicrophoneAccessStatus()).toBe('granted');
  expect(await bridge.getGpuSupport()).toMatchObject({ status: 'supported', reason: 'browser' });
  expect(bridge.loadStoreSync('appSettings')).toBeNull();
  expect(bridge.subscribeToggleVoiceChanger(() => undefined)).toBeTypeOf('function');
  await expect(bridge.readCustomVoiceApiFile('r', 'audio')).rejects.toThrow(BRIDGE_UNAVAILABLE);
});

it('opens http(s) links in a new tab without an opener and fetches sign-in requests itself', async () => {
  const open = vi.fn();
  const fetch = vi.fn(
    async () => new Response('{"idToken":"t"}', { status: 200, headers: { 'content-type': 'application/json' } }),
  );
  vi.stubGlobal('open', open);
  vi.stubGlobal('fetch', fetch);
  const bridge = createBrowserFallback();

  expect(await bridge.openExternalUrl({ url: 'https://help.example/' })).toEqual({ ok: true });
  expect(await bridge.openExternalUrl({ url: 'javascript:alert(1)' })).toEqual({ ok: false });
  expect(open.mock.calls).toEqual([['https://help.example/', '_blank', 'noopener,noreferrer']]);

  const answer = await bridge.firebaseAuthFetch({
    url: 'https://id.example/token',
    method: 'POST',
    headers: { a: 'b' },
    body: 'x',
  });
  expect(fetch).toHaveBeenCalledWith('https://id.example/token', { method: 'POST', headers: { a: 'b' }, body: 'x' });
  expect(answer).toEqual({
    status: 200,
    statusText: '',
    headers: { 'content-type': 'application/json' },
    body: '{"idToken":"t"}',
  });
});
