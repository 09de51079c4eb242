// The request helpers of the product's REST API: the signed-in user's identity token in
// `Authorization` (the bare token), the page language in `X-Quavora-Locale`, the server's own
// failure text first, and a failure report for every reply or send failure that matters.
import { SERVICE_BASES } from '../../config/services';
import { failureReporter, type FailureReporter } from '../../lib/reporting/failure-reporter';
import { markReachable, watchedRequest } from './reachability';

export const NOT_CONFIGURED = 'The product API is not configured.';
export const NO_USER = 'No authenticated user.';

const REPORT_SOURCE = 'api-request';
const REPORT_INTERVAL_MS = 60_000;

export interface ApiContext {
  // Origin of the API; empty means not configured.
  apiBase: string;
  // The signed-in user's identity token (refreshed by the identity SDK when needed), or null
  // when nobody is signed in.
  idToken: () => Promise<string | null>;
  reporter: FailureReporter;
  fetch: typeof fetch;
  // The API refused the token (401); the account checks the session.
  onRefused: () => void;
}

const context: ApiContext = {
  apiBase: SERVICE_BASES.apiBase,
  idToken: async () => null,
  reporter: failureReporter,
  fetch: (...args) => globalThis.fetch(...args),
  onRefused: () => undefined,
};

// The identity module hands over its token source here; tests point the client elsewhere.
export function configureApi(changes: Partial<ApiContext>): void {
  Object.assign(context, changes);
}

export function apiContext(): Readonly<ApiContext> {
  return context;
}

// A reply that was not 2xx, with the server's text (or the helper's) as its message.
export class ApiError extends Error {
  override name = 'ApiError';
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

export type Area = 'community' | 'custom_voice' | 'voice_session' | 'account' | 'catalog';

export function areaOf(path: string): Area {
  if (path.includes('/community/')) return 'community';
  if (path.includes('/custom-voices')) return 'custom_voice';
  if (path.includes('/session/')) return 'voice_session';
  const bare = path.split('?')[0];
  if (bare === '/api/v1/user' || bare?.startsWith('/api/v1/auth/')) return 'account';
  return 'catalog';
}

function report(path: string, code: string, diagnostics: Record<string, number> = {}, error?: unknown): void {
  context.reporter.report(REPORT_SOURCE, `${areaOf(path)}_${code}`, diagnostics, REPORT_INTERVAL_MS, error);
}

export function pageLocale(): string {
  const lang = typeof document === 'undefined' ? '' : document.documentElement.lang;
  if (lang) return lang;
  return (typeof navigator === 'undefined' ? '' : navigator.language) || 'en';
}

// The first non-empty text of `reason` and `error` in a reply body.
export function serverText(body: unknown): string | undefined {
  if (typeof body !== 'object' || body === null) return undefined;
  const { reason, error } = body as { reason?: unknown; error?: unknown };
  if (typeof reason === 'string' && reason !== '') return reason;
  if (typeof error === 'string' && error !== '') return error;
  return undefined;
}

async function token(): Promise<string> {
  if (!context.apiBase) throw new Error(NOT_CONFIGURED);
  const value = await context.idToken();
  if (!value) throw new Error(NO_USER);
  return value;
}

// Sends, reporting a send failure; reports the reply statuses that matter.
async function send(path: string, init: RequestInit): Promise<Response> {
  let response: Response;
  try {
    response = await context.fetch(context.apiBase + path, init);
  } catch (error) {
    report(path, context.reporter.classify(error, 'request_failed'), {}, error);
    markReachable(false);
    throw error;
  }
  const status = response.status;
  if (status >= 500) {
    report(path, 'server_failed', { http_status: status });
    markReachable(false);
  } else if (status === 401) {
    report(path, 'unauthorized', { http_status: status });
    context.onRefused();
  } else if (status === 429) report(path, 'rate_limited', { http_status: status });
  return response;
}

async function failure(response: Response, fallback: string): Promise<ApiError> {
  // A body that is not JSON leaves the fallback text.
  const body: unknown = await response.json().catch(() => undefined);
  if (response.status < 500) markReachable(true);
  return new ApiError(serverText(body) ?? fallback, response.status);
}

async function parsed<T>(path: string, response: Response): Promise<T> {
  try {
    const body = (await response.json()) as T;
    markReachable(true);
    return body;
  } catch (error) {
    report(path, 'invalid_response', { http_status: response.status }, error);
    markReachable(false);
    throw error;
  }
}

export interface JsonRequest {
  method?: 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
  body?: unknown;
  // 'no-store' bypasses the HTTP cache.
  cache?: RequestCache;
}

export async function requestJson<T = unknown>(
  path: string,
  { method = 'POST', body, cache }: JsonRequest = {},
): Promise<T> {
  const authorization = await token();
  const init: RequestInit = {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: authorization, 'X-Quavora-Locale': pageLocale() },
  };
  if (body !== undefined) init.body = JSON.stringify(body);
  if (cache) init.cache = cache;
  return watchedRequest(async () => {
    const response = await send(path, init);
    if (!response.ok) throw await failure(response, `Server request failed: ${response.status} ${response.statusText}`);
    return parsed<T>(path, response);
  });
}

export async function uploadBlob<T = unknown>(path: string, blob: Blob): Promise<T> {
  const authorization = await token();
  const response = await send(path, {
    method: 'PUT',
    headers: { Authorization: authorization, 'Content-Type': blob.type || 'application/octet-stream' },
    body: blob,
  });
  if (!response.ok) throw await failure(response, `Upload failed: ${response.status}`);
  return parsed<T>(path, response);
}

// The community change stream's response (a server-sent-event body), or null when the server
// has no stream (404: the caller stops for good). Only `Authorization` goes along.
export async function openEventStream(path: string, signal?: AbortSignal): Promise<Response | null> {
  const authorization = await token();
  const init: RequestInit = { method: 'GET', headers: { Authorization: authorization }, cache: 'no-store' };
  if (signal) init.signal = signal;
  const response = await send(path, init);
  if (response.status === 404) return null;
  if (!response.ok) throw await failure(response, `Server request failed: ${response.status} ${response.statusText}`);
  return response;
}
