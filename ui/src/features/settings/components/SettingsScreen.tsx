// The settings screen (route /settings): audio routing and the virtual microphone, general
// application settings and the language, keyboard shortcuts, the local control API and the
// account. The page shell hands it the services it works with.
import { useRef, useState } from 'react';
import type { StoreApi } from 'zustand/vanilla';
import type { ElectronBridge } from '../../../lib/bridge/types';
import { useTranslation } from '../../../lib/locale/provider';
import type { TranslationKey } from '../../../lib/locale/translate';
import { currentPlatform, type Platform } from '../../../lib/platform/platform';
import { failureReporter, type FailureReporter } from '../../../lib/reporting/failure-reporter';
import type { LevelDeps } from '../../../components/level-meter/microphone-level';
import type { AccountIdentity } from '../../../services/dev-overrides/developers';
import { pageAppShortcuts, type AppShortcutsState } from '../../../services/shortcuts/app-shortcuts';
import { pageShortcutRegistry, type PageShortcutRegistry } from '../../../services/shortcuts/registry';
import type { VoiceChangerState } from '../../../services/voice-changer/controller';
import type { UsageEvents } from '../../../services/virtual-mic/setup';
import { useSettingsCopy } from '../hooks/useSettingsCopy';
import type { SettingsCopy, SettingsServices, SoundboardSettings } from '../services';
import { AccountTab } from './AccountTab';
import { AudioTab } from './AudioTab';
import { TabBar } from './controls';
import { GeneralTab } from './GeneralTab';
import { IntegrationsTab } from './IntegrationsTab';
import { ShortcutsTab } from './ShortcutsTab';
import '../settings.css';

export type SettingsTab = 'audio' | 'general' | 'shortcuts' | 'integrations' | 'account';

const TABS: readonly { id: SettingsTab; label: TranslationKey }[] = [
  { id: 'audio', label: 'settings.tabAudio' },
  { id: 'general', label: 'settings.generalTitle' },
  { id: 'shortcuts', label: 'settings.tabShortcuts' },
  { id: 'integrations', label: 'settings.tabIntegrations' },
  { id: 'account', label: 'settings.tabAccount' },
];

// The fragments that open a tab (/settings#account-plan).
const FRAGMENT_TABS: Readonly<Record<string, SettingsTab>> = { 'account-plan': 'account', audio: 'audio' };

export interface SettingsScreenProps {
  controller: StoreApi<VoiceChangerState>;
  analytics: UsageEvents;
  // The signed-in account, and whether developer presentation mode shows it.
  account: AccountIdentity | null;
  presentationMode?: boolean;
  signOut(): unknown;
  navigate(path: string): void;
  // The address fragment the screen was opened with, without "#".
  fragment?: string;
  soundboard?: SoundboardSettings;
  shortcuts?: PageShortcutRegistry;
  appShortcuts?: StoreApi<AppShortcutsState>;
  bridge?: ElectronBridge;
  reporter?: FailureReporter;
  clipboard?: Pick<Clipboard, 'writeText'> | null;
  platform?: Platform;
  levelDeps?: LevelDeps;
}

// The tab chosen last, while the page lives.
let rememberedTab: SettingsTab = 'audio';

function browserClipboard(): Pick<Clipboard, 'writeText'> | null {
  return typeof navigator === 'undefined' ? null : (navigator.clipboard ?? null);
}

export function SettingsScreen(props: SettingsScreenProps) {
  const t = useTranslation();
  const [stable] = useState<Omit<SettingsServices, 'navigate' | 'soundboard'>>(() => ({
    bridge: props.bridge ?? (window.electron as ElectronBridge),
    controller: props.controller,
    analytics: props.analytics,
    reporter: props.reporter ?? failureReporter,
    registry: props.shortcuts ?? pageShortcutRegistry(),
    appShortcuts: props.appShortcuts ?? pageAppShortcuts(),
    clipboard: props.clipboard === undefined ? browserClipboard() : props.clipboard,
    platform: props.platform ?? currentPlatform(),
    levelDeps: props.levelDeps,
  }));
  const services: SettingsServices = { ...stable, navigate: props.navigate, soundboard: props.soundboard };
  const [tab, setTab] = useState<SettingsTab>(() => {
    const chosen = (props.fragment && FRAGMENT_TABS[props.fragment]) || rememberedTab;
    rememberedTab = chosen;
    return chosen;
  });
  const panel = useRef<HTMLDivElement>(null);
  const { settings, update } = useSettingsCopy(services.bridge);

  const settingChanged = (setting: string, value: boolean) =>
    services.analytics.trackEvent('setting_changed', { setting, value: String(value) });
  const copy: SettingsCopy = {
    settings,
    update,
    settingChanged,
    setSwitch(field, value) {
      settingChanged(field, value);
      void update({ [field]: value });
    },
  };

  const select = (next: SettingsTab) => {
    rememberedTab = next;
    setTab(next);
    if (panel.current) panel.current.scrollTop = 0;
  };

  return (
    <div className="settings-screen">
      <header className="settings-title">
        <h1>{t('nav.settings')}</h1>
        <TabBar
          tabs={TABS.map(({ id, label }) => ({ id, label: t(label) }))}
          current={tab}
          onSelect={select}
          label={t('nav.settings')}
          idPrefix="settings-tab"
        />
      </header>
      <div
        ref={panel}
        id="settings-tab-panel"
        role="tabpanel"
        aria-labelledby={`settings-tab-${tab}`}
        className="settings-panel"
      >
        <div className="settings-content">
          {tab === 'audio' && <AudioTab services={services} />}
          {tab === 'general' && <GeneralTab services={services} copy={copy} />}
          {tab === 'shortcuts' && <ShortcutsTab services={services} copy={copy} />}
          {tab === 'integrations' && <IntegrationsTab services={services} copy={copy} />}
          {tab === 'account' && (
            <AccountTab
              services={services}
              account={props.account}
              presentationMode={props.presentationMode ?? false}
              signOut={props.signOut}
            />
          )}
        </div>
      </div>
    </div>
  );
}
