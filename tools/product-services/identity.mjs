// The identity service and the browser sign-in broker of the stand-ins: accounts in memory,
// JWT-shaped unsigned tokens that only this process accepts, the identity REST calls the
// identity SDK makes, and the broker's sign-in page and code exchange.
import { createHash, randomBytes, randomUUID } from 'node:crypto';

const TOKEN_SECONDS = 3600;
// A refresh token lives a month, and an account keeps its newest few: sessions are bounded.
export const REFRESH_SECONDS = 30 * 24 * 3600;
export const REFRESH_TOKENS_PER_ACCOUNT = 20;
const CODE_MS = 5 * 60_000;

const base64url = (value) => Buffer.from(typeof value === 'string' ? value : JSON.stringify(value)).toString('base64url');

// An identity-service error as the REST API words it: HTTP 400 {error: {code, message, errors}}.
export class IdentityError extends Error {
  constructor(message, status = 400) {
    super(message);
    this.status = status;
  }
}

export class Identity {
  constructor({ projectId = 'quavora-stand-in', now = Date.now } = {}) {
    this.projectId = projectId;
    this.now = now;
    this.accounts = new Map(); // uid -> account
    this.byEmail = new Map(); // email -> uid
    this.idTokens = new Map(); // token -> {uid, exp}
    this.refreshTokens = new Map(); // token -> {uid, exp}, oldest first
    this.customTokens = new Map(); // token -> uid (single use)
    this.codes = new Map(); // authorization code -> {uid, challenge, expires}
  }

  createAccount({ email, password, uid = randomUUID().replaceAll('-', '').slice(0, 28), provider = 'password' }) {
    const key = email ? email.toLowerCase() : undefined;
    if (key && this.byEmail.has(key)) throw new IdentityError('EMAIL_EXISTS');
    const account = { uid, email: email ?? null, password: password ?? null, provider, createdAt: this.now(), lastLoginAt: this.now() };
    this.accounts.set(uid, account);
    if (key) this.byEmail.set(key, uid);
    return account;
  }

  // A fresh ID token and refresh token for an account.
  session(account, isNewUser = false) {
    const iat = Math.floor(this.now() / 1000);
    const claims = {
      iss: `https://securetoken.stand-in/${this.projectId}`,
      aud: this.projectId,
      auth_time: iat,
      user_id: account.uid,
      sub: account.uid,
      iat,
      exp: iat + TOKEN_SECONDS,
      ...(account.email ? { email: account.email, email_verified: false } : {}),
      firebase: { identities: account.email ? { email: [account.email] } : {}, sign_in_provider: account.provider },
    };
    // The random claim keeps two tokens of the same second apart.
    const idToken = `${base64url({ alg: 'none', typ: 'JWT' })}.${base64url({ ...claims, jti: randomUUID() })}.${base64url('stand-in')}`;
    const refreshToken = randomBytes(24).toString('base64url');
    this.forgetExpired();
    this.idTokens.set(idToken, { uid: account.uid, exp: claims.exp * 1000 });
    this.refreshTokens.set(refreshToken, { uid: account.uid, exp: this.now() + REFRESH_SECONDS * 1000 });
    const own = [...this.refreshTokens].filter(([, entry]) => entry.uid === account.uid);
    for (const [token] of own.slice(0, Math.max(0, own.length - REFRESH_TOKENS_PER_ACCOUNT))) {
      this.refreshTokens.delete(token);
    }
    account.lastLoginAt = this.now();
    return { idToken, refreshToken, expiresIn: String(TOKEN_SECONDS), localId: account.uid, isNewUser };
  }

  forgetExpired() {
    const now = this.now();
    for (const tokens of [this.idTokens, this.refreshTokens]) {
      for (const [token, entry] of tokens) if (entry.exp <= now) tokens.delete(token);
    }
  }

  // The account an ID token belongs to, or nothing for an unknown or expired token.
  verify(idToken) {
    const entry = typeof idToken === 'string' ? this.idTokens.get(idToken) : undefined;
    if (!entry || entry.exp <= this.now()) return undefined;
    return this.accounts.get(entry.uid);
  }

  issueCustomToken(uid) {
    const iat = Math.floor(this.now() / 1000);
    const token = `${base64url({ alg: 'none', typ: 'JWT' })}.${base64url({ uid, iat, exp: iat + 3600, jti: randomUUID() })}.${base64url('stand-in')}`;
    this.customTokens.set(token, uid);
    return token;
  }

  // Identity REST calls, by path; `body` is the parsed request body.
  call(path, body) {
    switch (path) {
      case '/v1/accounts:signUp': {
        const { email, password } = body;
        if (typeof email !== 'string' || !/^[^@\s]+@[^@\s]+$/.test(email)) throw new IdentityError('INVALID_EMAIL');
        if (typeof password !== 'string' || password.length < 6) throw new IdentityError('WEAK_PASSWORD : Password should be at least 6 characters');
        const account = this.createAccount({ email, password });
        return { kind: 'identitytoolkit#SignupNewUserResponse', email: account.email, ...this.session(account, true) };
      }
      case '/v1/accounts:signInWithPassword': {
        const uid = typeof body.email === 'string' ? this.byEmail.get(body.email.toLowerCase()) : undefined;
        const account = uid && this.accounts.get(uid);
        if (!account || account.password !== body.password) throw new IdentityError('INVALID_LOGIN_CREDENTIALS');
        return { kind: 'identitytoolkit#VerifyPasswordResponse', email: account.email, displayName: '', registered: true, ...this.session(account) };
      }
      case '/v1/accounts:signInWithCustomToken': {
        const uid = this.customTokens.get(body.token);
        if (!uid) throw new IdentityError('INVALID_CUSTOM_TOKEN');
        this.customTokens.delete(body.token);
        const account = this.accounts.get(uid);
        if (!account) throw new IdentityError('USER_NOT_FOUND');
        return { kind: 'identitytoolkit#VerifyCustomTokenResponse', ...this.session(account) };
      }
      case '/v1/accounts:lookup': {
        const account = this.verify(body.idToken);
        if (!account) throw new IdentityError('INVALID_ID_TOKEN');
        return { kind: 'identitytoolkit#GetAccountInfoResponse', users: [this.describe(account)] };
      }
      case '/v1/accounts:sendOobCode': {
        if (typeof body.email !== 'string' || !this.byEmail.has(body.email.toLowerCase())) throw new IdentityError('EMAIL_NOT_FOUND');
        return { kind: 'identitytoolkit#GetOobConfirmationCodeResponse', email: body.email };
      }
      case '/v1/token': {
        if (body.grant_type !== 'refresh_token') throw new IdentityError('INVALID_GRANT_TYPE');
        const entry = this.refreshTokens.get(body.refresh_token);
        const account = entry && entry.exp > this.now() && this.accounts.get(entry.uid);
        if (!account) throw new IdentityError('INVALID_REFRESH_TOKEN');
        this.refreshTokens.delete(body.refresh_token);
        const fresh = this.session(account);
        return {
          access_token: fresh.idToken,
          expires_in: fresh.expiresIn,
          token_type: 'Bearer',
          refresh_token: fresh.refreshToken,
          id_token: fresh.idToken,
          user_id: account.uid,
          project_id: this.projectId,
        };
      }
      default:
        return undefined;
    }
  }

  describe(account) {
    return {
      localId: account.uid,
      ...(account.email ? { email: account.email, emailVerified: false } : {}),
      providerUserInfo: account.email
        ? [{ providerId: account.provider, email: account.email, federatedId: account.email, rawId: account.email }]
        : [],
      passwordUpdatedAt: account.password ? account.createdAt : undefined,
      validSince: String(Math.floor(account.createdAt / 1000)),
      createdAt: String(account.createdAt),
      lastLoginAt: String(account.lastLoginAt),
      lastRefreshAt: new Date(account.lastLoginAt).toISOString(),
    };
  }

  // The broker's sign-in page: signs `uid` in at once and sends the browser back to the
  // application's loopback callback with a code (or with `error` when told to refuse).
  brokerSignIn(query, uid, refuse) {
    const redirect = query.get('redirect_uri') ?? '';
    let target;
    try {
      target = new URL(redirect);
    } catch {
      return { status: 400, text: 'redirect_uri is not an address' };
    }
    // Only the application's loopback listener may receive codes.
    if (target.protocol !== 'http:' || !['127.0.0.1', 'localhost', '[::1]'].includes(target.hostname)) {
      return { status: 400, text: 'redirect_uri must be a loopback address' };
    }
    const state = query.get('state') ?? '';
    const challenge = query.get('code_challenge') ?? '';
    target.searchParams.set('state', state);
    if (refuse) {
      target.searchParams.set('error', refuse);
    } else if (!/^[A-Za-z0-9_-]{43}$/.test(challenge)) {
      target.searchParams.set('error', 'invalid_request');
      target.searchParams.set('error_description', 'code_challenge is missing or malformed');
    } else {
      const code = randomBytes(18).toString('base64url');
      this.codes.set(code, { uid, challenge, expires: this.now() + CODE_MS });
      target.searchParams.set('code', code);
    }
    return { status: 302, location: target.toString() };
  }

  // The broker's exchange: a one-time code and the verifier whose S256 transform was sent.
  exchange(body) {
    const entry = typeof body?.code === 'string' ? this.codes.get(body.code) : undefined;
    if (!entry || entry.expires <= this.now()) return { status: 400, json: { ok: false, error: 'Invalid or expired sign-in code.' } };
    this.codes.delete(body.code);
    const verifier = typeof body.codeVerifier === 'string' ? body.codeVerifier : '';
    const transformed = createHash('sha256').update(verifier, 'ascii').digest('base64url');
    if (transformed !== entry.challenge) return { status: 400, json: { ok: false, error: 'Code verifier does not match.' } };
    return { status: 200, json: { ok: true, customToken: this.issueCustomToken(entry.uid) } };
  }
}
