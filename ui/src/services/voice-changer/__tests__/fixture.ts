// A voice-changer controller over the real bridge and a FakeShell that answers the backend
// methods it uses, under fake timers.
import { deferred, settle, setUp } from '../../../lib/bridge/__tests__/harness';
import type { BridgeOptions } from '../../../lib/bridge/bridge';
import { STORE_PREFIX } from '../../../lib/bridge/store';
import type { DeviceEntry } from '../../devices/inventory';
import { createVoiceChangerController, type ControllerOptions, type EngineState } from '../controller';

export { deferred, settle };

export function device(name: string, inputs: number, outputs: number, extra: Partial<DeviceEntry> = {}): DeviceEntry {
  return { id: name, name, maxInputChannels: inputs, maxOutputChannels: outputs, defaultSampleRate: 48000, ...extra };
}

export const DEVICES = [
  device('Built-in Audio Analog Stereo', 2, 2, { isDefaultInput: true, isDefaultOutput: true }),
  device('Blue Yeti Analog Stereo', 2, 2),
  device('Voice Changer Output', 0, 2),
  device('Quavora Mic', 2, 0),
];

export const status = (
  state: EngineState['state'],
  message = `Voice changer is ${state}.`,
  startedAt: number | null = null,
): EngineState => ({
  state,
  message,
  startedAt,
  updatedAt: Date.now(),
});

export const RUNNING = status('running', 'Voice changer is running in Adaptive mode.', 1000);
export const IDLE = status('idle', 'Voice changer is stopped.');

export interface Mount {
  store?: Record<string, string>;
  methods?: Record<string, unknown>;
  options?: Partial<ControllerOptions>;
  bridge?: Partial<BridgeOptions>;
}

export async function mount({ store = {}, methods = {}, options = {}, bridge = {} }: Mount = {}) {
  const ctx = setUp(bridge);
  for (const [key, value] of Object.entries(store)) localStorage.setItem(STORE_PREFIX + key, value);
  ctx.shell.command('native_append_logs', null);
  const replies: Record<string, unknown> = {
    voiceTransformGetStatus: IDLE,
    getSystemInfo: ['System: Linux 6.1 (x86_64)', 'GPU: none used'],
    voiceTransformGetRuntimeInfo: { ready: true, platformKey: 'linux-x86_64-cpu' },
    getQuavoraEngineStatus: { phase: 'ready', message: 'Ready' },
    voiceTransformListAudioDevices: { ok: true, devices: DEVICES },
    voiceTransformSetLevels: { ok: true, error: null },
    voiceTransformStart: { ok: true, status: RUNNING },
    voiceTransformStop: { ok: true, status: IDLE },
    voiceTransformSetAudioDevices: { ok: true, requiresRestart: false },
    voiceTransformSetVoice: { ok: true, status: RUNNING },
    voiceTransformSetEffect: { ok: true, status: RUNNING },
    ...methods,
  };
  for (const [name, reply] of Object.entries(replies)) ctx.shell.method(name, reply);
  await ctx.bridge.hydrate();
  const controller = createVoiceChangerController({
    bridge: ctx.api,
    reporter: ctx.reporter,
    clipboard: null,
    mediaDevices: null,
    page: { systemInfoRequested: false },
    ...options,
  });
  await settle();
  return {
    ...ctx,
    controller,
    state: () => controller.getState(),
    calls: (method: string) => ctx.shell.methodCalls(method),
    // The backend's envelope event, and whatever it sets off.
    emit: async (event: string, payload: unknown = null) => {
      ctx.shell.emitBackend(event, payload);
      await settle();
    },
    tearDown: async () => {
      controller.dispose();
      await ctx.tearDown();
    },
  };
}
