// @vitest-environment node
// The stand-ins' refresh tokens: single use, a month long, and a bounded number per account.
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

interface Session {
  refreshToken: string;
}
interface IdentityModule {
  REFRESH_SECONDS: number;
  REFRESH_TOKENS_PER_ACCOUNT: number;
  Identity: new (options: { now: () => number }) => {
    refreshTokens: Map<string, unknown>;
    createAccount(account: { email: string; password: string }): unknown;
    session(account: unknown): Session;
    call(path: string, body: Record<string, string>): unknown;
  };
}

const MODULE = fileURLToPath(new URL('../../../tools/product-services/identity.mjs', import.meta.url));

it('a refresh token is used once, ends after its month, and an account keeps only its newest', async () => {
  const { Identity, REFRESH_SECONDS, REFRESH_TOKENS_PER_ACCOUNT } = (await import(MODULE)) as IdentityModule;
  let clock = 1_000_000;
  const identity = new Identity({ now: () => clock });
  const account = identity.createAccount({ email: 'a@quavora.test', password: 'secret-pass' });
  const refresh = (token: string) => () =>
    identity.call('/v1/token', { grant_type: 'refresh_token', refresh_token: token });

  const first = identity.session(account).refreshToken;
  expect(refresh(first)).not.toThrow();
  expect(refresh(first)).toThrow('INVALID_REFRESH_TOKEN');

  const late = identity.session(account).refreshToken;
  clock += REFRESH_SECONDS * 1000;
  expect(refresh(late)).toThrow('INVALID_REFRESH_TOKEN');

  const sessions = Array.from({ length: REFRESH_TOKENS_PER_ACCOUNT + 5 }, () => identity.session(account).refreshToken);
  expect(identity.refreshTokens.size).toBe(REFRESH_TOKENS_PER_ACCOUNT);
  expect(refresh(sessions[0]!)).toThrow('INVALID_REFRESH_TOKEN');
  expect(refresh(sessions.at(-1)!)).not.toThrow();
});
