// @vitest-environment node
// Run control over the real bridge with the application's backend dispatcher and the built engine
// behind it, and the product-service stand-ins as the product's API and content network: a voice
// of the stand-ins' library is chosen, the backend downloads and verifies its sample package,
// and the voice changer starts with it and stops.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startProductServices, type ProductServices } from '../../e2e/product-services';
import { hydratingShell, recordingReporter } from '../../src/lib/bridge/__tests__/harness';
import { createDesktopBridge } from '../../src/lib/bridge/bridge';
import { createAccountStore } from '../../src/services/api/account-store';
import { configureApi } from '../../src/services/api/http';
import { fetchVoiceLibrary } from '../../src/services/api/voices';
import { recordingAnalytics } from '../../src/services/run-control/__tests__/fixture';
import { downloadFailureKey } from '../../src/services/run-control/error-text';
import { DOWNLOAD_STALL_MS } from '../../src/services/run-control/voice-samples';
import { createRunControl, type RunControl } from '../../src/services/run-control/run-control';
import { createVoiceChangerController, type VoiceChangerController } from '../../src/services/voice-changer/controller';
import { harnessPath, startHarness, until, type Harness } from '../backend-harness';

const path = harnessPath();

const title = 'run control against the real backend and the product-service stand-ins';

if (!path) it.skip(`${title}: quavora-backend-harness is not built (make build, or set QUAVORA_BACKEND_HARNESS)`);
else
  describe(title, () => {
    let harness: Harness | undefined;
    let services: ProductServices | undefined;
    let controller: VoiceChangerController | undefined;
    let control: RunControl | undefined;
    const shell = hydratingShell();
    const recorded = recordingAnalytics();
    const envelopes: { event?: string; payload?: Record<string, unknown> }[] = [];

    beforeAll(async () => {
      vi.stubGlobal('window', globalThis);
      [harness, services] = await Promise.all([startHarness(path), startProductServices()]);
      const reporter = recordingReporter();
      configureApi({
        apiBase: services.origin,
        idToken: async () => services!.seed.idToken,
        fetch: globalThis.fetch,
        reporter,
      });
      shell.forward(harness.request);
      shell.command('native_append_logs', null);
      shell.install(globalThis as unknown as Window);
      const bridge = createDesktopBridge({
        reporter,
        identity: { idToken: async () => services!.seed.idToken, handOverToken: async () => undefined },
        storage: null,
      });
      await bridge.hydrate();
      harness.relayEvents((envelope) => {
        envelopes.push(envelope as (typeof envelopes)[number]);
        shell.emit('native-backend-event', envelope);
      });
      controller = createVoiceChangerController({
        bridge: bridge.api,
        reporter,
        clipboard: null,
        mediaDevices: null,
        page: { systemInfoRequested: false },
      });
      const account = createAccountStore(bridge.api);
      account.getState().setVoiceLibrary(await fetchVoiceLibrary());
      control = createRunControl({
        bridge: bridge.api,
        controller,
        account,
        analytics: recorded.analytics,
        reporter,
        user: () => ({ uid: services!.seed.uid, email: services!.seed.email }),
        playSound: () => undefined,
        page: { autoStartChecked: true },
      });
    }, 60_000);

    afterAll(async () => {
      control?.dispose();
      controller?.dispose();
      await Promise.all([harness?.close(), services?.stop()]);
      vi.unstubAllGlobals();
    }, 30_000);

    it('selects a sample voice (downloaded and verified by the backend), starts with it and stops', async () => {
      const state = () => controller!.getState();
      const run = () => control!.getState();
      await until(() => state().audioDevices.length > 0 && state().runtimeInfo !== null, 'the device inventory');

      await run().onSelectVoice('aria');
      expect(run().selectedVoiceId).toBe('aria');
      expect(run().downloads['aria']).toEqual({ phase: 'done', progress: 1, error: null });
      expect(state().config.refWav).toMatch(/\/quavora-live-refs\/\d+\/aria\.wav$/);
      const [download] = shell.methodCalls('downloadVoiceModel') as { downloadUrl: string; expectedChecksum: string }[];
      expect(download?.downloadUrl).toBe(`${services!.origin}/samples/aria`);
      await until(
        () =>
          envelopes.some(
            (e) =>
              e.event === 'voiceModelDownloadProgress' &&
              e.payload?.['voiceId'] === 'aria' &&
              e.payload['phase'] === 'done',
          ),
        'the backend’s last progress event',
      );
      // The backend keeps it: the next preparation finds it without a download.
      expect(await run().selectVoice('aria')).toEqual({ voiceId: 'aria', refWav: state().config.refWav });
      expect(shell.methodCalls('downloadVoiceModel')).toHaveLength(1);

      expect(await run().toggleVoiceChanger('ui')).toBe('running');
      expect(shell.methodCalls('voiceTransformStart')).toEqual([
        expect.objectContaining({
          voiceId: 'aria',
          refWav: state().config.refWav,
          session: { trigger: 'ui', virtualMicOutput: false },
        }),
      ]);
      await until(() => state().status.state === 'running' && !state().isBusyAction, 'the running state');
      expect(recorded.named('voice_changer_activated')).toEqual([
        { voice_id: 'aria', startup_duration_ms: expect.any(Number) },
      ]);

      expect(await run().toggleVoiceChanger('ui')).toBe('idle');
      await until(() => state().status.state === 'idle', 'the idle state');
      expect(recorded.named('voice_changer_stopped')).toEqual([
        { voice_id: 'aria', duration_seconds: expect.any(Number), reason: 'user' },
      ]);
      expect(recorded.traces.map((trace) => [trace['name'], trace['outcome']])).toEqual([
        ['voice_sample_preparation', 'success'],
        ['voice_changer_startup', 'success'],
      ]);
    }, 180_000);

    // The stand-ins' broken downloads, as the voice's card words them: the backend's own text stays
    // in the download state (and the log). A failure leaves no sample, so a voice can fail twice.
    it.each([
      ['corrupt', 'bram', 'voice.downloadDamaged'],
      ['truncated', 'nova', 'voice.downloadConnection'],
      ['loop', 'bram', 'voice.downloadRedirects'],
    ] as const)(
      'a %s sample download keeps the voice selected with its failure, in words a user understands',
      async (kind, voiceId, key) => {
        await services!.control('hostile', { body: { downloads: kind } });
        await control!.getState().onSelectVoice(voiceId);
        const download = control!.getState().downloads[voiceId];
        expect(download?.phase).toBe('error');
        expect(downloadFailureKey(download?.error)).toBe(key);
        expect(control!.getState().selectedVoiceId).toBe(voiceId);
        await services!.control('hostile', { method: 'DELETE' });
      },
      120_000,
    );

    it('a sample download that stalls says that it waits, and Cancel ends it in the backend with no later try', async () => {
      await control!.getState().onSelectVoice('aria');
      await services!.control('hostile', { body: { downloads: 'stall' } });
      await services!.control('requests', { method: 'DELETE' });
      const selection = control!.getState().onSelectVoice('nova');
      await until(
        () => control!.getState().downloads['nova']?.stalled === true,
        'the download to wait',
        DOWNLOAD_STALL_MS + 20_000,
      );
      control!.getState().cancelDownload('nova');
      expect(control!.getState().downloads['nova']).toBeUndefined();
      await selection;
      expect(control!.getState().selectedVoiceId).toBe('aria');
      // The backend's download ends as cancelled long before its time limit, after one request.
      const cancelled = () =>
        envelopes.some(
          ({ event, payload }) =>
            event === 'voiceModelDownloadProgress' &&
            payload?.['voiceId'] === 'nova' &&
            payload['error'] === 'Voice sample download cancelled.',
        );
      await until(cancelled, 'the backend to end the download', 10_000);
      const log = (await services!.control('requests', { method: 'GET' })) as { path: string }[];
      expect(log.filter((entry) => entry.path.startsWith('/samples/nova'))).toHaveLength(1);
      await services!.control('hostile', { method: 'DELETE' });
    }, 120_000);
  });
