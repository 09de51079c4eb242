#!/usr/bin/env node
// Starts the product-service stand-ins on loopback and prints one JSON line on standard output:
// {"origin", "port", "seed": {email, password, uid, idToken, refreshToken}}, and with --proxy
// "proxy": the origin to use as the HTTP proxy of the test deployment's hosts. Stops on SIGTERM,
// SIGINT, or when standard input is a pipe or socket that closes (the parent went away).
import { fstatSync } from 'node:fs';
import { resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { startProductServices } from './server.mjs';

const USAGE = `usage: node tools/product-services/main.mjs [--port P] [--fixtures DIR] [--cdn-base URL]
  --port P        port on 127.0.0.1 (0, the default, lets the system choose)
  --fixtures DIR  build/fixtures: voice samples from DIR/demo/*.wav (else generated tones), and the
                  engine's voice-model release from DIR/model-package (else none)
  --cdn-base URL  base of the file links in replies (default: this server's own origin)
  --moderation-ms N  how long a published voice waits before it turns public (default 1500)
  --state DIR     keep accounts, sign-ins and what users made in DIR across runs (else in memory)
  --proxy         also a CONNECT proxy for the test deployment's hosts (ui/deploy/test.json), served
                  over https with a certificate made at start (GET /__control/tls); file links then
                  name the test CDN host`;

let options;
try {
  ({ values: options } = parseArgs({
    options: {
      port: { type: 'string', default: '0' },
      fixtures: { type: 'string' },
      'cdn-base': { type: 'string' },
      'moderation-ms': { type: 'string', default: '1500' },
      proxy: { type: 'boolean', default: false },
      state: { type: 'string' },
      help: { type: 'boolean', short: 'h' },
    },
  }));
} catch (error) {
  process.stderr.write(`${error.message}\n${USAGE}\n`);
  process.exit(2);
}
if (options.help) {
  process.stdout.write(`${USAGE}\n`);
  process.exit(0);
}
const port = Number(options.port);
const moderationMs = Number(options['moderation-ms']);
if (!Number.isInteger(port) || port < 0 || port > 65535 || !Number.isFinite(moderationMs) || moderationMs < 0) {
  process.stderr.write(`invalid --port or --moderation-ms\n${USAGE}\n`);
  process.exit(2);
}

let services;
try {
  services = await startProductServices({
    port,
    fixtures: options.fixtures ? resolve(options.fixtures) : undefined,
    cdnBase: options['cdn-base']?.replace(/\/+$/, ''),
    moderationMs,
    proxy: options.proxy,
    state: options.state ? resolve(options.state) : undefined,
  });
} catch (error) {
  process.stderr.write(`product-services: ${error.message}\n`);
  process.exit(1);
}
const started = { origin: services.origin, port: services.port, seed: services.seed };
if (options.proxy) started.proxy = services.origin;
process.stdout.write(`${JSON.stringify(started)}\n`);

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  await services.close();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
let stdinIsPipe = false;
try {
  const stdin = fstatSync(0);
  stdinIsPipe = stdin.isFIFO() || stdin.isSocket();
} catch {
  // No standard input at all.
}
if (stdinIsPipe) {
  process.stdin.on('end', stop);
  process.stdin.on('close', stop);
  process.stdin.resume();
}
