// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { watchRefusals } from '../sdk';
import { createIdentityTransport, redactSecrets, type AuthFetchRequest } from '../transport';

function transport(send: (request: AuthFetchRequest) => Promise<unknown>) {
  const log = vi.fn<(message: string) => void>();
  const fetcher = createIdentityTransport({
    send,
    log,
    signInHost: 'signin.identity.test',
    tokenHost: 'token.identity.test',
  });
  return { fetcher, log };
}

const answer = (status: number, body: string, headers: Record<string, string> = {}) => ({
  status,
  statusText: 'Status',
  headers,
  body,
});

describe('the identity transport', () => {
  it('hands a request to the shell at the deployment host and rebuilds the answer with only its content type', async () => {
    const send = vi.fn(async (_request: AuthFetchRequest) =>
      answer(400, '{"error":{"message":"INVALID_LOGIN_CREDENTIALS"}}', {
        'Content-Type': 'application/json',
        'Set-Cookie': 'a=b',
      }),
    );
    const { fetcher, log } = transport(send);
    const response = await fetcher('https://identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=K', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Client-Version': 'Chrome/JsCore/12' },
      body: '{"email":"a@b.test"}',
    });
    expect(send).toHaveBeenCalledWith({
      url: 'https://signin.identity.test/v1/accounts:signInWithPassword?key=K',
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-client-version': 'Chrome/JsCore/12' },
      body: '{"email":"a@b.test"}',
    });
    expect(response.status).toBe(400);
    expect(response.statusText).toBe('Status');
    expect([...response.headers]).toEqual([['content-type', 'application/json']]);
    expect(await response.json()).toEqual({ error: { message: 'INVALID_LOGIN_CREDENTIALS' } });
    expect(log).not.toHaveBeenCalled();
  });

  it.each([
    ['https://securetoken.googleapis.com/v1/token?key=K', 'GET', 'https://token.identity.test/v1/token?key=K'],
    ['https://elsewhere.test/v1/x', 'GET', 'https://elsewhere.test/v1/x'],
  ])('sends %s without a body for %s', async (url, method, sent) => {
    const send = vi.fn(async (_request: AuthFetchRequest) => answer(204, 'ignored'));
    const response = await transport(send).fetcher(url, { method });
    expect(send.mock.calls[0]?.[0]).toEqual({ url: sent, method, headers: {} });
    expect(await response.text()).toBe('');
  });

  it.each([
    [
      'an aborted request',
      () => AbortSignal.abort(new Error('stopped')),
      async () => answer(200, ''),
      'preparing the Firebase request: stopped',
    ],
    [
      'a failed shell call',
      undefined,
      async () =>
        Promise.reject(
          new Error('HTTP error for https://x.test/v1?key=AIzaSECRET&b=1 {"idToken":"t1","refreshToken":"r\\"2"}'),
        ),
      'calling the native Firebase transport: HTTP error for https://x.test/v1?key=[redacted]&b=1 {"idToken":"[redacted]","refreshToken":"[redacted]"}',
    ],
    [
      'an unreadable answer',
      undefined,
      async () => ({ status: 'ok' }),
      'reconstructing the Firebase response: The native Firebase transport returned an unreadable answer.',
    ],
    ['an impossible status', undefined, async () => answer(99, ''), 'reconstructing the Firebase response: '],
  ])('logs %s with its stage and rethrows it', async (_case, signal, send, line) => {
    const { fetcher, log } = transport(send);
    await expect(
      fetcher('https://identitytoolkit.googleapis.com/v1/x', { method: 'POST', body: '{}', signal: signal?.() }),
    ).rejects.toBeTruthy();
    expect(log).toHaveBeenCalledOnce();
    expect(log.mock.calls[0]?.[0]).toContain(`Firebase Auth transport failed while ${line}`);
  });
});

it('cleans secrets out of texts and cuts them to 500 characters', () => {
  expect(redactSecrets('GET /v1/accounts:lookup?key=AIzaSyA-1&alt=json')).toBe(
    'GET /v1/accounts:lookup?key=[redacted]&alt=json',
  );
  expect(redactSecrets('{"token": "abc", "tokenType": "x", "idToken":"e\\"f"}')).toBe(
    '{"token": "[redacted]", "tokenType": "x", "idToken":"[redacted]"}',
  );
  expect(redactSecrets('x'.repeat(600))).toHaveLength(500);
});

describe('the session refusals the SDK notes', () => {
  const reply = (status: number, body: string) =>
    new Response(body, { status, headers: { 'content-type': 'application/json' } });
  const TOKEN = 'https://securetoken.googleapis.com/v1/token?key=k';
  const LOOKUP = 'https://identitytoolkit.googleapis.com/v1/accounts:lookup?key=k';
  const SIGN_IN = 'https://identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=k';

  it.each([
    ['a refused look-up', LOOKUP, reply(400, '{"error":{"code":400,"message":"USER_DISABLED"}}'), 'USER_DISABLED'],
    [
      'a refused refresh with a detail',
      TOKEN,
      reply(400, '{"error":{"message":"TOKEN_EXPIRED : Token has expired."}}'),
      'TOKEN_EXPIRED',
    ],
    ['a refusal without a reason', TOKEN, reply(403, 'Forbidden'), ''],
    ['an answered refresh', TOKEN, reply(200, '{"access_token":"t"}'), null],
    ['a server failure', LOOKUP, reply(503, '{"error":{"message":"BACKEND_ERROR"}}'), null],
    ['a refused sign-in (no session)', SIGN_IN, reply(400, '{"error":{"message":"INVALID_LOGIN_CREDENTIALS"}}'), null],
  ])('%s', async (_what, url, response, noted) => {
    const note = vi.fn<(reason: string) => void>();
    const fetcher = watchRefusals(async () => response, note);
    const answered = await fetcher(url, { method: 'POST' });
    // The SDK still reads the whole answer.
    expect(answered.status).toBe(response.status);
    await expect(answered.text()).resolves.not.toBeUndefined();
    if (noted === null) expect(note).not.toHaveBeenCalled();
    else expect(note).toHaveBeenCalledWith(noted);
  });
});
