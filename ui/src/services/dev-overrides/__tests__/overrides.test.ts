import { describe, expect, it, vi } from 'vitest';
import { isDeveloper, shownIdentity } from '../developers';
import { createDevOverridesStore, DEV_OVERRIDES_KEY, LATENCY_DEFAULTS, NO_OVERRIDES, overridesFor } from '../overrides';

// The store mirror's two members over a map.
function mirror(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    loadStoreSync: (key: string) => values.get(key) ?? null,
    saveStore: vi.fn(async (key: string, value: string) => void values.set(key, value)),
  };
}

const STORED = {
  state: {
    presentationMode: true,
    latencyOverride: { currentMs: 80, futureMs: 0, smoothMs: 3, marginMs: 12 },
    testInputFile: '/tmp/speech.wav',
  },
  version: 0,
};

describe('developer access', () => {
  it('compares e-mails trimmed and without regard to case', () => {
    expect(isDeveloper('  Dev@Quavora.App ', ['dev@quavora.app'])).toBe(true);
    expect(isDeveloper('someone@example.com', ['dev@quavora.app'])).toBe(false);
    expect(isDeveloper(null, ['dev@quavora.app'])).toBe(false);
    expect(isDeveloper('', [''])).toBe(false);
  });

  it('shows an alias in place of name, e-mail and picture', () => {
    const account = { displayName: 'Ana', email: 'Ana@Quavora.app', photoURL: 'https://pictures/ana' };
    expect(shownIdentity(account, { 'ana@quavora.app': 'Presenter' })).toEqual({
      displayName: 'Presenter',
      email: null,
      photoURL: null,
    });
    expect(shownIdentity(account, {})).toBe(account);
  });
});

describe('overrides store', () => {
  it('loads the stored overrides and writes every change as {state, version}', () => {
    const storage = mirror({ [DEV_OVERRIDES_KEY]: JSON.stringify(STORED) });
    const store = createDevOverridesStore(storage);
    expect(overridesFor(store.getState(), 'dev@quavora.app')).toEqual(STORED.state);
    store.getState().setTestInputFile(null);
    expect(JSON.parse(storage.values.get(DEV_OVERRIDES_KEY) ?? '')).toEqual({
      state: { ...STORED.state, testInputFile: null },
      version: 0,
    });
  });

  it('answers no overrides for an account without developer access', () => {
    const store = createDevOverridesStore(mirror({ [DEV_OVERRIDES_KEY]: JSON.stringify(STORED) }));
    expect(overridesFor(store.getState(), 'listener@example.com')).toEqual(NO_OVERRIDES);
    expect(overridesFor(store.getState(), null)).toEqual(NO_OVERRIDES);
  });

  it.each([
    ['no text', undefined],
    ['an empty text', ''],
    ['broken JSON', '{"state":'],
    [
      'fields of the wrong type',
      JSON.stringify({
        state: { presentationMode: 'yes', latencyOverride: { currentMs: 40 }, testInputFile: 3 },
        version: 0,
      }),
    ],
  ])('starts from the defaults with %s', (_, text) => {
    const store = createDevOverridesStore(mirror(text === undefined ? {} : { [DEV_OVERRIDES_KEY]: text }));
    expect(overridesFor(store.getState(), 'dev@quavora.app')).toEqual(NO_OVERRIDES);
  });

  it('rounds typed latencies and restores the defaults when switched off and on', () => {
    const store = createDevOverridesStore(mirror());
    const { setLatencyOverrideEnabled, setLatencyField } = store.getState();
    setLatencyField('currentMs', 100);
    expect(store.getState().latencyOverride).toBeNull();
    setLatencyOverrideEnabled(true);
    setLatencyField('currentMs', 99.6);
    setLatencyField('marginMs', Number.NaN);
    setLatencyField('futureMs', 1000);
    expect(store.getState().latencyOverride).toEqual({ ...LATENCY_DEFAULTS, currentMs: 100, futureMs: 1000 });
    setLatencyOverrideEnabled(false);
    setLatencyOverrideEnabled(true);
    expect(store.getState().latencyOverride).toEqual(LATENCY_DEFAULTS);
  });
});
