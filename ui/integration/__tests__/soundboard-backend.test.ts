// @vitest-environment node
// The soundboard and the local API's requests over the real bridge, with the application's
// backend dispatcher, its local control API and the built engine on simulated devices behind it,
// and the product-service stand-ins as the product's API and content network: a catalog pad is
// downloaded and cached by the backend, played into "Voice Changer Output" (whose recording then
// holds it) with the engine started, restarted and its output reopened on the way; and other
// programs' requests to the local API are answered by the pages.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { startProductServices, type ProductServices } from '../../e2e/product-services';
import { hydratingShell, recordingReporter } from '../../src/lib/bridge/__tests__/harness';
import { createDesktopBridge } from '../../src/lib/bridge/bridge';
import { createAccountStore } from '../../src/services/api/account-store';
import { configureApi } from '../../src/services/api/http';
import { fetchVoiceLibrary } from '../../src/services/api/voices';
import { startLocalApiHandlers, type LocalApiHandlers } from '../../src/services/local-api/handlers';
import type { Pad } from '../../src/services/soundboard/model';
import { createSoundboard, type Soundboard } from '../../src/services/soundboard/soundboard';
import { harnessPath, startHarness, until, type Harness } from '../backend-harness';

const path = harnessPath();
const title = 'the soundboard and the local API against the real backend and the product-service stand-ins';
const OUTPUT = 'Voice Changer Output';
const LASER_HZ = 1200; // the stand-ins' "Laser" sound
const API_KEY = 'local-api-key';

// Float32 samples of the first channel of the WAV the simulated output writes.
function recording(file: string): { rate: number; samples: Float32Array } {
  const bytes = readFileSync(file);
  let at = 12;
  let channels = 1;
  let rate = 48_000;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      channels = bytes.readUInt16LE(at + 10);
      rate = bytes.readUInt32LE(at + 12);
    } else if (id === 'data') {
      const frames = Math.floor((bytes.length - at - 8) / (4 * channels));
      const samples = new Float32Array(frames);
      for (let i = 0; i < frames; i++) samples[i] = bytes.readFloatLE(at + 8 + i * 4 * channels);
      return { rate, samples };
    }
    at += 8 + size;
  }
  return { rate, samples: new Float32Array() };
}

// The loudest 20 ms window's power at `hz` (Goertzel), relative to the window's whole power.
function toneShare(file: string, hz: number): number {
  const { rate, samples } = recording(file);
  const n = Math.round(rate * 0.02);
  const c = 2 * Math.cos((2 * Math.PI * hz) / rate);
  let best = 0;
  for (let from = 0; from + n <= samples.length; from += n) {
    let s1 = 0;
    let s2 = 0;
    let energy = 0;
    for (let i = from; i < from + n; i++) {
      const s0 = samples[i]! + c * s1 - s2;
      s2 = s1;
      s1 = s0;
      energy += samples[i]! * samples[i]!;
    }
    if (energy < 1e-6) continue;
    const power = (s1 * s1 + s2 * s2 - c * s1 * s2) / n;
    best = Math.max(best, (2 * power) / energy);
  }
  return best;
}

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as { port: number };
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function sha256(blob: Blob): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

if (!path) it.skip(`${title}: quavora-backend-harness is not built (make build, or set QUAVORA_BACKEND_HARNESS)`);
else
  describe(title, () => {
    let harness: Harness | undefined;
    let services: ProductServices | undefined;
    let soundboard: Soundboard | undefined;
    let handlers: LocalApiHandlers | undefined;
    let apiPort = 0;
    const shell = hydratingShell();
    const selected: string[] = [];

    beforeAll(async () => {
      vi.stubGlobal('window', globalThis);
      [harness, services] = await Promise.all([startHarness(path), startProductServices()]);
      const reporter = recordingReporter();
      const idToken = services.seed.idToken;
      configureApi({ apiBase: services.origin, idToken: async () => idToken, fetch: globalThis.fetch, reporter });
      shell.forward(harness.request);
      for (const command of ['native_store_snapshot', 'native_save_store', 'native_api_request_file']) {
        shell.command(command, (args: unknown) => harness!.command(command, args));
      }
      shell.command('native_append_logs', null);
      shell.install(globalThis as unknown as Window);
      const bridge = createDesktopBridge({
        reporter,
        identity: {
          idToken: async () => idToken,
          handOverToken: async () => void (await harness!.request('setNativeAuthToken', { idToken })),
        },
        storage: null,
      });
      await bridge.hydrate();
      harness.relayEvents((envelope) => shell.emit('native-backend-event', envelope));

      soundboard = createSoundboard({
        bridge: bridge.api,
        analytics: { trackEvent: () => undefined },
        events: new EventTarget(),
      });
      soundboard.outputs.setDevices({ output: OUTPUT, monitor: null, headphones: null });
      const account = createAccountStore(bridge.api);
      account.getState().setVoiceLibrary(await fetchVoiceLibrary());
      handlers = startLocalApiHandlers({
        bridge: bridge.api,
        soundboard,
        account,
        runControl: createStore(() => ({
          selectedVoiceId: '',
          onSelectVoice: async (id: string) => void selected.push(id),
        })),
        controller: createStore(() => ({ updateConfig: () => undefined, setMonitoringEnabled: () => undefined })),
        // The converter and the sample preparation stand aside: the request's WAV is the sample.
        media: async () => ({
          convertLocalMediaToWav: async (file) => (file instanceof Blob ? file.arrayBuffer() : file),
          prepareCustomVoiceSample: async (wav) => ({
            wav: new Blob([wav]),
            checksum: await sha256(new Blob([wav])),
            durationMs: 5000,
          }),
          prepareCustomVoiceImage: async (file) => file,
        }),
      });
      apiPort = await freePort();
      await harness.request('applyApiSettings', { apiEnabled: true, apiPort, apiKey: API_KEY });
    }, 60_000);

    afterAll(async () => {
      handlers?.dispose();
      soundboard?.dispose();
      await harness?.request('applyApiSettings', { apiEnabled: false }).catch(() => undefined);
      await Promise.all([harness?.close(), services?.stop()]);
      vi.unstubAllGlobals();
    }, 30_000);

    const laserPad = (): Pad => soundboard!.store.getState().boards[0]!.pads.find((pad) => pad?.catalogId === 'laser')!;
    // The engine requests about one pad (and those about none, such as the volumes), in order.
    const routes = (padId: string) =>
      shell.calls
        .filter(
          (call) =>
            call.command === 'native_backend_request' &&
            ['soundboardRequest', 'soundboardOpenOutput'].includes(call.args['method'] as string),
        )
        .flatMap((call) => {
          const payload = call.args['payload'] as { path?: string; body?: { id?: string } | null };
          if (call.args['method'] === 'soundboardOpenOutput') return ['open'];
          const id = payload.body?.id;
          return payload.path !== '/product/sounds' && (id === undefined || id === padId) ? [payload.path!] : [];
        });

    it('plays a catalog pad into the engine’s output, starting the engine and recovering after its restart', async () => {
      await soundboard!.loadCatalog();
      const pad = laserPad();
      expect(pad).toMatchObject({ name: 'Laser', path: '' });

      // No engine yet: opening the output starts it (meanwhile the loader may have loaded the pad).
      shell.calls.length = 0;
      const first = await soundboard!.playPad(pad);
      expect(first).toMatchObject({ ok: true, playId: expect.any(Number) });
      expect(routes(pad.id).slice(0, 2)).toEqual(['/product/sounds/play', 'open']);
      expect(routes(pad.id).slice(2)).toContain('/product/sounds/play');
      const cached = laserPad().path;
      expect(cached).toMatch(/\/soundboard\/library\/laser-[0-9a-f]+\.wav$/);
      await until(() => toneShare(harness!.outputRecording, LASER_HZ) > 0.5, 'the pad in the output recording', 20_000);
      expect(toneShare(harness!.outputRecording, 1700)).toBeLessThan(0.05);

      // A new engine between load and play: loaded again, its output opened again, heard again.
      await harness!.restartEngine();
      shell.calls.length = 0;
      expect(await soundboard!.playPad(laserPad())).toMatchObject({ ok: true });
      expect(routes(pad.id)).toEqual([
        '/product/sounds/play',
        '/product/sounds/volume',
        '/product/sounds/load',
        '/product/sounds/play',
        'open',
        '/product/sounds/play',
      ]);
      await until(
        () => toneShare(harness!.outputRecording, LASER_HZ) > 0.5,
        'the pad in the new output recording',
        20_000,
      );
    }, 120_000);

    it('answers other programs’ sound and custom-voice requests through the pages', async () => {
      const api = async (method: string, route: string, body?: unknown) => {
        const started = performance.now();
        const reply = await fetch(`http://127.0.0.1:${apiPort}${route}`, {
          method,
          headers: { Authorization: `Bearer ${API_KEY}`, 'Content-Type': 'application/json' },
          ...(body === undefined ? {} : { body: JSON.stringify(body) }),
        });
        const answer = { status: reply.status, body: (await reply.json()) as Record<string, unknown> };
        console.info(
          `[local API] ${method} ${route}: ${answer.status} after ${Math.round(performance.now() - started)} ms`,
        );
        return answer;
      };
      await soundboard!.loadCatalog();

      const listed = await api('GET', '/v1/sounds');
      expect(listed.status).toBe(200);
      const [starter] = listed.body['boards'] as {
        id: string;
        name: string;
        pads: { id: string; name: string; slot: number }[];
      }[];
      expect(starter).toMatchObject({ id: 'starter', name: 'Starter board' });
      const laser = starter!.pads.find((pad) => pad.name === 'Laser')!;
      expect(laser.slot).toBe(3);

      // The pages report a change of the playing set only: an earlier play still going would hide
      // this one's report, so the request starts from silence and only the reports after it count.
      await until(() => soundboard!.playing.getState().entries.length === 0, 'nothing playing', 20_000);
      const reports = shell.methodCalls('soundApiPlaying');
      const before = reports.length;
      expect(await api('POST', `/v1/sounds/${laser.id}/play`)).toEqual({ status: 200, body: { ok: true } });
      await until(
        () =>
          shell
            .methodCalls('soundApiPlaying')
            .slice(before)
            .some((call) => JSON.stringify(call) === JSON.stringify({ playing: [laser.id] })),
        () =>
          `the playing report (before the request: ${JSON.stringify(reports)}; after: ${JSON.stringify(shell.methodCalls('soundApiPlaying').slice(before))})`,
      );
      expect(await api('POST', '/v1/sounds/stop')).toEqual({ status: 200, body: { ok: true } });
      expect(await api('POST', '/v1/sounds/nothing-here/play')).toEqual({
        status: 404,
        body: { ok: false, error: 'Sound not found.' },
      });

      const created = await api('POST', '/v1/custom-voices', {
        name: '  API   Voice ',
        audioPath: harness!.referenceWav,
      });
      expect(created).toMatchObject({
        status: 200,
        body: { ok: true, voice: { id: expect.stringMatching(/^custom-/), name: 'API Voice', imageUrl: null } },
      });
      const voiceId = (created.body['voice'] as { id: string }).id;
      // The backend reads the library the pages wrote before they answered.
      expect((await api('GET', '/v1/custom-voices')).body).toEqual({
        voices: [{ id: voiceId, name: 'API Voice', imageUrl: null }],
      });
    }, 120_000);
  });
