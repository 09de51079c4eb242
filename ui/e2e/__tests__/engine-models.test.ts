// @vitest-environment node
// The engine's voice-model release on the stand-ins' CDN, built from the fixture model package:
// a manifest whose files are served with the digests and sizes it names, under the addresses the
// application accepts, and resumed downloads answered with ranges.
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startProductServices, type ProductServices } from '../product-services';

const PACKAGE = fileURLToPath(new URL('../../../build/fixtures/model-package/model-package.json', import.meta.url));
const sha256 = (bytes: Uint8Array | string) => createHash('sha256').update(bytes).digest('hex');

interface ModelFile {
  path: string;
  url: string;
  sha256: string;
  size: number;
}

let services: ProductServices;
beforeAll(async () => {
  services = await startProductServices();
});
afterAll(() => services.stop());

it.skipIf(!existsSync(PACKAGE))(
  'offers the fixture package for the Linux engine and serves every file it names',
  async () => {
    const manifest = await (await fetch(`${services.origin}/live/engine/v2/manifest.json`)).json();
    const release = manifest.variants['linux-x86_64-cpu'];
    expect(manifest.schemaVersion).toBe(1);
    expect(release).toMatchObject({ modelPrecision: 'coreml-fp32', modelPackageFormat: 6, protocolVersion: 14 });
    const files = release.modelFiles as ModelFile[];
    const versioned = `${services.origin}/live/engine/v2/models/v-${sha256(release.modelVersion).slice(0, 12)}/`;
    for (const file of files) {
      expect(file.path).toMatch(/^(model-package\.json|asset-\d\d\.bin)$/);
      expect(file.url).toBe(
        `${versioned}m-${file.sha256.slice(0, 24)}${file.path.endsWith('.json') ? '.json' : '.bin'}`,
      );
      const bytes = new Uint8Array(await (await fetch(file.url)).arrayBuffer());
      expect([bytes.length, sha256(bytes)]).toEqual([file.size, file.sha256]);
    }
    // The package description names the served lane files.
    const description = JSON.parse(
      await (await fetch(files.find((file) => file.path === 'model-package.json')!.url)).text(),
    );
    const lanes = Object.values(description.encodedFiles as Record<string, { lanes: { file: string }[] }>).flatMap(
      (entry) => entry.lanes.map((lane) => lane.file),
    );
    expect(lanes.sort()).toEqual(
      files
        .map((file) => file.path)
        .filter((path) => path !== 'model-package.json')
        .sort(),
    );

    const largest = files.reduce((a, b) => (b.size > a.size ? b : a));
    const tail = await fetch(largest.url, { headers: { Range: 'bytes=100-' } });
    expect([tail.status, tail.headers.get('content-range')]).toEqual([
      206,
      `bytes 100-${largest.size - 1}/${largest.size}`,
    ]);
    expect((await tail.arrayBuffer()).byteLength).toBe(largest.size - 100);
    const beyond = await fetch(largest.url, { headers: { Range: `bytes=${largest.size}-` } });
    expect([beyond.status, beyond.headers.get('content-range')]).toEqual([416, `bytes */${largest.size}`]);
  },
);
