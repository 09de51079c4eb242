// Step 5 of 5: what was set up (microphone, the microphone other apps pick to hear the changed
// voice, the voice), and the way into the voice library.
import { useStore } from 'zustand';
import { FirstRunScreen, PrimaryButton } from '../../../components/first-run/FirstRun';
import { useTranslation } from '../../../lib/locale/provider';
import { voiceDisplayName } from '../../../services/api/library';
import { microphoneHearing } from '../../../services/devices/own-devices';
import { StepTitle } from './controls';
import type { StepProps } from '../steps';

export function ReadyStep({ services, header, next }: StepProps) {
  const t = useTranslation();
  const { controller, runControl, virtualMic, voices } = services;
  const config = useStore(controller, (state) => state.config);
  const inputs = useStore(controller, (state) => state.inputDevices);
  const outputs = useStore(controller, (state) => state.outputDevices);
  const selected = useStore(runControl, (state) => state.selectedVoiceId);

  const microphone = inputs.find((device) => device.id === config.inputDevice)?.name;
  const output = outputs.find((device) => device.id === config.outputDevice)?.name;
  const apps = output === undefined ? undefined : microphoneHearing(output, virtualMic);
  const voice = voices.find((entry) => entry.id === selected);
  const rows = [
    ['onboarding.readyMicrophone', microphone],
    ['onboarding.readyApps', apps],
    ['onboarding.readyVoice', voice ? voiceDisplayName(voice, t) : undefined],
  ] as const;
  const complete = rows.every(([, value]) => value);

  return (
    <FirstRunScreen header={header} footer={<PrimaryButton label={t('onboarding.openLibrary')} onClick={next} />}>
      <StepTitle
        title={t(complete ? 'onboarding.readyTitle' : 'onboarding.setupIncompleteTitle')}
        body={t(complete ? 'onboarding.readyBody' : 'onboarding.setupIncompleteBody')}
      />
      <dl className="onboarding-summary">
        {rows.map(([label, value]) => (
          <div key={label} className={`onboarding-summary-row${value ? '' : ' onboarding-summary-missing'}`}>
            <dt>{t(label)}</dt>
            <dd>{value || t('onboarding.notConfigured')}</dd>
          </div>
        ))}
      </dl>
    </FirstRunScreen>
  );
}
