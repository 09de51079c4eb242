// A small static server for the end-to-end tests: serves a built page set the way the shell
// does, with the header policy on every response and a fresh nonce in every page document.
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, resolve, sep } from 'node:path';
import type { Deployment } from '../deploy/deployment';
import { applyNonce, headerPolicy } from '../deploy/policy';

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.woff2': 'font/woff2',
  '.mp3': 'audio/mpeg',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
};

export interface PageServer {
  origin: string;
  close(): Promise<void>;
}

// The file under root that a request path names, or nothing for a path outside it.
export function fileFor(root: string, urlPath: string): string | undefined {
  let path: string;
  try {
    path = decodeURIComponent(urlPath.split('?')[0] ?? '');
  } catch {
    return undefined;
  }
  if (path.includes('\0')) return undefined;
  if (path.endsWith('/')) path += 'index.html';
  const file = resolve(join(root, path));
  return file.startsWith(resolve(root) + sep) ? file : undefined;
}

export async function startPageServer(root: string, deployment: Deployment): Promise<PageServer> {
  const server: Server = createServer(async (request, response) => {
    const send = (status: number, type: string, body: string | Buffer, policy = headerPolicy(deployment)) => {
      response.writeHead(status, {
        'Content-Type': type,
        'Content-Security-Policy': policy,
        'Cache-Control': 'no-store',
      });
      response.end(request.method === 'HEAD' ? undefined : body);
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') return send(405, 'text/plain', '');
    const file = fileFor(root, request.url ?? '/');
    const body = file && (await readFile(file).catch(() => undefined));
    if (!file || !body) return send(404, 'text/plain', '');
    const type = CONTENT_TYPES[extname(file)] ?? 'application/octet-stream';
    if (extname(file) !== '.html') return send(200, type, body);
    const nonce = randomBytes(16).toString('base64');
    send(200, type, applyNonce(body.toString('utf8'), nonce), headerPolicy(deployment, nonce));
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((done) => {
        server.close(() => done());
        server.closeAllConnections();
      }),
  };
}
