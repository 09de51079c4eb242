// @vitest-environment node
// The voice-changer controller over the real bridge, with the application's backend dispatcher
// and the built engine on simulated devices behind it: the methods, payloads and replies the
// pages use are the ones the backend answers.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { hydratingShell, recordingReporter } from '../../src/lib/bridge/__tests__/harness';
import { createDesktopBridge } from '../../src/lib/bridge/bridge';
import { VOICE_CONFIG_KEY } from '../../src/services/voice-changer/config';
import { createVoiceChangerController, type VoiceChangerController } from '../../src/services/voice-changer/controller';
import { harnessPath, startHarness, until, type Harness } from '../backend-harness';

const path = harnessPath();

const title = 'the voice-changer controller against the real backend';

if (!path) it.skip(`${title}: quavora-backend-harness is not built (make build, or set QUAVORA_BACKEND_HARNESS)`);
else
  describe(title, () => {
    let harness: Harness | undefined;
    let controller: VoiceChangerController | undefined;
    const shell = hydratingShell();

    beforeAll(async () => {
      vi.stubGlobal('window', globalThis);
      harness = await startHarness(path);
      shell.forward(harness.request);
      shell.command('native_append_logs', null);
      // A configuration saved under earlier device names.
      shell.command('native_store_snapshot', {
        [VOICE_CONFIG_KEY]: JSON.stringify({
          inputDevice: 'Default - Built-in Audio Analog Stereo',
          outputDevice: 'Quavora Virtual Mic',
          qualityMode: 'high-quality',
        }),
      });
      shell.install(globalThis as unknown as Window);
      const bridge = createDesktopBridge({
        reporter: recordingReporter(),
        identity: { idToken: async () => 'harness-token', handOverToken: async () => undefined },
        storage: null,
      });
      await bridge.hydrate();
      harness.relayEvents((envelope) => shell.emit('native-backend-event', envelope));
      controller = createVoiceChangerController({
        bridge: bridge.api,
        reporter: recordingReporter(),
        clipboard: null,
        mediaDevices: null,
        page: { systemInfoRequested: false },
      });
    }, 60_000);

    afterAll(async () => {
      controller?.dispose();
      await harness?.close();
      vi.unstubAllGlobals();
    }, 30_000);

    it('matches the saved devices, starts on them, applies a change while running and stops', async () => {
      const state = () => controller!.getState();
      await until(() => state().audioDevices.length > 0 && state().runtimeInfo !== null, 'the device inventory');
      expect(state().runtimeInfo).toMatchObject({ ready: true, platformKey: 'linux-x86_64-cpu' });
      expect(state().inputDevices.map((device) => device.id)).toEqual(['Built-in Audio Analog Stereo']);
      expect(state().config).toMatchObject({
        inputDevice: 'Built-in Audio Analog Stereo',
        outputDevice: 'Voice Changer Output',
      });
      expect(state().logs.map((entry) => entry.message)).toContainEqual(expect.stringMatching(/^System: Linux /));

      const started = await state().start(
        'demo',
        { refWav: harness!.referenceWav },
        { trigger: 'ui', virtualMicOutput: true },
      );
      expect(started).toMatchObject({
        ok: true,
        status: { state: 'running', message: 'Voice changer is running in High Quality mode.' },
      });
      expect(shell.methodCalls('voiceTransformStart')).toEqual([
        expect.objectContaining({
          voiceId: 'demo',
          inputDevice: 'Built-in Audio Analog Stereo',
          outputDevice: 'Voice Changer Output',
          session: { trigger: 'ui', virtualMicOutput: true },
          idToken: 'harness-token',
        }),
      ]);
      await until(() => state().status.state === 'running' && !state().isBusyAction, 'the running state');

      state().updateConfig('qualityMode', 'low-latency');
      await until(
        () => state().status.message === 'Voice changer is running in Low Latency mode.',
        'the quality change',
      );
      expect(shell.methodCalls('voiceTransformSetAudioDevices')).toHaveLength(1);

      const stopped = await state().stop();
      expect(stopped).toMatchObject({ ok: true, status: { state: 'idle', message: 'Voice changer is stopped.' } });
      await until(() => state().status.state === 'idle', 'the idle state');
    }, 180_000);
  });
