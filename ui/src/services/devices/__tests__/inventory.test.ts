import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readDeviceListAnswer } from '../../../lib/bridge/replies';
import { createDiscovery, DISCOVERY_TIMED_OUT, parseStoredInventory } from '../inventory';

const MIC = { id: 'mic', name: 'Mic', maxInputChannels: 1, maxOutputChannels: 0, defaultSampleRate: 48000 };

describe('stored inventory', () => {
  it('keeps only readable entries', () => {
    const text = JSON.stringify([
      { ...MIC, legacyIds: ['0', 7], isDefaultInput: true, isDefaultOutput: 'yes' },
      { ...MIC, id: 3 },
      { ...MIC, maxOutputChannels: '2' },
      null,
      'Mic',
    ]);
    expect(parseStoredInventory(text)).toEqual([{ ...MIC, legacyIds: ['0'], isDefaultInput: true }]);
  });

  it.each([null, '', 'not json', '{"devices": []}'])('reads %j as empty', (text) => {
    expect(parseStoredInventory(text)).toEqual([]);
  });
});

describe('discovery', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('shares one backend call among overlapping callers, then starts afresh', async () => {
    let answer!: (reply: Record<string, unknown>) => void;
    const list = vi.fn(() => new Promise<Record<string, unknown>>((resolve) => (answer = resolve)));
    const discover = createDiscovery(async () => readDeviceListAnswer(await list()));
    const first = discover();
    const second = discover();
    expect(list).toHaveBeenCalledTimes(1);
    answer({ ok: true, devices: [MIC, { id: 'broken' }] });
    expect(await first).toEqual({ ok: true, devices: [MIC] });
    expect(await second).toEqual({ ok: true, devices: [MIC] });
    void discover();
    expect(list).toHaveBeenCalledTimes(2);
  });

  it('gives up after six seconds with an ordinary failure', async () => {
    const list = vi.fn(() => new Promise<Record<string, unknown>>(() => undefined));
    const discover = createDiscovery(async () => readDeviceListAnswer(await list()));
    const result = discover();
    await vi.advanceTimersByTimeAsync(5999);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toEqual({ ok: false, devices: [], error: DISCOVERY_TIMED_OUT });
    void discover();
    expect(list).toHaveBeenCalledTimes(2);
  });

  it('passes a failing reply on and clears its timer', async () => {
    const discover = createDiscovery(async () =>
      readDeviceListAnswer({ ok: false, devices: null, error: 'Engine device discovery failed.' }),
    );
    expect(await discover()).toEqual({ ok: false, devices: [], error: 'Engine device discovery failed.' });
    expect(vi.getTimerCount()).toBe(0);
    const thrown = createDiscovery(() => Promise.reject(new Error('bridge gone')));
    await expect(thrown()).rejects.toThrow('bridge gone');
  });
});
