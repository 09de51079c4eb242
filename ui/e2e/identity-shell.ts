// What the backend does for the pages' identity, played by the FakeShell against the product-
// service stand-ins: the identity proxy and the browser sign-in.
import { createHash, randomBytes } from 'node:crypto';
import type { Deployment } from '../deploy/deployment';
import type { ProductServices } from './product-services';

interface AuthFetch {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string | null;
}

// The backend's identity proxy: only https requests to the deployment's two identity hosts,
// carried to the stand-ins.
export function identityProxy(deployment: Deployment, services: ProductServices, seen: string[]) {
  return async ({ payload }: { payload: AuthFetch }) => {
    const url = new URL(payload.url);
    const hosts = [deployment.identity.signInHost, deployment.identity.tokenHost];
    if (url.protocol !== 'https:' || !hosts.includes(url.hostname))
      throw new Error('Firebase Auth destination is not allowed.');
    seen.push(`${payload.method} ${url.hostname}${url.pathname}`);
    const reply = await fetch(services.origin + url.pathname + url.search, {
      method: payload.method,
      headers: payload.headers,
      ...(payload.body == null ? {} : { body: payload.body }),
    });
    const type = reply.headers.get('content-type');
    return {
      status: reply.status,
      statusText: reply.statusText,
      headers: type ? { 'content-type': type } : {},
      body: await reply.text(),
    };
  };
}

interface DesktopAuthStart {
  provider: string;
  reuseBrenmoorSession?: boolean;
  authBrokerUrl: string;
  locale?: string;
}

interface DesktopAuthResult {
  ok: boolean;
  customToken: string | null;
  error: string | null;
}

const failed = (error: string): DesktopAuthResult => ({ ok: false, customToken: null, error });

// The backend's browser sign-in (`native_desktop_auth_start`, `native_desktop_auth_cancel`)
// without a browser: the broker's page at the stand-ins sends back a code, which is exchanged
// with the verifier for a custom token. While `hold` is set a sign-in waits until cancelled, as
// one does while the user is still in the browser.
export class BrowserSignIn {
  readonly requests: DesktopAuthStart[] = [];
  hold = false;
  private waiting: (() => void) | undefined;

  constructor(private readonly services: ProductServices) {}

  start = async ({ payload }: { payload: DesktopAuthStart }): Promise<DesktopAuthResult> => {
    this.requests.push(payload);
    if (this.hold) return new Promise((resolve) => (this.waiting = () => resolve(failed('Sign-in cancelled.'))));
    const verifier = randomBytes(32).toString('hex');
    const broker = new URL(new URL(payload.authBrokerUrl).pathname, this.services.origin);
    broker.search = new URLSearchParams({
      provider: payload.provider,
      reuse_brenmoor_session: payload.reuseBrenmoorSession ? '1' : '0',
      redirect_uri: 'http://127.0.0.1:9/auth/callback',
      state: randomBytes(16).toString('hex'),
      code_challenge: createHash('sha256').update(verifier, 'ascii').digest('base64url'),
      source: 'quavo',
    }).toString();
    const page = await fetch(broker, { redirect: 'manual' });
    const callback = new URL(page.headers.get('location') ?? 'http://127.0.0.1:9/auth/callback');
    const code = callback.searchParams.get('code');
    if (code === null) {
      const error = callback.searchParams.get('error');
      return failed(
        error === 'access_denied'
          ? 'Sign-in cancelled.'
          : (callback.searchParams.get('error_description') ??
              error ??
              'Desktop sign-in did not return an authorization code.'),
      );
    }
    const exchange = await fetch(new URL('/api/live/desktop-auth/exchange', this.services.origin), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code, codeVerifier: verifier }),
    });
    const reply = (await exchange.json()) as { ok?: boolean; customToken?: string; error?: string };
    return exchange.ok && reply.ok === true && reply.customToken
      ? { ok: true, customToken: reply.customToken, error: null }
      : failed(reply.error ?? 'Desktop token exchange failed.');
  };

  cancel = async (): Promise<boolean> => {
    const waiting = this.waiting;
    this.waiting = undefined;
    waiting?.();
    return waiting !== undefined;
  };
}
