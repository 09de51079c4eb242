// The analytics service's web SDK as the measurement page uses it, loaded on demand so that a
// page without configuration never loads it.
import type { MeasurementConfig } from './config';

export type UserProperties = Record<string, unknown>;

export interface TraceRecord {
  name: string;
  startTimeMs: number;
  durationMs: number;
  attributes: Record<string, string>;
  metrics: Record<string, number>;
}

export interface AnalyticsSdk {
  supported(): Promise<boolean>;
  // Creates the SDK application from the configuration.
  initializeApp(config: MeasurementConfig): Promise<void>;
  setConsent(consent: Record<string, 'denied' | 'granted'>): void;
  initializeAnalytics(options: Record<string, unknown>): void;
  setUserProperties(properties: UserProperties): void;
  logEvent(name: string, params: Record<string, unknown>): void;
  setUserId(id: string | null): void;
  // Loads the performance module; answers the function that records one trace.
  loadPerformance(): Promise<(trace: TraceRecord) => void>;
}

export function firebaseSdk(): AnalyticsSdk {
  let app: import('firebase/app').FirebaseApp | undefined;
  let analytics: import('firebase/analytics').Analytics | undefined;
  const module = () => import('firebase/analytics');
  let loaded: Awaited<ReturnType<typeof module>> | undefined;
  const sdk = async () => (loaded ??= await module());
  const need = <T>(value: T | undefined): T => {
    if (value === undefined) throw new Error('The analytics SDK is not initialised.');
    return value;
  };
  return {
    supported: async () => (await sdk()).isSupported(),
    async initializeApp(config) {
      const { getApps, initializeApp } = await import('firebase/app');
      app = getApps()[0] ?? initializeApp(config);
      await sdk();
    },
    setConsent: (consent) => need(loaded).setConsent(consent),
    initializeAnalytics(options) {
      analytics = need(loaded).initializeAnalytics(need(app), { config: options });
    },
    setUserProperties: (properties) => need(loaded).setUserProperties(need(analytics), properties),
    logEvent: (name, params) => need(loaded).logEvent(need(analytics), name, params),
    setUserId: (id) => need(loaded).setUserId(need(analytics), id),
    async loadPerformance() {
      const { initializePerformance, trace } = await import('firebase/performance');
      const performance = initializePerformance(need(app), {
        instrumentationEnabled: false,
        dataCollectionEnabled: true,
      });
      return (record) => {
        trace(performance, record.name).record(record.startTimeMs, record.durationMs, {
          attributes: record.attributes,
          metrics: record.metrics,
        });
      };
    },
  };
}
