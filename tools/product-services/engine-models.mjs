// The engine's voice-model release on the stand-ins' CDN: the fixture model package
// (<fixtures>/model-package, made by quavora-fixture-models) published as the application
// downloads it. Its lane files become asset-NN.bin, the package description names them, and every
// file lives at <engine base>/models/v-<sha256(version):12>/m-<sha256(file):24>.<json|bin>; the
// manifest at <engine base>/manifest.json offers the release for the Linux engine.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { sha256 } from './media.mjs';

export const ENGINE_BASE_PATH = '/live/engine/v2';
export const MODEL_VERSION = 'stand-in-fixture-1';
const VARIANT = 'linux-x86_64-cpu';
const PROTOCOL_VERSION = 14;
const PACKAGE_FORMAT = 6;
const PRECISION = 'coreml-fp32';

// {files: Map<path on the CDN, bytes>, manifest(cdn(path) -> link): the manifest's JSON}, or
// undefined without a fixture package.
export function engineModelRelease(fixtures) {
  const dir = fixtures && join(fixtures, 'model-package');
  if (!dir || !existsSync(join(dir, 'model-package.json'))) return undefined;
  const description = JSON.parse(readFileSync(join(dir, 'model-package.json'), 'utf8'));
  const contents = new Map();
  let next = 0;
  for (const entry of Object.values(description.encodedFiles ?? {})) {
    for (const lane of entry.lanes ?? []) {
      const name = `asset-${String(next).padStart(2, '0')}.bin`;
      next += 1;
      contents.set(name, readFileSync(join(dir, lane.file)));
      lane.file = name;
    }
  }
  if (next > 100) throw new Error('the fixture model package has more lane files than asset-NN.bin names');
  contents.set('model-package.json', Buffer.from(JSON.stringify(description, null, 2)));

  const versioned = `${ENGINE_BASE_PATH}/models/v-${sha256(MODEL_VERSION).slice(0, 12)}/`;
  const files = new Map();
  const entries = [...contents].map(([path, bytes]) => {
    const digest = sha256(bytes);
    const location = `${versioned}m-${digest.slice(0, 24)}${path.endsWith('.json') ? '.json' : '.bin'}`;
    files.set(location, bytes);
    return { path, location, sha256: digest, size: bytes.length };
  });
  return {
    files,
    manifest: (cdn) => ({
      schemaVersion: 1,
      variants: {
        [VARIANT]: {
          modelVersion: MODEL_VERSION,
          modelPrecision: PRECISION,
          modelPackageFormat: PACKAGE_FORMAT,
          protocolVersion: PROTOCOL_VERSION,
          modelFiles: entries.map(({ path, location, sha256: digest, size }) => ({ path, url: cdn(location), sha256: digest, size })),
        },
      },
    }),
  };
}

// A "Range: bytes=N-" or "bytes=N-M" request header against a file of `size` bytes: [start, end]
// (end inclusive), null when the range cannot be served, undefined without a usable header.
export function byteRange(header, size) {
  const match = /^bytes=(\d+)-(\d*)$/.exec(header ?? '');
  if (!match) return undefined;
  const start = Number(match[1]);
  const end = match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1);
  return start < size && start <= end ? [start, end] : null;
}
