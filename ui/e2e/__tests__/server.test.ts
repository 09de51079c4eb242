// @vitest-environment node
import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { loadDeployment } from '../../deploy/deployment';
import { fileFor, startPageServer, type PageServer } from '../server';

const root = mkdtempSync(join(tmpdir(), 'quavora-pages-'));
let server: PageServer;

beforeAll(async () => {
  mkdirSync(join(root, 'assets'));
  writeFileSync(join(root, 'index.html'), '<style nonce="__QUAVORA_STYLE_NONCE__"></style>');
  writeFileSync(join(root, 'assets', 'app.js'), 'export {};');
  server = await startPageServer(root, loadDeployment('test'));
});
afterAll(() => server.close());

it('gives every page document a fresh nonce that its policy names', async () => {
  const nonces = [];
  for (let i = 0; i < 2; i++) {
    const response = await fetch(`${server.origin}/`);
    const body = await response.text();
    const nonce = /nonce="([^"]+)"/.exec(body)?.[1];
    expect(nonce).toMatch(/^[A-Za-z0-9+/]{22}==$/);
    expect(response.headers.get('content-security-policy')).toContain(`'nonce-${nonce}'`);
    nonces.push(nonce);
  }
  expect(nonces[0]).not.toBe(nonces[1]);

  const script = await fetch(`${server.origin}/assets/app.js`);
  expect(script.headers.get('content-type')).toBe('text/javascript; charset=utf-8');
  expect(script.headers.get('content-security-policy')).toMatch(
    /^default-src 'self'; script-src 'self' 'wasm-unsafe-eval';/,
  );
});

it('keeps request paths inside the page set', () => {
  expect(fileFor(root, '/')).toBe(join(root, 'index.html'));
  expect(fileFor(root, '/assets/app.js?v=1')).toBe(join(root, 'assets', 'app.js'));
  for (const path of ['/../etc/passwd', '/assets/../../etc/passwd', '/%2e%2e/etc/passwd', '/%E0%A4%A', '/app%00.js']) {
    expect(fileFor(root, path), path).toBeUndefined();
  }
});

it.each(['/missing.js', '/assets', '/%2e%2e/etc/passwd'])('answers %s with 404', async (path) => {
  expect((await fetch(`${server.origin}${path}`)).status).toBe(404);
});
