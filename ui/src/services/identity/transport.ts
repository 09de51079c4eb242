// The identity SDK's fetch: every request is handed to the backend (command
// `native_firebase_auth_fetch`), which performs it; the page itself never reaches the identity
// service. Failures are logged with secrets cleaned out and then rethrown, so the SDK reports
// them as its own errors.
import { readAuthFetchAnswer, type AuthFetchRequest } from '../../lib/bridge/replies';

export type { AuthFetchAnswer, AuthFetchRequest } from '../../lib/bridge/replies';

const UNREADABLE_ANSWER = 'The native Firebase transport returned an unreadable answer.';

export interface TransportOptions {
  // The backend's answer (the bridge's record, or raw JSON from another seam).
  send(request: AuthFetchRequest): Promise<unknown>;
  // Appends a line to the persistent log.
  log(message: string): void;
  // Where this deployment has the identity service's account and token endpoints.
  signInHost: string;
  tokenHost: string;
}

// The identity service's public hosts, which the SDK addresses.
export const SDK_SIGN_IN_HOST = 'identitytoolkit.googleapis.com';
export const SDK_TOKEN_HOST = 'securetoken.googleapis.com';

const CLEAN_LIMIT = 500;
const NULL_BODY_STATUSES = new Set([204, 205, 304]);

// Cuts secrets out of a text bound for a log: `key=` query values and the JSON string fields
// `token`, `idToken` and `refreshToken`.
export function redactSecrets(text: string): string {
  return text
    .replace(/([?&]key=)[^&#\s"'<>]*/g, '$1[redacted]')
    .replace(/("(?:token|idToken|refreshToken)"\s*:\s*")(?:[^"\\]|\\.)*"/g, '$1[redacted]"')
    .slice(0, CLEAN_LIMIT);
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function deploymentUrl(url: string, signInHost: string, tokenHost: string): string {
  const parsed = new URL(url);
  if (parsed.hostname === SDK_SIGN_IN_HOST) parsed.hostname = signInHost;
  else if (parsed.hostname === SDK_TOKEN_HOST) parsed.hostname = tokenHost;
  else return url;
  return parsed.toString();
}

export function createIdentityTransport(options: TransportOptions): typeof fetch {
  const { send, log, signInHost, tokenHost } = options;

  async function stage<T>(name: string, step: () => Promise<T> | T): Promise<T> {
    try {
      return await step();
    } catch (error) {
      log(`Firebase Auth transport failed while ${name}: ${redactSecrets(messageOf(error))}`);
      throw error;
    }
  }

  return async (input, init) => {
    const request = await stage('preparing the Firebase request', async (): Promise<AuthFetchRequest> => {
      const built = new Request(input, init);
      if (built.signal.aborted) {
        throw built.signal.reason ?? new DOMException('The request was aborted.', 'AbortError');
      }
      const headers: Record<string, string> = {};
      built.headers.forEach((value, name) => (headers[name] = value));
      const prepared: AuthFetchRequest = {
        url: deploymentUrl(built.url, signInHost, tokenHost),
        method: built.method,
        headers,
      };
      if (built.method !== 'GET' && built.method !== 'HEAD') prepared.body = await built.text();
      return prepared;
    });
    const answer = await stage('calling the native Firebase transport', () => send(request));
    return stage('reconstructing the Firebase response', () => {
      const read = readAuthFetchAnswer(answer);
      if (!read) throw new Error(UNREADABLE_ANSWER);
      const { status, statusText, headers, body } = read;
      const contentType = Object.entries(headers).find(([name]) => name.toLowerCase() === 'content-type')?.[1];
      return new Response(NULL_BODY_STATUSES.has(status) ? null : body, {
        status,
        statusText,
        headers: contentType === undefined ? {} : { 'content-type': contentType },
      });
    });
  };
}
