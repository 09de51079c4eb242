// The hidden measurement page: checks the analytics configuration against the analytics
// project, sets the SDK up without advertising signals, then takes the interface's messages
// (`__receiveMeasurement`) and answers "ready" through `desktop_measurement_reply`.
import { invoke } from '../lib/shell/transport';
import type { MeasurementConfig } from './config';
import type { AnalyticsSdk, TraceRecord } from './sdk';

export type Reply = { type: 'ready' } | { type: 'error'; code: 'initialization' | 'measurement_id_mismatch' };

export interface Bootstrap {
  clientId: string;
  sessionId: number;
  appVersion: string;
  platform: string;
  development?: boolean;
}

declare global {
  interface Window {
    __MEASUREMENT_BOOTSTRAP__?: Bootstrap;
    __receiveMeasurement?: (message: unknown) => void;
    __resyncMeasurement?: () => void;
  }
}

export const CONFIG_SERVICE = 'https://firebase.googleapis.com';
export const CONFIG_TIMEOUT_MS = 5000;
export const RETRY_MS = 30_000;
export const PERFORMANCE_QUEUE_LIMIT = 50;

export function reply(message: Reply): Promise<unknown> {
  return invoke('desktop_measurement_reply', { message });
}

export function configured(config: MeasurementConfig): boolean {
  return Object.values(config).every((value) => value.trim() !== '');
}

const SAMPLE_NAMES = ['voice_changer_startup', 'voice_sample_preparation', 'model_download', 'engine_preparation'];
const CACHE_STATES = ['cold', 'warm', 'resumed', 'unknown'];
const OUTCOMES = ['success', 'failure', 'cancelled'];
const VARIANTS = [
  'darwin-arm64-coreml',
  'win32-x64-directml',
  'win32-x64-nvidia',
  'win32-x64-amd',
  'linux-x86_64-cpu',
  'unknown',
];
const MAX_DURATION_MS = 86_400_000;

interface Sample {
  name: string;
  startTimeMs: number;
  durationMs: number;
  cacheState: string;
  outcome: string;
  engineVariant: string;
  packageBytes?: number;
}

export function validSample(value: unknown): value is Sample {
  if (typeof value !== 'object' || value === null) return false;
  const s = value as Record<string, unknown>;
  const positive = (v: unknown) => typeof v === 'number' && Number.isFinite(v) && v > 0;
  return (
    SAMPLE_NAMES.includes(s['name'] as string) &&
    positive(s['startTimeMs']) &&
    positive(s['durationMs']) &&
    (s['durationMs'] as number) <= MAX_DURATION_MS &&
    CACHE_STATES.includes(s['cacheState'] as string) &&
    OUTCOMES.includes(s['outcome'] as string) &&
    VARIANTS.includes(s['engineVariant'] as string) &&
    (s['packageBytes'] === undefined || (Number.isSafeInteger(s['packageBytes']) && (s['packageBytes'] as number) >= 0))
  );
}

// Performance samples become custom traces once the performance module has loaded; until then
// they wait (the newest 50). A module that fails to load turns the recorder off.
export function createPerformanceRecorder(sdk: AnalyticsSdk, bootstrap: Bootstrap): (sample: unknown) => void {
  let disabled = bootstrap.development === true;
  let record: ((trace: TraceRecord) => void) | undefined;
  let queue: Sample[] = [];
  let loading = false;

  const write = (sample: Sample) => {
    try {
      record?.({
        name: sample.name,
        startTimeMs: sample.startTimeMs,
        durationMs: sample.durationMs,
        attributes: {
          app_version: bootstrap.appVersion.slice(0, 100),
          desktop_platform: bootstrap.platform,
          engine_variant: sample.engineVariant,
          cache_state: sample.cacheState,
          outcome: sample.outcome,
        },
        metrics: sample.packageBytes === undefined ? {} : { package_bytes: sample.packageBytes },
      });
    } catch {
      // One failed recording changes nothing else.
    }
  };

  return (sample) => {
    if (disabled || !validSample(sample)) return;
    if (record) return write(sample);
    queue.push(sample);
    if (queue.length > PERFORMANCE_QUEUE_LIMIT) queue.shift();
    if (loading) return;
    loading = true;
    sdk.loadPerformance().then(
      (recorder) => {
        record = recorder;
        const pending = queue;
        queue = [];
        pending.forEach(write);
      },
      () => {
        disabled = true;
        queue = [];
      },
    );
  };
}

async function fetchMeasurementId(config: MeasurementConfig, fetcher: typeof fetch): Promise<unknown> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), CONFIG_TIMEOUT_MS);
  try {
    const response = await fetcher(
      `${CONFIG_SERVICE}/v1alpha/projects/-/apps/${encodeURIComponent(config.appId)}/webConfig`,
      { headers: { 'x-goog-api-key': config.apiKey }, signal: controller.signal },
    );
    if (!response.ok) throw new Error(`The analytics configuration service answered ${response.status}.`);
    return ((await response.json()) as { measurementId?: unknown } | null)?.measurementId;
  } finally {
    clearTimeout(timer);
  }
}

export interface StartOptions {
  sdk?: AnalyticsSdk;
  fetch?: typeof fetch;
}

// Start-up of the measurement page. Attempts repeat every 30 s until analytics is set up, unless
// the configuration is incomplete or belongs to another measurement stream.
export async function start(config: MeasurementConfig, options: StartOptions = {}): Promise<void> {
  const sdk = options.sdk ?? (await import('./sdk')).firebaseSdk();
  const fetcher = options.fetch ?? ((...args: Parameters<typeof fetch>) => fetch(...args));
  // The host that did not take a reply has no other way to hear from this page.
  const failed = () => reply({ type: 'error', code: 'initialization' }).catch(() => undefined);
  let initialised = false;

  const attempt = async (): Promise<void> => {
    try {
      if (!configured(config) || !(await sdk.supported())) {
        await failed();
        return;
      }
      if ((await fetchMeasurementId(config, fetcher)) !== config.measurementId) {
        // As for failed(): nowhere else to tell.
        await reply({ type: 'error', code: 'measurement_id_mismatch' }).catch(() => undefined);
        return;
      }
      const bootstrap = window.__MEASUREMENT_BOOTSTRAP__;
      if (!bootstrap) throw new Error('The measurement bootstrap is missing.');
      await sdk.initializeApp(config);
      const recordPerformance = createPerformanceRecorder(sdk, bootstrap);
      sdk.setConsent({ ad_storage: 'denied', ad_user_data: 'denied', ad_personalization: 'denied' });
      sdk.initializeAnalytics({
        client_id: bootstrap.clientId,
        send_page_view: false,
        allow_google_signals: false,
        allow_ad_personalization_signals: false,
        cookie_flags: 'SameSite=None;Secure',
      });
      initialised = true;
      const platform = { desktop_platform: bootstrap.platform, os_platform: bootstrap.platform };
      sdk.setUserProperties(platform);
      // The host asks again when it needs the state.
      window.__resyncMeasurement = () => void reply({ type: 'ready' }).catch(() => undefined);
      window.__receiveMeasurement = (message) => receive(message, sdk, bootstrap, recordPerformance);
      await reply({ type: 'ready' });
    } catch {
      await failed();
      if (!initialised) setTimeout(() => void attempt(), RETRY_MS);
    }
  };
  await attempt();
}

function receive(
  message: unknown,
  sdk: AnalyticsSdk,
  bootstrap: Bootstrap,
  recordPerformance: (sample: unknown) => void,
): void {
  if (typeof message !== 'object' || message === null) return;
  const m = message as Record<string, unknown>;
  const object = (value: unknown) =>
    typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
  switch (m['type']) {
    case 'performance':
      recordPerformance(m['sample']);
      break;
    case 'event': {
      if (typeof m['name'] !== 'string') return;
      const params = { ...object(m['params']) };
      if ('os_platform' in params) params['os_platform'] = bootstrap.platform;
      params['session_id'] = params['session_id'] ?? bootstrap.sessionId;
      params['client_id'] = bootstrap.clientId;
      sdk.logEvent(m['name'], params);
      break;
    }
    case 'user':
      sdk.setUserId(typeof m['id'] === 'string' ? m['id'] : null);
      break;
    case 'properties':
      sdk.setUserProperties({
        ...object(m['properties']),
        desktop_platform: bootstrap.platform,
        os_platform: bootstrap.platform,
      });
      break;
    default:
      break;
  }
}
