// The voice prewarm: 300 ms after the runtime is ready with the voice changer idle, the engine is
// prewarmed with the selected voice's sample (alone for a voice without one), during onboarding
// and, on the builds that gain from it, after. Any change of readiness, state or selection
// re-arms it.
import { SETTINGS_KEY } from '../../lib/bridge/bridge';
import type { ElectronBridge } from '../../lib/bridge/types';
import type { VoiceChangerController } from '../voice-changer/controller';
import type { ResolvedVoice } from '../voice-changer/state';

export const VOICE_PREWARM_DELAY_MS = 300;
// Builds whose engine is prewarmed with the voice also once onboarding is done.
export const VOICE_PREWARM_PLATFORMS: readonly string[] = ['darwin-arm64-coreml', 'linux-x86_64-cpu'];

export interface VoicePrewarm {
  // Arms the prewarm when readiness, state or selection changed.
  arm(): void;
  dispose(): void;
}

export interface VoicePrewarmOptions {
  bridge: Pick<ElectronBridge, 'loadStoreSync' | 'prewarmVoiceTransformation'>;
  controller: VoiceChangerController;
  selected(): string;
  prepare(voiceId: string): Promise<ResolvedVoice | null>;
}

function onboardingCompleted(bridge: Pick<ElectronBridge, 'loadStoreSync'>): boolean {
  try {
    return (
      (JSON.parse(bridge.loadStoreSync(SETTINGS_KEY) ?? '{}') as { onboardingCompleted?: unknown })
        .onboardingCompleted === true
    );
  } catch {
    return false;
  }
}

export function createVoicePrewarm({ bridge, controller, selected, prepare }: VoicePrewarmOptions): VoicePrewarm {
  let key = '';
  let timer: ReturnType<typeof setTimeout> | undefined;

  // Never rejects: a prewarm only readies the engine, and a sample that does not prepare or an
  // engine that does not warm up leaves the next start as it would have been.
  async function prewarm(voiceId: string): Promise<void> {
    const prepared = voiceId === '' ? null : await prepare(voiceId).catch(() => null);
    const refWav = prepared?.refWav ?? '';
    await (refWav === '' ? bridge.prewarmVoiceTransformation() : bridge.prewarmVoiceTransformation({ refWav })).catch(
      () => undefined,
    );
  }

  return {
    arm() {
      const { runtimeInfo, status } = controller.getState();
      const ready = runtimeInfo?.ready === true;
      const voiceId = selected();
      const next = JSON.stringify([ready, status.state, voiceId]);
      if (next === key) return;
      key = next;
      clearTimeout(timer);
      const platform = runtimeInfo?.platformKey;
      const wanted =
        !onboardingCompleted(bridge) || (typeof platform === 'string' && VOICE_PREWARM_PLATFORMS.includes(platform));
      if (!ready || status.state !== 'idle' || !wanted) return;
      timer = setTimeout(() => void prewarm(voiceId), VOICE_PREWARM_DELAY_MS);
    },
    dispose: () => clearTimeout(timer),
  };
}
