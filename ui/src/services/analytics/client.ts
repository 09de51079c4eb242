// The pages' analytics: a client id and sessions of our own, cleaned parameters, and messages
// handed in order to the backend (command `desktop_measurement_send`), which relays them to the
// hidden measurement page. Until that page says "ready", messages wait in a bounded queue.
// Nothing here throws to its callers.
import { APP_VERSION } from '../../config/app';
import { currentPlatform } from '../../lib/platform/platform';
import { inDesktopShell, invoke, listen } from '../../lib/shell/transport';
import { cleanParams, isValidName, type Params } from './params';
import { reportedByStoreWriter } from '../../lib/dropped-failures';

export const CLIENT_ID_KEY = 'ga_client_id';
export const FIRST_LAUNCH_KEY = 'ga_first_launch_at';
export const FIRST_VOICE_CHANGE_KEY = 'ga_first_voice_change_sent';
export const SESSION_KEY = 'ga_session';
export const SESSION_TIMEOUT_MS = 1_800_000;
export const QUEUE_LIMIT = 200;
export const ENGAGEMENT_INTERVAL_MS = 30_000;
const DAY_MS = 86_400_000;
const UNAVAILABLE = '[measurement] Native measurement service unavailable.';

export type MeasurementMessage =
  | { type: 'properties'; properties: Params }
  | { type: 'event'; name: string; params: Params }
  | { type: 'user'; id: string | null }
  | { type: 'performance'; sample: unknown };

export interface Analytics {
  trackEvent(name: string, params?: Record<string, unknown>): void;
  setUserId(id: string | null): void;
  setUserProperties(properties: Record<string, unknown>): void;
  recordPerformance(sample: unknown): void;
  clientId(): string;
  sessionId(): number;
  markFirstVoiceChange(): void;
}

const local = (): Storage | null => {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
};

// Store mirror first, then local storage.
function readValue(key: string): string | null {
  try {
    const mirrored = typeof window === 'undefined' ? null : window.electron?.loadStoreSync(key);
    if (mirrored) return mirrored;
  } catch {
    // Fall through to local storage.
  }
  try {
    return local()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeValue(key: string, value: string): void {
  try {
    local()?.setItem(key, value);
  } catch {
    // A value that cannot be kept is made again next time.
  }
  try {
    void window.electron?.saveStore(key, value).catch(reportedByStoreWriter);
  } catch {
    // As above.
  }
}

export function osPlatform(): 'windows' | 'mac' {
  return currentPlatform() === 'windows' ? 'windows' : 'mac';
}

export function baseProperties(): Params {
  return { app_version: APP_VERSION, os_platform: osPlatform(), distribution: 'standalone' };
}

export interface AnalyticsOptions {
  // Sends app_launched and user_engagement by itself (the page's instance).
  automatic?: boolean;
}

export function createAnalytics({ automatic = false }: AnalyticsOptions = {}): Analytics {
  let started = false;
  let ready = false;
  let queue: MeasurementMessage[] = [];
  let tail: Promise<void> = Promise.resolve();
  let client: string | undefined;
  let session: { id: number; lastActivity: number } | undefined;
  let properties: Params = baseProperties();

  const deliver = (message: MeasurementMessage | MeasurementMessage[]) => {
    tail = tail.then(() =>
      invoke('desktop_measurement_send', { message }).then(
        () => undefined,
        () => undefined,
      ),
    );
  };

  const post = (message: MeasurementMessage) => {
    start();
    if (ready) {
      deliver(message);
      return;
    }
    queue.push(message);
    if (queue.length > QUEUE_LIMIT) queue.shift();
  };

  const onReply = (payload: unknown) => {
    const reply = (payload ?? {}) as { type?: unknown; code?: unknown };
    if (reply.type === 'ready') {
      ready = true;
      if (queue.length > 0) deliver(queue);
      queue = [];
    } else if (reply.type === 'error') {
      if (reply.code === 'measurement_id_mismatch') {
        console.warn('[measurement] The analytics stream does not match; collection stopped.');
      } else {
        console.warn(`[measurement] The measurement page reported ${String(reply.code)}.`);
      }
    }
  };

  function clientId(): string {
    if (client) return client;
    client = readValue(CLIENT_ID_KEY) ?? '';
    if (!/^\d+\.\d+$/.test(client)) {
      client = `${Math.floor(Math.random() * 2_147_483_647)}.${Math.floor(Date.now() / 1000)}`;
      writeValue(CLIENT_ID_KEY, client);
    }
    return client;
  }

  function firstLaunch(): number {
    const stored = Number(readValue(FIRST_LAUNCH_KEY) ?? '');
    if (Number.isFinite(stored) && stored > 0) return stored;
    const now = Date.now();
    writeValue(FIRST_LAUNCH_KEY, String(now));
    return now;
  }

  function sessionId(): number {
    const now = Date.now();
    if (!session) {
      try {
        const stored = JSON.parse(local()?.getItem(SESSION_KEY) ?? 'null') as {
          id?: unknown;
          lastActivity?: unknown;
        } | null;
        if (Number.isSafeInteger(stored?.id) && (stored!.id as number) > 0 && Number.isFinite(stored?.lastActivity)) {
          session = { id: stored!.id as number, lastActivity: stored!.lastActivity as number };
        }
      } catch {
        // A broken stored session starts a new one.
      }
    }
    if (!session || now - session.lastActivity >= SESSION_TIMEOUT_MS || now < session.lastActivity) {
      session = { id: Math.max(1, Math.floor(now / 1000)), lastActivity: now };
    }
    session.lastActivity = now;
    try {
      local()?.setItem(SESSION_KEY, JSON.stringify(session));
    } catch {
      // Kept in memory.
    }
    return session.id;
  }

  function start(): void {
    if (started) return;
    started = true;
    const id = clientId();
    firstLaunch();
    queue.push({ type: 'properties', properties: cleanParams(properties) });
    if (!inDesktopShell()) return;
    void (async () => {
      await listen('desktop-measurement', onReply);
      await listen('desktop-performance-trace', (sample) => post({ type: 'performance', sample }));
      await invoke('desktop_measurement_start', {
        bootstrap: { clientId: id, sessionId: sessionId(), appVersion: APP_VERSION, platform: osPlatform() },
      });
    })().catch(() => console.warn(UNAVAILABLE));
  }

  const analytics: Analytics = {
    trackEvent(name, params) {
      if (!isValidName(name)) return;
      post({ type: 'event', name, params: { ...cleanParams(params), session_id: sessionId() } });
    },
    setUserId: (id) => post({ type: 'user', id }),
    setUserProperties(changes) {
      properties = { ...properties, ...cleanParams(changes) };
      post({ type: 'properties', properties: cleanParams(properties) });
    },
    recordPerformance: (sample) => post({ type: 'performance', sample }),
    clientId: () => {
      start();
      return clientId();
    },
    sessionId: () => {
      start();
      return sessionId();
    },
    markFirstVoiceChange() {
      start();
      if (readValue(FIRST_VOICE_CHANGE_KEY) === '1') return;
      writeValue(FIRST_VOICE_CHANGE_KEY, '1');
      const days = Math.max(0, Math.round((Date.now() - firstLaunch()) / DAY_MS));
      analytics.trackEvent('first_voice_change', { days_since_install: days });
    },
  };

  if (automatic) sendAutomaticEvents(analytics);
  return analytics;
}

// app_launched after the second animation frame, and user_engagement while the window has focus.
function sendAutomaticEvents(analytics: Analytics): void {
  const launched = () => analytics.trackEvent('app_launched', { app_version: APP_VERSION, os_platform: osPlatform() });
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => requestAnimationFrame(launched));
  else setTimeout(launched, 0);

  if (typeof window === 'undefined') return;
  // The timer runs only while the window has the focus: it has nothing to report otherwise.
  let since: number | undefined;
  let timer: ReturnType<typeof setInterval> | undefined;
  const report = () => {
    if (since === undefined) return;
    const now = Date.now();
    const time = Math.min(now - since, ENGAGEMENT_INTERVAL_MS);
    since = now;
    if (time > 0) analytics.trackEvent('user_engagement', { engagement_time_msec: time });
  };
  const focused = () => {
    since = Date.now();
    clearInterval(timer);
    timer = setInterval(report, ENGAGEMENT_INTERVAL_MS);
  };
  if (typeof document !== 'undefined' && document.hasFocus()) focused();
  window.addEventListener('focus', focused);
  window.addEventListener('blur', () => {
    report();
    since = undefined;
    clearInterval(timer);
    timer = undefined;
  });
}
