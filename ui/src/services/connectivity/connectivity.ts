// Whether the machine reaches the product's services: a probe of the API's health endpoint, and
// a hook that follows the webview's network events with it. A probe never throws.
import { useCallback, useEffect, useRef, useState } from 'react';
import { SERVICE_BASES } from '../../config/services';

export type Connectivity = 'online' | 'offline';
export type ConnectivityStatus = Connectivity | 'unknown';

export const PROBE_TIMEOUT_MS = 6_000;

export interface ProbeOptions {
  apiBase?: string;
  timeoutMs?: number;
  fetch?: typeof fetch;
  // The webview's own idea of the network (`navigator.onLine`).
  networkUp?: () => boolean;
}

// Offline when the webview knows of no network; online when no API is configured; otherwise any
// answer of `/healthz` within the time-out, whatever its status, means online.
export async function probeConnectivity(options: ProbeOptions = {}): Promise<Connectivity> {
  const {
    apiBase = SERVICE_BASES.apiBase,
    timeoutMs = PROBE_TIMEOUT_MS,
    fetch: send = (...args) => globalThis.fetch(...args),
    networkUp = () => typeof navigator === 'undefined' || navigator.onLine !== false,
  } = options;
  if (!networkUp()) return 'offline';
  if (!apiBase) return 'online';
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    await send(`${apiBase}/healthz`, { method: 'GET', cache: 'no-store', signal: controller.signal });
    return 'online';
  } catch {
    return 'offline';
  } finally {
    clearTimeout(timer);
  }
}

export interface ConnectivityView {
  status: ConnectivityStatus;
  probing: boolean;
  // Probes now and answers the result.
  probeNow(): Promise<Connectivity>;
}

// Probes on mount and on every "online" event; an "offline" event is believed at once and
// discards probes in flight. Only the newest probe applies its result.
export function useConnectivity(probe: () => Promise<Connectivity> = probeConnectivity): ConnectivityView {
  const [status, setStatus] = useState<ConnectivityStatus>('unknown');
  const [probing, setProbing] = useState(false);
  const latest = useRef(0);
  const probeRef = useRef(probe);
  probeRef.current = probe;

  const probeNow = useCallback(async () => {
    const mine = ++latest.current;
    setProbing(true);
    const result = await probeRef.current();
    if (mine === latest.current) {
      setStatus(result);
      setProbing(false);
    }
    return result;
  }, []);

  useEffect(() => {
    const online = () => void probeNow();
    const offline = () => {
      latest.current += 1;
      setProbing(false);
      setStatus('offline');
    };
    window.addEventListener('online', online);
    window.addEventListener('offline', offline);
    void probeNow();
    return () => {
      latest.current += 1;
      window.removeEventListener('online', online);
      window.removeEventListener('offline', offline);
    };
  }, [probeNow]);

  return { status, probing, probeNow };
}
