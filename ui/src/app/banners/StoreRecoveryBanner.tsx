// The notice that a stored value did not read and went back to its defaults: once per recovery the
// backend tells, naming the settings that were reset and where the old file is kept.
import { useEffect, useState } from 'react';
import type { StoreRecovery } from '../../lib/bridge/types';
import { forDesktop } from '../../lib/locale/desktop-texts';
import { formatList } from '../../lib/locale/numbers';
import { useLocale, useTranslation } from '../../lib/locale/provider';
import type { TranslationKey } from '../../lib/locale/translate';
import { CloseIcon, WarningIcon } from '../icons';
import { useShellDeps } from '../shell-deps';

const SETTINGS_KEY = 'appSettings';
const VOICE_CONFIG_KEY = 'quavora-voice-config-v1';

// Each stored setting by the label the settings screen gives it.
const SETTING_LABELS: Readonly<Record<string, TranslationKey>> = {
  launchAtLogin: 'settings.launchAtLogin',
  showMenuBarItem: 'settings.showMenuBarItem',
  autoStartVoiceChanger: 'settings.autoStart',
  soundEffects: 'settings.soundEffects',
  globalShortcutEnabled: 'settings.shortcut',
  globalShortcutKey: 'settings.shortcut',
  onboardingCompleted: 'storage.recoveredOnboarding',
  autoPitchEnabled: 'storage.recoveredAutoPitch',
  apiEnabled: 'settings.streamDeck',
  apiPort: 'settings.endpoint',
  apiKey: 'settings.apiKey',
};

function RecoveryText({ recovery }: { recovery: StoreRecovery }) {
  const t = useTranslation();
  const locale = useLocale();
  const { platform } = useShellDeps();
  // Isolated, so that a path keeps its own direction inside a right-to-left sentence.
  const file = `\u2068${recovery.keptAs}\u2069`;
  if (recovery.key === SETTINGS_KEY && recovery.reset.length > 0) {
    const labels = [...new Set(recovery.reset.map((member) => SETTING_LABELS[member]))]
      .filter((key): key is TranslationKey => key !== undefined)
      .map((key) => t(forDesktop(key, platform)));
    return (
      <>
        {t('storage.settingsRecovered', { settings: formatList(locale, labels), file })}
        {recovery.reset.includes('apiKey') && ` ${t('storage.apiKeyRecovered')}`}
      </>
    );
  }
  if (recovery.key === VOICE_CONFIG_KEY) return <>{t('storage.voiceSettingsRecovered', { file })}</>;
  return <>{t('storage.dataRecovered', { file })}</>;
}

export function StoreRecoveryBanner() {
  const t = useTranslation();
  const { bridge } = useShellDeps();
  const [recoveries, setRecoveries] = useState(() => bridge.getStoreRecoveries());
  const [closed, setClosed] = useState(0);

  useEffect(() => bridge.subscribeStoreRecoveries(setRecoveries), [bridge]);

  const shown = recoveries.slice(closed);
  if (shown.length === 0) return null;
  return (
    <div className="notice notice-error" role="alert">
      <span className="notice-icon">
        <WarningIcon />
      </span>
      <div className="notice-text notice-body">
        {shown.map((recovery, index) => (
          <p key={`${recovery.keptAs}-${index}`} className="notice-kept-file">
            <RecoveryText recovery={recovery} />
          </p>
        ))}
      </div>
      <button
        type="button"
        className="shell-icon-button"
        aria-label={t('common.close')}
        onClick={() => setClosed(recoveries.length)}
      >
        <CloseIcon size={16} />
      </button>
    </div>
  );
}
