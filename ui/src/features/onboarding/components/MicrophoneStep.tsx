// Step 2 of 5: the microphone permission, then the microphone to talk into with its live level.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { FirstRunScreen, PrimaryButton } from '../../../components/first-run/FirstRun';
import { LevelMeter } from '../../../components/level-meter/LevelMeter';
import { useMicrophoneLevel } from '../../../components/level-meter/microphone-level';
import { shellActionFailed } from '../../../lib/dropped-failures';
import { useTranslation } from '../../../lib/locale/provider';
import type { MicrophonePermission } from '../hooks/use-microphone-permission';
import { DeviceSelect, Notice, StepTitle } from './controls';
import type { StepProps } from '../steps';

export interface MicrophoneStepProps extends StepProps {
  permission: MicrophonePermission;
  requestAccess(): Promise<boolean>;
}

function Level({ name, services }: { name: string; services: StepProps['services'] }) {
  const t = useTranslation();
  const { status, level } = useMicrophoneLevel(name, services.levelDeps);
  return (
    <div className="onboarding-level">
      <LevelMeter level={level} label={t('settings.micLevel')} />
      <p
        className={`onboarding-muted${status.phase === 'error' ? ' onboarding-error-text' : ''}${status.detected ? ' onboarding-good-text' : ''}`}
        aria-live="polite"
      >
        {t(status.message)}
      </p>
    </div>
  );
}

export function MicrophoneStep({ services, header, next, permission, requestAccess }: MicrophoneStepProps) {
  const t = useTranslation();
  const { controller, analytics, bridge } = services;
  const config = useStore(controller, (state) => state.config);
  const inputs = useStore(controller, (state) => state.inputDevices);
  const [asking, setAsking] = useState(false);
  const granted = permission === 'granted';

  // Once access is granted the devices are listed again, and a microphone is chosen if none is.
  useEffect(() => {
    if (!granted) return;
    let live = true;
    void (async () => {
      // Silent by choice: a failed listing keeps the devices already known.
      await controller
        .getState()
        .refreshDevices({ silent: true })
        .catch(() => undefined);
      const { config: current, inputDevices } = controller.getState();
      if (!live || current.inputDevice !== '' || inputDevices.length === 0) return;
      const choice = inputDevices.find((device) => device.isDefaultInput) ?? inputDevices[0]!;
      controller.getState().updateConfig('inputDevice', choice.id);
    })();
    return () => {
      live = false;
    };
  }, [granted, controller]);

  async function ask(): Promise<void> {
    setAsking(true);
    try {
      const allowed = await requestAccess();
      analytics.trackEvent(allowed ? 'mic_permission_granted' : 'mic_permission_denied');
    } catch {
      analytics.trackEvent('mic_permission_denied');
    } finally {
      setAsking(false);
    }
  }

  const microphone = inputs.find((device) => device.id === config.inputDevice);
  const refused = permission === 'denied' || permission === 'restricted';
  let button;
  if (granted) button = <PrimaryButton label={t('common.continue')} disabled={!microphone} onClick={next} />;
  else if (permission === 'unknown') button = <PrimaryButton label={t('common.continue')} busy disabled />;
  else if (refused)
    button = (
      <PrimaryButton
        label={t('app.openSystemSettings')}
        onClick={() => void bridge.openMicrophoneSettings().catch(shellActionFailed)}
      />
    );
  else
    button = (
      <PrimaryButton
        label={t('onboarding.allowMicrophone')}
        busy={asking}
        disabled={asking}
        onClick={() => void ask()}
      />
    );

  return (
    <FirstRunScreen
      header={header}
      footer={
        <>
          {button}
          {granted && !microphone && <p className="first-run-hint">{t('onboarding.selectMicrophoneHint')}</p>}
        </>
      }
    >
      <StepTitle title={t('onboarding.microphoneSetupTitle')} body={t('onboarding.microphoneSetupBody')} />
      {granted ? (
        <div className="onboarding-panel">
          <DeviceSelect
            label={t('onboarding.yourMic')}
            placeholder={t('settings.selectMicrophone')}
            value={config.inputDevice}
            devices={inputs}
            onChange={(id) => controller.getState().updateConfig('inputDevice', id)}
          />
          <Level name={microphone?.name ?? ''} services={services} />
        </div>
      ) : (
        permission !== 'unknown' && (
          <Notice title={t('onboarding.whyNeeded')}>
            <p>{t('onboarding.micPrivacy')}</p>
            {refused && <p>{t('onboarding.micGrantHelp')}</p>}
          </Notice>
        )
      )}
    </FirstRunScreen>
  );
}
