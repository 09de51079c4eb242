// The product's cloud on loopback: one HTTP server that answers the REST API, the identity
// service, the sign-in broker and the content delivery network on one port (their paths do not
// overlap), with failure injection and a request log behind the control routes /__control/.
// With `proxy`, the same port is also an HTTP proxy that tunnels CONNECT requests for the test
// deployment's hosts into an https server of the same routes (test deployments of the desktop
// application reach the stand-ins under the real host names that way).
import { createServer } from 'node:http';
import { createServer as createSecureServer } from 'node:https';
import { ProductApi } from './api.mjs';
import { HostileMode } from './hostile.mjs';
import { seedCatalog, SEED_ACCOUNT } from './catalog.mjs';
import { byteRange, engineModelRelease, ENGINE_BASE_PATH } from './engine-models.mjs';
import { Identity, IdentityError } from './identity.mjs';
import { picture, setupVideo } from './media.mjs';
import { StateFolder } from './state.mjs';
import { acceptsHost, makeCertificates, testDeploymentHosts } from './tls.mjs';
import { UpdateManifests } from './updates.mjs';

const JSON_LIMIT = 2 * 1024 * 1024;
const UPLOAD_LIMIT = 24 * 1024 * 1024;
const REQUEST_LOG_LIMIT = 500;
const KEEP_ALIVE_MS = 20_000;
const FAULT_KINDS = ['status', 'non-json', 'drop', 'slow'];
const STORAGE_ACCOUNT = 'stand-in';
const BUCKET = 'quavora';

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// "/api/v1/x/:id" -> a matcher answering the decoded parameters, or nothing.
function pattern(path) {
  const names = [];
  const source = path.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/:([a-zA-Z]+)/g, (_, name) => {
    names.push(name);
    return '([^/]+)';
  });
  const regex = new RegExp(`^${source}$`);
  return (candidate) => {
    const match = regex.exec(candidate);
    if (!match) return undefined;
    const params = {};
    try {
      names.forEach((name, i) => (params[name] = decodeURIComponent(match[i + 1])));
    } catch {
      return undefined;
    }
    return params;
  };
}

function readBody(request, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new HttpError(413, 'body_too_large'));
        request.destroy();
        return;
      }
      chunks.push(chunk);
    });
    request.on('end', () => resolve(Buffer.concat(chunks)));
    request.on('error', reject);
  });
}

function parseJson(raw) {
  if (raw.length === 0) return undefined;
  try {
    return JSON.parse(raw.toString('utf8'));
  } catch {
    throw new HttpError(400, 'invalid_json');
  }
}

// A fault to inject: {path (exact, or a prefix ending in "*"), method?, kind, status?, body?
// (a text is sent as it is, anything else as JSON), retryAfter?, delayMs?, times?}.
function readFault(value) {
  if (typeof value !== 'object' || value === null) throw new HttpError(400, 'fault must be an object');
  const { path, method, kind, status = 500, body, retryAfter, delayMs = 2000, times } = value;
  if (typeof path !== 'string' || !path.startsWith('/')) throw new HttpError(400, 'fault.path must start with /');
  if (!FAULT_KINDS.includes(kind)) throw new HttpError(400, `fault.kind must be one of ${FAULT_KINDS.join(', ')}`);
  if (!Number.isInteger(status) || status < 200 || status > 599) throw new HttpError(400, 'fault.status must be an HTTP status');
  if (times !== undefined && (!Number.isInteger(times) || times < 1)) throw new HttpError(400, 'fault.times must be a positive integer');
  return {
    path,
    method: typeof method === 'string' ? method.toUpperCase() : undefined,
    kind,
    status,
    body,
    retryAfter: Number.isInteger(retryAfter) ? retryAfter : undefined,
    delayMs: Math.min(Math.max(Number(delayMs) || 0, 0), 60_000),
    remaining: times ?? Infinity,
  };
}

// `state`: a folder that keeps accounts and what users made across runs (state.mjs); without it
// everything lives in memory.
export async function startProductServices({ port = 0, host = '127.0.0.1', fixtures, cdnBase, moderationMs, proxy = false, state } = {}) {
  const tunnel = proxy ? testDeploymentHosts() : undefined;
  const certificates = tunnel ? makeCertificates(tunnel) : undefined;
  // Through the proxy, file links name the test deployment's CDN host.
  if (tunnel && cdnBase === undefined) cdnBase = `https://${tunnel.cdnHost}`;
  const now = Date.now;
  const identity = new Identity({ now });
  const seedUser = identity.createAccount(SEED_ACCOUNT);
  const seedSession = identity.session(seedUser);
  const subscribers = new Map(); // uid -> Set<response>
  const sockets = new Set();
  let faults = [];
  let log = [];
  let origin = '';
  // A refusal the broker answers with instead of a code (control route), e.g. "access_denied".
  let brokerRefusal = null;
  const hostile = new HostileMode();

  // Presigned object-storage links name a bucket of the storage's domain by path, as the
  // backend's uploads require: the test deployment's domain through the proxy, else "localhost"
  // (whose names resolve to loopback in the backend's HTTP client).
  const links = {
    cdn: (path) => `${cdnBase ?? origin}${path}`,
    storage: (key) => `${tunnel ? `https://${STORAGE_ACCOUNT}.${tunnel.domains[0]}` : `http://${STORAGE_ACCOUNT}.localhost:${new URL(origin).port}`}/${BUCKET}/${key}`,
  };
  const notify = (uid, message) => {
    for (const response of subscribers.get(uid) ?? []) response.write(`data: ${JSON.stringify(message)}\n\n`);
    saved?.changed();
  };
  let api = new ProductApi({ catalog: seedCatalog({ fixtures, now: now() }), links, notify, now, moderationMs });
  const engineModels = engineModelRelease(fixtures);
  const updates = new UpdateManifests();
  let routes = api.routes().map(([method, path, handler]) => ({ method, match: pattern(path), handler }));
  const saved = state ? new StateFolder(state, { identity: () => identity, api: () => api, now }) : undefined;
  saved?.restore();

  const takeFault = (method, path) => {
    const fault = faults.find(
      (f) => (!f.method || f.method === method) && (f.path.endsWith('*') ? path.startsWith(f.path.slice(0, -1)) : f.path === path),
    );
    if (!fault) return undefined;
    fault.remaining -= 1;
    if (fault.remaining <= 0) faults = faults.filter((f) => f !== fault);
    return fault;
  };

  const user = (request) => identity.verify(request.headers.authorization);

  const handle = async (request, response) => {
    // As a proxy only CONNECT tunnels are served; a request for another host's address is not.
    if (tunnel && !(request.url ?? '/').startsWith('/')) {
      response.writeHead(403, { 'Content-Type': 'text/plain' });
      return response.end('Only the test deployment\'s hosts are served, over https.');
    }
    const url = new URL(request.url ?? '/', 'http://stand-in');
    const path = url.pathname;
    const method = request.method ?? 'GET';
    if (saved && !['GET', 'HEAD', 'OPTIONS'].includes(method)) response.on('finish', () => saved.changed());
    // Pages call from their own origin (the application's scheme, a test server).
    const cors = request.headers.origin ? { 'Access-Control-Allow-Origin': request.headers.origin, Vary: 'Origin' } : {};
    // A "slow" fault holds the body back after the head went out.
    let bodyDelayMs = 0;
    const send = (status, body, type = 'application/json; charset=utf-8', headers = {}) => {
      if (response.headersSent) return;
      const bytes = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
      response.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', ...cors, ...headers });
      if (method === 'HEAD') return response.end();
      if (bodyDelayMs === 0) return response.end(bytes);
      response.flushHeaders();
      const timer = setTimeout(() => response.end(bytes), bodyDelayMs);
      response.on('close', () => clearTimeout(timer));
    };
    try {
      // Control routes answer on the loopback port only, never through a tunnel.
      if (path.startsWith('/__control/') && !request.socket.encrypted) return await control(request, method, path, send);
      if (method === 'OPTIONS') {
        return send(204, '', 'text/plain', {
          'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE',
          'Access-Control-Allow-Headers': 'Authorization, Content-Type, X-Quavora-Locale, X-Client-Version, X-Firebase-Gmpid',
          'Access-Control-Max-Age': '600',
        });
      }

      const fault = takeFault(method, path);
      const entry = { method, path, query: url.search, authorization: request.headers.authorization ?? null, locale: request.headers['x-quavora-locale'] ?? null, contentType: request.headers['content-type'] ?? null, body: null };
      log.push(entry);
      if (log.length > REQUEST_LOG_LIMIT) log = log.slice(-REQUEST_LOG_LIMIT);

      const isUpload = method === 'PUT' && (/\/uploads\/[^/]+\/(sample|image)$/.test(path) || path.startsWith(`/${BUCKET}/`));
      const raw = ['POST', 'PUT', 'PATCH', 'DELETE'].includes(method) ? await readBody(request, isUpload ? UPLOAD_LIMIT : JSON_LIMIT) : Buffer.alloc(0);
      if (!isUpload && raw.length > 0) entry.body = raw.toString('utf8');

      if (fault) {
        if (fault.kind === 'drop') return request.socket.destroy();
        if (fault.kind === 'slow') {
          bodyDelayMs = fault.delayMs;
        } else if (fault.kind === 'non-json') {
          return send(200, '<!doctype html><title>Gateway</title><p>Upstream is warming up.</p>', 'text/html; charset=utf-8');
        } else {
          const headers = fault.retryAfter !== undefined ? { 'Retry-After': String(fault.retryAfter) } : {};
          if (typeof fault.body === 'string') return send(fault.status, fault.body, 'text/plain; charset=utf-8', headers);
          return send(fault.status, fault.body ?? { status: 'error', error: `injected_${fault.status}` }, undefined, headers);
        }
      }

      if (path === '/healthz') return send(200, { status: 'ok' });

      // Identity service (identity toolkit and secure token paths).
      if (path.startsWith('/v1/accounts:') || path === '/v1/token') {
        if (method !== 'POST') return send(405, { error: { code: 405, message: 'METHOD_NOT_ALLOWED' } });
        const body = path === '/v1/token' ? Object.fromEntries(new URLSearchParams(raw.toString('utf8'))) : parseJson(raw) ?? {};
        const refused = hostile.refusedIdentity(path);
        if (refused) return send(refused.status, refused.json);
        try {
          const answer = identity.call(path, body);
          if (answer === undefined) return send(404, { error: { code: 404, message: 'NOT_FOUND' } });
          if (path === '/v1/accounts:signUp') api.account({ uid: answer.localId });
          return send(200, answer);
        } catch (error) {
          if (!(error instanceof IdentityError)) throw error;
          return send(error.status, { error: { code: error.status, message: error.message, errors: [{ message: error.message, domain: 'global', reason: 'invalid' }] } });
        }
      }

      // Sign-in broker.
      if (path === '/live/sign-in' && method === 'GET') {
        const outcome = identity.brokerSignIn(url.searchParams, seedUser.uid, brokerRefusal);
        if (outcome.status === 302) return send(302, '', 'text/plain', { Location: outcome.location });
        return send(outcome.status, outcome.text, 'text/plain; charset=utf-8');
      }
      if (path === '/api/live/desktop-auth/exchange' && method === 'POST') {
        const outcome = identity.exchange(parseJson(raw));
        return send(outcome.status, outcome.json);
      }

      // Content delivery network and object storage.
      if (method === 'GET' || method === 'HEAD') {
        const image = /^(?:\/cdn-cgi\/image\/[^/]+)?\/voice_images\/([A-Za-z0-9._-]+)$/.exec(path);
        const notPicture = image && hostile.brokenPicture();
        if (notPicture) return send(200, notPicture.body, notPicture.type);
        if (image) return send(200, picture(image[1]), 'image/png');
        const sample = /^\/samples\/([^/]+)$/.exec(path);
        if (sample) {
          const found = api.packageOf(decodeURIComponent(sample[1]));
          if (found && hostile.breaksDownload(path)) return hostile.sendBroken(request, response, found.bytes, { 'Content-Type': found.type, ...cors });
          return found ? send(200, found.bytes, found.type) : send(404, 'Not found', 'text/plain');
        }
        // The setup video exists in English only, so other languages fall back to it.
        const video = /^\/live\/setup-video\/v1\/(?:mac|windows)-en-(720p\.mp4|poster\.jpg)$/.exec(path);
        if (video) {
          const bytes = await setupVideo(video[1] === 'poster.jpg' ? 'poster' : 'video');
          if (bytes) return send(200, bytes, video[1] === 'poster.jpg' ? 'image/jpeg' : 'video/mp4');
          return send(404, 'Not found', 'text/plain');
        }
        const sound = /^\/live\/sounds\/([A-Za-z0-9._-]+)$/.exec(path);
        if (sound) {
          const bytes = api.soundFile(sound[1]);
          return bytes ? send(200, bytes, 'audio/wav') : send(404, 'Not found', 'text/plain');
        }
        const update = updates.manifest(path, now());
        if (update) return send(200, update);
        if (path === `${ENGINE_BASE_PATH}/manifest.json`) {
          return engineModels ? send(200, engineModels.manifest(links.cdn)) : send(404, 'Not found', 'text/plain');
        }
        const modelFile = engineModels?.files.get(path);
        if (modelFile) {
          // Interrupted downloads resume with a range request.
          const range = byteRange(request.headers.range, modelFile.length);
          if (range === null) {
            return send(416, '', 'text/plain', { 'Content-Range': `bytes */${modelFile.length}` });
          }
          if (hostile.breaksDownload(path)) return hostile.sendBroken(request, response, modelFile, { 'Content-Type': 'application/octet-stream' });
          if (range) {
            const [start, end] = range;
            return send(206, modelFile.subarray(start, end + 1), 'application/octet-stream', {
              'Content-Range': `bytes ${start}-${end}/${modelFile.length}`,
            });
          }
          return send(200, modelFile, 'application/octet-stream');
        }
        if (path.startsWith('/objects/')) {
          const object = api.objects.get(path.slice('/objects/'.length));
          return object?.bytes ? send(200, object.bytes, object.contentType) : send(404, 'Not found', 'text/plain');
        }
      }
      // Object storage (presigned uploads, by path: /quavora/<key>).
      if (method === 'PUT' && path.startsWith(`/${BUCKET}/`)) {
        const object = api.objects.get(path.slice(BUCKET.length + 2));
        if (!object) return send(403, 'Unknown upload link', 'text/plain');
        object.bytes = raw;
        return send(200, '', 'text/plain');
      }

      // Product REST API.
      if (!path.startsWith('/api/v1/')) return send(404, 'Not found', 'text/plain');
      const account = user(request);
      if (!account) return send(401, { status: 'error', error: 'unauthorized' });
      const refused = hostile.refusedApi();
      if (refused) return send(refused.status, refused.json);
      if (path === '/api/v1/realtime/community/events' && method === 'GET') return stream(account, response);
      for (const route of routes) {
        if (route.method !== method) continue;
        const params = route.match(path);
        if (!params) continue;
        const reply = hostile.reshape(method, path, await route.handler({ user: account, params, query: url.searchParams, body: isUpload ? undefined : parseJson(raw), raw }));
        return send(reply.status, reply.json);
      }
      return send(404, { status: 'error', error: 'not_found' });
    } catch (error) {
      const status = error instanceof HttpError ? error.status : 500;
      if (status === 500) process.stderr.write(`[product-services] ${method} ${path}: ${error?.stack ?? error}\n`);
      send(status, { status: 'error', error: error instanceof HttpError ? error.message : 'internal_error' });
    }
  };
  const server = createServer(handle);
  if (tunnel) {
    const secure = createSecureServer({ key: certificates.key, cert: certificates.certificate }, handle);
    // A tunnel to a test host ends in the https server; every other target is refused. Both are
    // in the request log.
    server.on('connect', (request, socket, head) => {
      const target = request.url ?? '';
      const [, name, targetPort] = /^([^:[\]]+):(\d+)$/.exec(target) ?? [];
      const accepted = targetPort === '443' && acceptsHost(tunnel, name);
      log.push({ method: 'CONNECT', path: target, accepted });
      if (!accepted) return socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
      socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head.length > 0) socket.unshift(head);
      secure.emit('connection', socket);
    });
  }

  function stream(account, response) {
    response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', Connection: 'keep-alive' });
    response.write(`data: ${JSON.stringify({ type: 'ready' })}\n\n`);
    let set = subscribers.get(account.uid);
    if (!set) subscribers.set(account.uid, (set = new Set()));
    set.add(response);
    const keepAlive = setInterval(() => response.write(': keep-alive\n\n'), KEEP_ALIVE_MS);
    keepAlive.unref?.();
    response.on('close', () => {
      clearInterval(keepAlive);
      set.delete(response);
    });
  }

  async function control(request, method, path, send) {
    const body = parseJson(await readBody(request, JSON_LIMIT));
    if (path === '/__control/faults' && method === 'POST') {
      const list = (Array.isArray(body) ? body : [body]).map(readFault);
      faults.push(...list);
      return send(200, { faults: faults.length });
    }
    if (path === '/__control/faults' && method === 'DELETE') {
      faults = [];
      return send(200, { faults: 0 });
    }
    if (path === '/__control/requests' && method === 'GET') return send(200, log);
    if (path === '/__control/tls' && method === 'GET') {
      if (!certificates) return send(404, { error: 'started without --proxy' });
      return send(200, { authority: certificates.authority, certificate: certificates.certificate, hosts: tunnel.hosts, domains: tunnel.domains });
    }
    if (path === '/__control/requests' && method === 'DELETE') {
      log = [];
      return send(200, {});
    }
    if (path === '/__control/hostile' && (method === 'POST' || method === 'DELETE')) {
      try {
        return send(200, hostile.control(method, body));
      } catch (error) {
        throw new HttpError(400, error.message);
      }
    }
    if (path === '/__control/broker' && method === 'POST') {
      brokerRefusal = typeof body?.refuse === 'string' && body.refuse !== '' ? body.refuse : null;
      return send(200, { refuse: brokerRefusal });
    }
    if (path === '/__control/notify' && method === 'POST') {
      notify(seedUser.uid, body ?? { type: 'changed' });
      return send(200, {});
    }
    if (path === '/__control/update' && method === 'POST') {
      try {
        return send(200, updates.offer(body));
      } catch (error) {
        return send(400, { error: error.message });
      }
    }
    if (path === '/__control/community' && method === 'POST') {
      api.addCommunityVoices(Math.min(Math.max(Number(body?.count) || 0, 0), 500));
      return send(200, {});
    }
    if (path === '/__control/streams' && method === 'DELETE') {
      // Ends every open community change stream, as a server restart would.
      const open = [...subscribers.values()].flatMap((set) => [...set]);
      for (const response of open) response.end();
      return send(200, { ended: open.length });
    }
    if (path === '/__control/reset' && method === 'POST') {
      // Fresh product state; accounts and tokens stay valid.
      faults = [];
      log = [];
      brokerRefusal = null;
      hostile.reset();
      updates.offer(null);
      api.close();
      api = new ProductApi({ catalog: seedCatalog({ fixtures, now: now() }), links, notify, now, moderationMs });
      routes = api.routes().map(([m, p, handler]) => ({ method: m, match: pattern(p), handler }));
      return send(200, {});
    }
    return send(404, { error: 'unknown control route' });
  }

  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  server.headersTimeout = 20_000;
  server.requestTimeout = 120_000;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const address = server.address();
  origin = `http://${host}:${address.port}`;

  return {
    port: address.port,
    origin,
    seed: { ...SEED_ACCOUNT, idToken: seedSession.idToken, refreshToken: seedSession.refreshToken },
    close: () =>
      new Promise((resolve) => {
        saved?.flush();
        api.close();
        server.close(() => resolve());
        for (const socket of sockets) socket.destroy();
      }),
  };
}
