// Step 4 of 5: a first voice test. The user picks one of three voices, may choose headphones to
// hear the result, and starts the voice changer; the panel says what the engine is doing.
import { useEffect, useRef } from 'react';
import { useStore } from 'zustand';
import { FirstRunScreen, PrimaryButton, Spinner } from '../../../components/first-run/FirstRun';
import { RichText } from '../../../components/rich-text/RichText';
import { useI18n } from '../../../lib/locale/provider';
import { shownPicture, usePictureCache } from '../../../services/api/picture-cache';
import { voiceDisplayName } from '../../../services/api/library';
import { voiceErrorKey } from '../../../services/run-control/error-text';
import { MONITOR_DISABLED } from '../../../services/voice-changer/controller';
import { engineFailureText } from '../../../services/voice-changer/engine-preparation';
import { ACTIVE_STATES, DeviceSelect, StepTitle } from './controls';
import type { StepProps } from '../steps';

const percent = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) ? Math.round(Math.min(1, Math.max(0, value)) * 100) : null;

export function VoiceTestStep({ services, header, next }: StepProps) {
  const { t, locale } = useI18n();
  const { controller, runControl, analytics, bridge, onboardingVoices: voices, once } = services;
  const run = useStore(controller, (state) => state.status);
  const engine = useStore(controller, (state) => state.engineStatus);
  const ready = useStore(controller, (state) => state.runtimeInfo?.ready === true);
  const config = useStore(controller, (state) => state.config);
  const inputs = useStore(controller, (state) => state.inputDevices);
  const outputs = useStore(controller, (state) => state.outputDevices);
  const monitors = useStore(controller, (state) => state.availableMonitorDevices);
  const selected = useStore(runControl, (state) => state.selectedVoiceId);
  const downloads = useStore(runControl, (state) => state.downloads);
  const images = usePictureCache((state) => state.images);
  const picked = useRef(false);

  // Once per visit: one of the three voices is selected.
  useEffect(() => {
    if (picked.current || voices.length === 0) return;
    picked.current = true;
    if (!voices.some((voice) => voice.id === selected)) void runControl.getState().onSelectVoice(voices[0]!.id);
  }, [voices, selected, runControl]);

  // Once per onboarding: the default output plays the test back unless monitoring is on already.
  useEffect(() => {
    if (once.monitorChosen || monitors.length === 0) return;
    once.monitorChosen = true;
    const current = controller.getState().config;
    if (current.monitorEnabled && current.monitorDevice.trim() !== '') return;
    const fallback = monitors.find((device) => device.isDefaultOutput);
    if (fallback) controller.getState().selectMonitoringDevice(fallback.id);
  }, [monitors, controller, once]);

  const state = run.state;
  const active = ACTIVE_STATES.includes(state);
  const monitoring = config.monitorEnabled && config.monitorDevice.trim() !== '';
  const optimizing = engine?.optimizing === true;
  const packageFailed = engine?.phase === 'error';
  const download = selected === '' ? undefined : downloads[selected];
  const downloading = download?.phase === 'downloading' || download?.phase === 'extracting';
  const downloadFailed = download?.phase === 'error';
  const devicesPresent =
    inputs.some((device) => device.id === config.inputDevice) &&
    outputs.some((device) => device.id === config.outputDevice);

  let title: string;
  let body = null;
  if (state === 'running') title = t('onboarding.testRunning');
  else if (packageFailed) {
    title = t('engine.unavailable');
    body = engineFailureText(engine, t, locale);
  } else if (optimizing) {
    title = t('engine.optimizing');
    body = <RichText text={t('onboarding.optimizingBody')} />;
  } else if (ready) {
    title = t('onboarding.testReady');
    body = t(monitoring ? 'onboarding.testSpeak' : 'onboarding.testMonitoringHint');
  } else {
    title = t('onboarding.enginePreparingTitle');
    body = t('onboarding.enginePreparingBody');
  }

  function retry(): void {
    analytics.trackEvent('engine_retry_started', {
      variant: typeof engine?.['variant'] === 'string' ? engine['variant'] : 'unknown',
      stage: engine?.phase ?? 'error',
    });
    // The engine's status events show how the retry went.
    bridge.retryQuavoraEngineInstall().catch(() => undefined);
  }

  // The controller reports a start or stop that fails; the step goes on either way.
  async function finishTest(): Promise<void> {
    await runControl
      .getState()
      .toggleVoiceChanger('ui')
      .catch(() => undefined);
    analytics.trackEvent('onboarding_voice_test_completed', { voice_id: selected });
    next();
  }

  // As finishTest: the controller reports a start that fails.
  function startTest(): void {
    analytics.trackEvent('onboarding_voice_test_started', { voice_id: selected });
    void runControl
      .getState()
      .toggleVoiceChanger('ui')
      .catch(() => undefined);
  }

  let button;
  if (downloading)
    button = (
      <PrimaryButton
        label={t('onboarding.preparingVoice', { progress: percent(download.progress) ?? 0 })}
        busy
        disabled
      />
    );
  else if (!ready && packageFailed) button = <PrimaryButton label={t('common.tryAgain')} onClick={retry} />;
  else if (!ready) {
    const progress = percent(engine?.['progress']);
    button = (
      <PrimaryButton
        label={progress === null ? t('common.preparing') : t('engine.preparingProgress', { progress })}
        busy
        disabled
      />
    );
  } else if (state === 'starting')
    button = <PrimaryButton label={t(optimizing ? 'engine.optimizing' : 'onboarding.startingTest')} busy disabled />;
  else if (state === 'stopping') button = <PrimaryButton label={t('onboarding.stoppingTest')} busy disabled />;
  else if (state === 'running')
    button = <PrimaryButton label={t('onboarding.soundsGood')} onClick={() => void finishTest()} />;
  else {
    button = (
      <PrimaryButton
        label={t('onboarding.startVoiceTest')}
        disabled={optimizing || selected === '' || downloadFailed || !devicesPresent}
        onClick={startTest}
      />
    );
  }

  return (
    <FirstRunScreen header={header} footer={button}>
      <StepTitle title={t('onboarding.tryVoiceTitle')} body={t('onboarding.tryVoiceBody')} />
      {voices.length === 0 ? (
        <p className="onboarding-muted" role="status">
          {t('onboarding.loadingVoices')}
        </p>
      ) : (
        <div className="onboarding-voices" role="group" aria-label={t('onboarding.tryVoiceTitle')}>
          {voices.map((voice) => {
            const name = voiceDisplayName(voice, t);
            const isSelected = voice.id === selected;
            return (
              <button
                key={voice.id}
                type="button"
                className="onboarding-voice"
                aria-pressed={isSelected}
                disabled={active}
                onClick={() => void runControl.getState().onSelectVoice(voice.id)}
              >
                <span className="onboarding-voice-picture">
                  <img src={shownPicture(voice, 72, images)} alt="" loading="lazy" />
                  {isSelected && downloading && <Spinner className="onboarding-voice-spinner" />}
                </span>
                <span className="onboarding-voice-name">{name}</span>
              </button>
            );
          })}
        </div>
      )}
      <DeviceSelect
        label={t('onboarding.monitorOptional')}
        placeholder={t('onboarding.monitorOff')}
        value={monitoring ? config.monitorDevice : MONITOR_DISABLED}
        options={[[MONITOR_DISABLED, t('onboarding.monitorOff')]]}
        devices={monitors}
        onChange={(id) => controller.getState().selectMonitoringDevice(id)}
      />
      <div
        className={`onboarding-status${state === 'running' ? ' onboarding-status-running' : ''}${packageFailed ? ' onboarding-status-error' : ''}`}
        aria-live="polite"
      >
        <strong>{title}</strong>
        {body && <p>{body}</p>}
      </div>
      {downloadFailed && (
        <p className="first-run-error" role="alert">
          {t('voice.downloadFailed')}
        </p>
      )}
      {state === 'error' && (
        <p className="first-run-error" role="alert">
          {t(voiceErrorKey(run.message))}
        </p>
      )}
    </FirstRunScreen>
  );
}
