// The General tab: the voice changer's start and sounds, mature sounds, the language, launch
// at login, the menu bar (tray) item and the update check.
import { useState } from 'react';
import { APP_VERSION } from '../../../config/app';
import { forDesktop } from '../../../lib/locale/desktop-texts';
import { useTranslation } from '../../../lib/locale/provider';
import { LanguageMenu } from './LanguageMenu';
import { Row, Section, Spinner, SwitchRow } from './controls';
import type { SettingsCopy, SettingsServices } from '../services';

export function GeneralTab({ services, copy }: { services: SettingsServices; copy: SettingsCopy }) {
  const t = useTranslation();
  const { settings, setSwitch } = copy;
  const { soundboard, platform, bridge } = services;
  const [checking, setChecking] = useState(false);

  const checkForUpdates = async () => {
    setChecking(true);
    try {
      await bridge.checkForUpdates();
    } catch {
      // The update glue reports and shows its own failures.
    } finally {
      setChecking(false);
    }
  };

  return (
    <>
      <Section title={t('settings.groupVoiceChanger')}>
        <SwitchRow
          label={t('settings.autoStart')}
          checked={settings.autoStartVoiceChanger}
          onChange={(on) => setSwitch('autoStartVoiceChanger', on)}
        />
        <SwitchRow
          label={t('settings.soundEffects')}
          checked={settings.soundEffects}
          onChange={(on) => setSwitch('soundEffects', on)}
        />
      </Section>
      {soundboard && (
        <Section title={t('nav.sounds')}>
          <SwitchRow
            label={t('settings.showMatureSounds')}
            hint={t('settings.showMatureSoundsHint')}
            checked={soundboard.showMature}
            onChange={(on) => {
              copy.settingChanged('showMatureSounds', on);
              soundboard.setShowMature(on);
            }}
          />
        </Section>
      )}
      <Section title={t('settings.groupApp')}>
        <Row label={t('settings.language')} hint={t('settings.languageHint')}>
          <LanguageMenu label={t('settings.language')} />
        </Row>
        <SwitchRow
          label={t('settings.launchAtLogin')}
          checked={settings.launchAtLogin}
          onChange={(on) => setSwitch('launchAtLogin', on)}
        />
        <SwitchRow
          label={t(forDesktop('settings.showMenuBarItem', platform))}
          checked={settings.showMenuBarItem}
          onChange={(on) => setSwitch('showMenuBarItem', on)}
        />
        <Row label={t('settings.updates')} hint={`Quavora Live v${APP_VERSION}`}>
          <button
            type="button"
            className="settings-button"
            aria-disabled={checking}
            aria-busy={checking}
            onClick={() => !checking && void checkForUpdates()}
          >
            {checking && <Spinner />}
            {t('settings.checkUpdates')}
          </button>
        </Row>
      </Section>
    </>
  );
}
