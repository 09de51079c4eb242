// The Audio tab: the microphone with its volume, sensitivity and level meter; what others hear
// (the virtual microphone, the output volumes, the output device); what you hear.
import { useState } from 'react';
import { useStore } from 'zustand';
import { LevelMeter } from '../../../components/level-meter/LevelMeter';
import { useMicrophoneLevel } from '../../../components/level-meter/microphone-level';
import { hasSetupVideo, SetupVideoDialog } from '../../../components/setup-video/SetupVideo';
import { useTranslation } from '../../../lib/locale/provider';
import { outputMenuGroups } from '../../../services/devices/matching';
import type { VoiceGate } from '../../../services/voice-changer/config';
import { DeviceSelect, Row, Section, SwitchRow, VolumeSlider } from './controls';
import type { SettingsServices } from '../services';
import { useVirtualMic, VirtualMicCard } from './VirtualMicCard';

export const MANUAL_GATE_DEFAULT = -45;

// The manual gate last chosen on this page, restored when "Automatic" is switched off.
let lastManualGate = MANUAL_GATE_DEFAULT;

function Sensitivity({ services, microphone }: { services: SettingsServices; microphone: string }) {
  const t = useTranslation();
  const { controller } = services;
  const gate = useStore(controller, (state) => state.config.voiceGate);
  const inputVolume = useStore(controller, (state) => state.config.inputVolume);
  const { status, level } = useMicrophoneLevel(microphone, services.levelDeps);
  const setGate = (value: VoiceGate) => {
    if (value !== 'auto') lastManualGate = value;
    controller.getState().setVolumes({ voiceGate: value });
  };
  const manual = gate === 'auto' ? null : gate;

  return (
    <div className="settings-sensitivity" role="group" aria-labelledby="settings-sensitivity-title">
      <div className="settings-subheading">
        <span id="settings-sensitivity-title">{t('settings.voiceGate')}</span>
        <span
          className="settings-info"
          title={t('settings.voiceGateTooltip')}
          aria-label={t('settings.voiceGateTooltip')}
          role="img"
        >
          i
        </span>
      </div>
      <SwitchRow
        label={t('settings.voiceGateAuto')}
        checked={gate === 'auto'}
        onChange={(auto) => setGate(auto ? 'auto' : lastManualGate)}
      />
      <div className="settings-gate">
        <div className="settings-gate-track">
          <LevelMeter
            level={level}
            label={t('settings.micLevel')}
            variant="sensitivity"
            inputVolume={inputVolume}
            gateDb={manual}
          />
          {manual !== null && (
            <input
              type="range"
              className="settings-gate-range"
              min={-70}
              max={-20}
              step={1}
              value={manual}
              aria-label={t('settings.voiceGateLevel')}
              aria-valuetext={`${manual} dB`}
              onChange={(event) => setGate(Number(event.target.value))}
            />
          )}
        </div>
        {manual !== null && (
          <bdi dir="ltr" className="settings-gate-value">
            {manual} dB
          </bdi>
        )}
      </div>
      {manual !== null && <p className="settings-muted">{t('settings.voiceGateHint')}</p>}
      <p
        className={`settings-meter-message${status.phase === 'error' ? ' settings-meter-error' : ''}${status.detected ? ' settings-meter-good' : ''}`}
        aria-live="polite"
      >
        {t(status.message)}
      </p>
    </div>
  );
}

export function AudioTab({ services }: { services: SettingsServices }) {
  const t = useTranslation();
  const { controller, soundboard, platform } = services;
  const config = useStore(controller, (state) => state.config);
  const inputDevices = useStore(controller, (state) => state.inputDevices);
  const audioDevices = useStore(controller, (state) => state.audioDevices);
  const monitors = useStore(controller, (state) => state.availableMonitorDevices);
  const mic = useVirtualMic(services);
  const [moreOptions, setMoreOptions] = useState(false);
  const [video, setVideo] = useState(false);
  const actions = controller.getState();
  const refresh = () => void actions.refreshDevices({ silent: true });
  const microphone = inputDevices.find((device) => device.id === config.inputDevice)?.name ?? '';
  const outputs = outputMenuGroups(audioDevices);
  const micName = mic.status?.micLabel ?? 'Quavora Mic';

  return (
    <>
      <Section title={t('settings.microphone')} description={t('settings.micSectionBody')}>
        <DeviceSelect
          label={t('settings.microphone')}
          placeholder={t('settings.selectMicrophone')}
          value={config.inputDevice}
          groups={[{ devices: inputDevices }]}
          onOpen={refresh}
          onChange={(id) => actions.updateConfig('inputDevice', id)}
          hideLabel
        />
        <VolumeSlider
          label={t('settings.volume')}
          value={config.inputVolume}
          onChange={(inputVolume) => actions.setVolumes({ inputVolume })}
        />
        <Sensitivity services={services} microphone={microphone} />
      </Section>

      <Section
        title={t('settings.othersHearTitle')}
        description={t('settings.othersHearBody')}
        aside={
          hasSetupVideo(platform) && (
            <button type="button" className="settings-button" onClick={() => setVideo(true)}>
              {t('setupVideo.button')}
            </button>
          )
        }
      >
        <VirtualMicCard mic={mic} platform={platform} />
        <VolumeSlider
          label={t('settings.yourVoice')}
          value={config.outputVolume}
          onChange={(outputVolume) => actions.setVolumes({ outputVolume })}
        />
        {soundboard && (
          <VolumeSlider
            label={t('nav.sounds')}
            value={soundboard.micVolume}
            onChange={(micVolume) => soundboard.setVolumes({ micVolume })}
          />
        )}
        <button
          type="button"
          className="settings-expander"
          aria-expanded={moreOptions}
          aria-controls="settings-more-options"
          onClick={() => setMoreOptions(!moreOptions)}
        >
          <span>{t('settings.moreOptions')}</span>
          <span className="settings-chevron" aria-hidden="true" />
        </button>
        {moreOptions && (
          <div id="settings-more-options" className="settings-more">
            <DeviceSelect
              label={t('settings.sendTo')}
              placeholder={t('settings.selectOutput')}
              value={config.outputDevice}
              groups={[{ devices: outputs.virtual }, { devices: outputs.other }]}
              onOpen={refresh}
              onChange={(id) => actions.updateConfig('outputDevice', id)}
            />
            {mic.status?.installed && !mic.status.restartRequired && (
              <Row label={t('settings.uninstallVirtualMicBody', { mic: micName })}>
                <button
                  type="button"
                  className="settings-button"
                  aria-disabled={mic.busy !== null}
                  onClick={() => mic.busy === null && void mic.run('uninstall')}
                >
                  {t('common.uninstall')}
                </button>
              </Row>
            )}
          </div>
        )}
      </Section>

      <Section title={t('settings.youHearTitle')} description={t('settings.youHearBody')}>
        <DeviceSelect
          label={t('settings.headphones')}
          placeholder={t('settings.selectMonitor')}
          value={config.monitorDevice}
          groups={[{ devices: monitors }]}
          onOpen={refresh}
          onChange={(id) => actions.setMonitoringDevice(id)}
        />
        <VolumeSlider
          label={t('settings.yourVoice')}
          value={config.monitorVolume}
          onChange={(monitorVolume) => actions.setVolumes({ monitorVolume })}
        />
        {soundboard && (
          <VolumeSlider
            label={t('nav.sounds')}
            value={soundboard.monitorVolume}
            onChange={(monitorVolume) => soundboard.setVolumes({ monitorVolume })}
          />
        )}
      </Section>

      {video && (
        <SetupVideoDialog
          source="settings"
          analytics={services.analytics}
          platform={platform}
          onClose={() => setVideo(false)}
        />
      )}
    </>
  );
}
