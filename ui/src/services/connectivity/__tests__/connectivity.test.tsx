import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  probeConnectivity,
  PROBE_TIMEOUT_MS,
  useConnectivity,
  type Connectivity,
  type ProbeOptions,
} from '../connectivity';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the probe', () => {
  it.each([
    ['the webview knows of no network', { networkUp: () => false }, 'offline', 0],
    ['no API is configured', { apiBase: '' }, 'online', 0],
    ['the health endpoint answers 500', { fetch: async () => new Response('', { status: 500 }) }, 'online', 1],
    ['the request fails', { fetch: async () => Promise.reject(new TypeError('Failed to fetch')) }, 'offline', 1],
  ] as [string, ProbeOptions, Connectivity, number][])(
    'when %s answers %s',
    async (_case, options, result, requests) => {
      const fetch = vi.fn(options.fetch ?? (async () => new Response('')));
      expect(
        await probeConnectivity({ apiBase: 'https://api.quavora.test', networkUp: () => true, ...options, fetch }),
      ).toBe(result);
      expect(fetch).toHaveBeenCalledTimes(requests);
      if (requests)
        expect(fetch).toHaveBeenCalledWith(
          'https://api.quavora.test/healthz',
          expect.objectContaining({ cache: 'no-store' }),
        );
    },
  );

  it('gives up on an endpoint that never answers after the time-out', async () => {
    let signal: AbortSignal | undefined;
    const fetch = vi.fn((_url: unknown, init?: RequestInit) => {
      signal = init?.signal ?? undefined;
      return new Promise<Response>((_, reject) =>
        signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
      );
    });
    const result = probeConnectivity({ apiBase: 'https://api.quavora.test', networkUp: () => true, fetch });
    await vi.advanceTimersByTimeAsync(PROBE_TIMEOUT_MS - 1);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toBe('offline');
  });
});

describe('the status hook', () => {
  it('probes on mount and on "online"; "offline" wins at once over probes in flight; the newest probe applies', async () => {
    const answers: ((result: Connectivity) => void)[] = [];
    const probe = vi.fn(() => new Promise<Connectivity>((resolve) => answers.push(resolve)));
    const { result } = renderHook(() => useConnectivity(probe));
    expect(result.current).toMatchObject({ status: 'unknown', probing: true });

    act(() => void window.dispatchEvent(new Event('offline')));
    await act(async () => answers[0]!('online'));
    expect(result.current).toMatchObject({ status: 'offline', probing: false });

    act(() => void window.dispatchEvent(new Event('online')));
    let answered: Promise<Connectivity> | undefined;
    act(() => void (answered = result.current.probeNow()));
    await act(async () => answers[2]!('online'));
    await act(async () => answers[1]!('offline'));
    expect(result.current).toMatchObject({ status: 'online', probing: false });
    expect(await answered).toBe('online');
  });
});
