// Applies device and quality changes to a running voice changer: debounced, one call at a time,
// never repeating what was applied or what just failed.
import type { ElectronBridge, QualityMode } from '../../lib/bridge/types';
import { errorText, type FailureReporter } from '../../lib/reporting/failure-reporter';
import type { VoiceConfig } from './config';
import { startFailureCode } from './failures';

export const APPLY_DELAY_MS = 75;
export const AUDIO_UPDATE_FAILED = 'Failed to update audio settings.';

export interface AudioSettings {
  inputDevice: string;
  outputDevice: string;
  qualityMode: QualityMode;
  monitorEnabled: boolean;
  monitorDevice: string;
}

type SettingsFields = Pick<VoiceConfig, keyof AudioSettings>;

export function audioSettingsOf(config: SettingsFields): AudioSettings {
  return {
    inputDevice: config.inputDevice.trim(),
    outputDevice: config.outputDevice.trim(),
    qualityMode: config.qualityMode || 'adaptive',
    monitorEnabled: config.monitorEnabled === true,
    monitorDevice: config.monitorEnabled ? config.monitorDevice.trim() : '',
  };
}

const keyOf = (settings: AudioSettings) => JSON.stringify(settings);

export class RunningSettingsApplier {
  private settings: AudioSettings | null = null;
  private key: string | null = null;
  private lastApplied: string | null = null;
  private lastFailed: string | null = null;
  private active = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private inFlight: Promise<void> | null = null;

  // `send` answers whether the running voice changer took the settings.
  constructor(private readonly send: (settings: AudioSettings) => Promise<boolean>) {}

  update(config: SettingsFields, active: boolean): void {
    const settings = audioSettingsOf(config);
    const key = keyOf(settings);
    if (key !== this.key) this.lastFailed = null;
    this.settings = settings;
    this.key = key;
    this.active = active;
    if (active) this.check();
    else this.cancel();
  }

  markApplied(config: SettingsFields): void {
    this.lastApplied = keyOf(audioSettingsOf(config));
  }

  pause(): void {
    this.active = false;
    this.cancel();
  }

  async pauseAndDrain(): Promise<void> {
    this.pause();
    await this.inFlight;
  }

  private cancel(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  private check(): void {
    this.cancel();
    if (!this.active || this.inFlight || this.key === null) return;
    if (this.key === this.lastApplied || this.key === this.lastFailed) return;
    this.timer = setTimeout(() => this.fire(), APPLY_DELAY_MS);
  }

  private fire(): void {
    this.timer = undefined;
    const { settings, key } = this;
    if (!this.active || this.inFlight || !settings) return;
    this.inFlight = this.send(settings)
      .catch(() => false)
      .then((applied) => {
        if (applied) this.lastApplied = key;
        else this.lastFailed = key;
      })
      .finally(() => {
        this.inFlight = null;
        this.check();
      });
  }
}

// The applier over the backend: a failure that needs a restart is only logged, as a warning;
// any other is reported and logged as an error.
export function createRunningSettings(
  bridge: Pick<ElectronBridge, 'setVoiceTransformAudioDevices'>,
  reporter: FailureReporter,
  log: (level: string, message: string) => void,
): RunningSettingsApplier {
  return new RunningSettingsApplier(async (settings) => {
    let failure: { text: string; requiresRestart: boolean };
    try {
      const reply = await bridge.setVoiceTransformAudioDevices({ ...settings });
      if (reply.ok) return true;
      failure = { text: reply.error ?? AUDIO_UPDATE_FAILED, requiresRestart: reply.requiresRestart };
    } catch (error) {
      failure = { text: errorText(error), requiresRestart: false };
    }
    if (!failure.requiresRestart) {
      reporter.report('audio-reconfigure', startFailureCode(failure.text), {}, 60_000, failure.text);
    }
    log(failure.requiresRestart ? 'warning' : 'error', failure.text);
    return false;
  });
}
