// Step 3 of 5: the virtual microphone that lets other apps hear the changed voice, installed
// here when missing, and the output the voice changer plays into.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { FirstRunScreen, PrimaryButton } from '../../../components/first-run/FirstRun';
import { hasSetupVideo, SetupVideoDialog } from '../../../components/setup-video/SetupVideo';
import { forDesktop } from '../../../lib/locale/desktop-texts';
import { useTranslation } from '../../../lib/locale/provider';
import { errorText } from '../../../lib/reporting/failure-reporter';
import type { DeviceEntry } from '../../../services/devices/inventory';
import { isVirtualOutput } from '../../../services/devices/own-devices';
import {
  isSetupCancelled,
  noteVirtualMicStatus,
  readVirtualMicStatus,
  runVirtualMicSetup,
  type SetupDeps,
  type VirtualMicStatus,
} from '../../../services/virtual-mic/setup';
import { DeviceSelect, Notice, StepTitle } from './controls';
import type { StepProps } from '../steps';

const virtualOutput = (outputs: readonly DeviceEntry[], status: VirtualMicStatus | null) =>
  outputs.find((device) => isVirtualOutput(device.name, status));

export function ConnectAppsStep({ services, header, next }: StepProps) {
  const t = useTranslation();
  const { bridge, controller, analytics, platform, virtualMic: status, setVirtualMic } = services;
  const config = useStore(controller, (state) => state.config);
  const outputs = useStore(controller, (state) => state.outputDevices);
  const [error, setError] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const [video, setVideo] = useState(false);
  const mounted = useRef(true);
  const deps: SetupDeps = { bridge, analytics, reporter: services.reporter, platform };

  // Read once as the step opens; a failed read counts as not installed.
  useEffect(() => {
    mounted.current = true;
    bridge.getVirtualMicStatus().then(
      ({ status: read }) => {
        noteVirtualMicStatus(read, deps);
        if (!mounted.current) return;
        setVirtualMic(read);
        setError(read.error ?? null);
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        setVirtualMic(readVirtualMicStatus({ installed: false }));
        setError(errorText(failure));
      },
    );
    return () => {
      mounted.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- asked once per visit of the step
  }, []);

  // With the microphone installed, its output becomes the voice changer's output; without one
  // among the outputs, the default output stands in when nothing is chosen.
  const outputIds = outputs.map((device) => device.id).join('\n');
  useEffect(() => {
    if (!status?.installed || outputs.length === 0) return;
    const { config: current, updateConfig } = controller.getState();
    const virtual = virtualOutput(outputs, status);
    if (virtual) {
      if (virtual.id !== current.outputDevice) updateConfig('outputDevice', virtual.id);
    } else if (current.outputDevice === '') {
      updateConfig('outputDevice', (outputs.find((device) => device.isDefaultOutput) ?? outputs[0]!).id);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows status and devices, not the user's choice
  }, [status, outputIds]);

  async function install(): Promise<void> {
    setError(null);
    setInstalling(true);
    let ended: VirtualMicStatus | null = null;
    try {
      ended = await runVirtualMicSetup('install', 'onboarding', (seen) => mounted.current && setVirtualMic(seen), deps);
    } catch (failure) {
      if (!isSetupCancelled(failure) && mounted.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setInstalling(false);
    }
    if (!ended?.installed || ended.restartRequired) return;
    const devices = await controller
      .getState()
      .refreshDevices({ silent: true })
      .catch(() => []);
    const output = virtualOutput(
      devices.filter((device) => device.maxOutputChannels > 0),
      ended,
    );
    if (output) controller.getState().updateConfig('outputDevice', output.id);
  }

  const configuredOutput = outputs.find((device) => device.id === config.outputDevice);
  function finish(): void {
    analytics.trackEvent('audio_setup_completed', {
      output_is_virtual_mic: isVirtualOutput(configuredOutput?.name ?? '', status),
      monitor_enabled: config.monitorEnabled && config.monitorDevice.trim() !== '',
    });
    next();
  }

  let button;
  let body = null;
  if (!status) {
    button = <PrimaryButton label={t('common.continue')} busy disabled />;
  } else if (status.restartRequired) {
    button = <PrimaryButton label={t(forDesktop('virtualMic.restartAction', platform))} disabled />;
    body = (
      <Notice tone="warning" title={t('virtualMic.restartTitle')}>
        {t(forDesktop('virtualMic.restartBody', platform))}
      </Notice>
    );
  } else if (status.installed) {
    button = <PrimaryButton label={t('common.continue')} disabled={!configuredOutput} onClick={finish} />;
    body = (
      <>
        <Notice tone="success" title={t('onboarding.virtualSuccess')} />
        <div className="onboarding-panel">
          <DeviceSelect
            label={t('settings.output')}
            description={t('onboarding.outputBody')}
            placeholder={t('onboarding.chooseOutput')}
            value={config.outputDevice}
            devices={outputs}
            onChange={(id) => controller.getState().updateConfig('outputDevice', id)}
          />
        </div>
      </>
    );
  } else {
    button = (
      <PrimaryButton
        label={t('onboarding.installVirtualMic')}
        busy={installing}
        disabled={installing}
        onClick={() => void install()}
      />
    );
    body = (
      <Notice title={t('onboarding.connectAppsHowTitle')}>
        <p>{t('onboarding.virtualHow')}</p>
      </Notice>
    );
  }

  return (
    <FirstRunScreen
      header={header}
      footer={
        <>
          {button}
          {status?.installed && !status.restartRequired && !configuredOutput && (
            <p className="first-run-hint">{t('onboarding.selectOutputHint')}</p>
          )}
        </>
      }
    >
      <StepTitle title={t('onboarding.connectAppsTitle')} body={t('onboarding.connectAppsBody')} />
      {error && (
        <p className="first-run-error" role="alert">
          {error}
        </p>
      )}
      {body}
      {hasSetupVideo(platform) && (
        <button type="button" className="first-run-text-button onboarding-video-button" onClick={() => setVideo(true)}>
          {t('setupVideo.button')}
        </button>
      )}
      {video && (
        <SetupVideoDialog
          source="onboarding"
          analytics={analytics}
          platform={platform}
          onClose={() => setVideo(false)}
        />
      )}
    </FirstRunScreen>
  );
}
