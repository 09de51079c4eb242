// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { handOverToken, REFRESH_LEAD_MS, REFRESH_RETRY_MS, storedAccessToken } from '../token-handover';

function storage(entries: [string, string][]): Storage {
  const map = new Map(entries);
  return {
    get length() {
      return map.size;
    },
    key: (i) => [...map.keys()][i] ?? null,
    getItem: (key) => map.get(key) ?? null,
    setItem: (key, value) => void map.set(key, value),
    removeItem: (key) => void map.delete(key),
    clear: () => map.clear(),
  };
}

const stored = (token: unknown) => JSON.stringify({ uid: 'u1', stsTokenManager: { accessToken: token } });

it.each([
  ['no stored user', [['quavora-native-store:x', stored('t0')]], null],
  [
    'the first stored user with a token',
    [
      ['firebase:authUser:k:[DEFAULT]', 'not json'],
      ['firebase:authUser:k:other', stored('')],
      ['firebase:authUser:k:third', stored('t3')],
      ['firebase:authUser:k:fourth', stored('t4')],
    ],
    't3',
  ],
] as [string, [string, string][], string | null][])('finds %s in local storage', (_case, entries, token) => {
  expect(storedAccessToken(storage(entries))).toBe(token);
});

describe('the hand-over', () => {
  const NOW = Date.UTC(2025, 0, 1, 12);
  type FakeUser = ReturnType<typeof user>;
  type Observer = (user: FakeUser | null) => void;
  let observer: Observer;
  let sent: (string | null)[];

  beforeEach(() => {
    vi.useFakeTimers({ now: NOW });
    sent = [];
  });
  afterEach(() => vi.useRealTimers());

  async function start(entries: [string, string][] = []) {
    await handOverToken({
      send: async (token) => {
        sent.push(token);
        throw new Error('the backend is busy');
      },
      storage: storage(entries),
      loadSdk: async () => ({
        onIdTokenChanged: (next) => {
          // The hand-over only reads tokens of the user it is given.
          observer = next as unknown as Observer;
          return () => undefined;
        },
      }),
    });
  }

  // A user whose token expires `expiresInMs` from now; each forced refresh (unless told to fail)
  // reports a new token through the observer, as the SDK does.
  function user(token: string, expiresInMs: number, refresh: () => Promise<string> = async () => 'refreshed') {
    const signedIn: {
      getIdTokenResult: Mock<() => Promise<{ token: string; expirationTime: string }>>;
      getIdToken: Mock<() => Promise<string>>;
    } = {
      getIdTokenResult: vi.fn(async () => ({
        token,
        expirationTime: new Date(Date.now() + expiresInMs).toUTCString(),
      })),
      getIdToken: vi.fn(async () => {
        const next = await refresh();
        observer(user(next, 3_600_000));
        return next;
      }),
    };
    return signedIn;
  }

  it('sends the stored token at once, then each new token, refreshing five minutes before expiry', async () => {
    await start([['firebase:authUser:k:[DEFAULT]', stored('t-stored')]]);
    expect(sent).toEqual(['t-stored']);

    const first = user('t1', 3_600_000);
    observer(first);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(['t-stored', 't1']);

    await vi.advanceTimersByTimeAsync(3_600_000 - REFRESH_LEAD_MS - 1_000);
    expect(first.getIdToken).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(first.getIdToken).toHaveBeenCalledWith(true);
    expect(sent).toEqual(['t-stored', 't1', 'refreshed']);
  });

  it('refreshes at once a token that expires within five minutes', async () => {
    await start();
    const soon = user('t1', 120_000);
    observer(soon);
    await vi.advanceTimersByTimeAsync(0);
    expect(soon.getIdToken).toHaveBeenCalledOnce();
    expect(sent).toEqual([null, 't1', 'refreshed']);
  });

  it('retries a failed refresh and a failed token read after a minute', async () => {
    await start();
    let attempts = 0;
    const flaky = user('t1', 60_000, async () => {
      attempts += 1;
      if (attempts === 1) throw new Error('network');
      return 't2';
    });
    observer(flaky);
    await vi.advanceTimersByTimeAsync(0);
    expect(attempts).toBe(1);
    await vi.advanceTimersByTimeAsync(REFRESH_RETRY_MS);
    expect(sent).toEqual([null, 't1', 't2']);

    const unreadable = user('never', 3_600_000);
    unreadable.getIdTokenResult.mockRejectedValueOnce(new Error('network'));
    observer(unreadable);
    await vi.advanceTimersByTimeAsync(REFRESH_RETRY_MS - 1);
    expect(unreadable.getIdToken).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(unreadable.getIdToken).toHaveBeenCalledOnce();
  });

  it('sends null when the user signs out and drops the pending refresh', async () => {
    await start();
    const signedIn = user('t1', 3_600_000);
    observer(signedIn);
    await vi.advanceTimersByTimeAsync(0);
    observer(null);
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(signedIn.getIdToken).not.toHaveBeenCalled();
    expect(sent).toEqual([null, 't1', null]);
  });
});
