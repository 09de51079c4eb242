// The Shortcuts tab: the voice changer, Clean Mic, hearing yourself and the sounds under
// "System"; the shortcuts given to sounds under "My shortcuts".
import { useEffect, useState, useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import { cutName } from '../../../components/name-cut/name-cut';
import { ShortcutField } from '../../../components/shortcut-field/ShortcutField';
import type { ShortcutProblem } from '../../../lib/bridge/bridge';
import { SHORTCUT_OWNER } from '../../../lib/bridge/bridge';
import { shellActionFailed } from '../../../lib/dropped-failures';
import { useTranslation } from '../../../lib/locale/provider';
import type { TranslationKey } from '../../../lib/locale/translate';
import { desktop } from '../../../lib/shell/desktop';
import { sameAccelerator, withCommandOrControl } from '../../../services/shortcuts/accelerator';
import type { AppAction } from '../../../services/shortcuts/app-shortcuts';
import { boardTitle } from '../../../services/soundboard/model';
import { Section, TabBar } from './controls';
import type { SettingsCopy, SettingsServices } from '../services';

type SubTab = 'system' | 'mine';

const GROUPS: readonly { title: TranslationKey; actions: readonly [AppAction, TranslationKey][] }[] = [
  { title: 'effects.cleanMic', actions: [['cleanMic', 'settings.shortcutToggle']] },
  {
    title: 'settings.monitor',
    actions: [
      ['monitorOn', 'settings.shortcutTurnOn'],
      ['monitorOff', 'settings.shortcutTurnOff'],
      ['monitorToggle', 'settings.shortcutToggle'],
    ],
  },
];

// On macOS, until the key listener may run: why shortcut keys should reach other apps, and the
// way to allow it.
function ListenerPermission({ services }: { services: SettingsServices }) {
  const t = useTranslation();
  const { registry } = services;
  const state = useSyncExternalStore(registry.subscribe, registry.getState);
  if (services.platform !== 'mac' || state.backend !== 'system' || !(state.canRequest || state.restartNeeded))
    return null;
  return (
    <section className="settings-notice" aria-labelledby="settings-keys-title">
      <h2 id="settings-keys-title">{t('settings.keysOtherAppsTitle')}</h2>
      <p className="settings-muted">
        {t(state.restartNeeded ? 'settings.keysOtherAppsRestart' : 'settings.keysOtherAppsBody')}
      </p>
      {state.restartNeeded ? (
        <button
          type="button"
          className="settings-button"
          onClick={() => void desktop.restart().catch(shellActionFailed)}
        >
          {t('settings.restartApp')}
        </button>
      ) : (
        <button type="button" className="settings-button" onClick={() => void registry.openPermissionSettings()}>
          {t('settings.keysOtherAppsOpen')}
        </button>
      )}
    </section>
  );
}

function SystemShortcuts({ services, copy }: { services: SettingsServices; copy: SettingsCopy }) {
  const t = useTranslation();
  const { registry, appShortcuts, soundboard, platform } = services;
  const keys = useStore(appShortcuts, (state) => state.keys);
  const problems = useStore(appShortcuts, (state) => state.problems);
  const [toggleProblem, setToggleProblem] = useState<ShortcutProblem | null>(null);
  const { settings } = copy;
  const setKey = (action: AppAction) => (accelerator: string | null) =>
    appShortcuts.getState().setKey(action, accelerator);

  const field = (action: AppAction, label: TranslationKey) => (
    <ShortcutField
      key={action}
      label={t(label)}
      value={keys[action] ?? null}
      problem={problems[action] ?? null}
      onChange={setKey(action)}
      registry={registry}
      platform={platform}
    />
  );

  // The settings' global shortcut: a key another owner holds is refused before it is written.
  const setToggle = (accelerator: string | null) => {
    if (
      accelerator &&
      registry
        .owners()
        .some(
          ({ owner, accelerator: held }) => owner !== SHORTCUT_OWNER && sameAccelerator(held, accelerator, platform),
        )
    ) {
      setToggleProblem('in_use');
      return;
    }
    setToggleProblem(null);
    copy.settingChanged('globalShortcutEnabled', accelerator !== null);
    void copy.update(
      accelerator
        ? { globalShortcutEnabled: true, globalShortcutKey: withCommandOrControl(accelerator, platform) }
        : { globalShortcutEnabled: false },
    );
  };

  return (
    <>
      <Section title={t('settings.groupVoiceChanger')}>
        {field('voiceOn', 'settings.shortcutTurnOn')}
        {field('voiceOff', 'settings.shortcutTurnOff')}
        <ShortcutField
          label={t('settings.shortcutToggle')}
          value={settings.globalShortcutEnabled ? settings.globalShortcutKey : null}
          problem={toggleProblem}
          onChange={setToggle}
          registry={registry}
          platform={platform}
        />
      </Section>
      {GROUPS.map((group) => (
        <Section key={group.title} title={t(group.title)}>
          {group.actions.map(([action, label]) => field(action, label))}
        </Section>
      ))}
      {soundboard && (
        <Section title={t('nav.sounds')}>
          <ShortcutField
            label={t('soundboard.stopAllHotkey')}
            value={soundboard.stopHotkey}
            problem={soundboard.stopProblem ?? null}
            onChange={soundboard.setStopHotkey}
            registry={registry}
            platform={platform}
          />
        </Section>
      )}
    </>
  );
}

function MyShortcuts({ services }: { services: SettingsServices }) {
  const t = useTranslation();
  const { soundboard, registry, platform } = services;
  const boards = (soundboard?.boards ?? [])
    .map((board) => ({ ...board, pads: board.pads.filter((pad) => pad.hotkey) }))
    .filter((board) => board.pads.length > 0);

  if (!soundboard || boards.length === 0) {
    return (
      <div className="settings-empty">
        <p className="settings-muted">{t('settings.myShortcutsEmpty')}</p>
        <button type="button" className="settings-button" onClick={() => services.navigate('/sounds')}>
          {t('settings.myShortcutsOpenSounds')}
        </button>
      </div>
    );
  }
  return (
    <>
      {boards.map((board) => (
        <Section key={board.id} title={cutName(boardTitle(board, t))}>
          {board.pads.map((pad) => (
            <ShortcutField
              key={pad.id}
              label={pad.name}
              value={pad.hotkey}
              problem={pad.problem ?? null}
              onChange={(accelerator) => soundboard.setPadHotkey(pad.id, accelerator)}
              registry={registry}
              platform={platform}
            />
          ))}
        </Section>
      ))}
    </>
  );
}

export function ShortcutsTab({ services, copy }: { services: SettingsServices; copy: SettingsCopy }) {
  const t = useTranslation();
  const [tab, setTab] = useState<SubTab>('system');

  useEffect(() => {
    void services.registry.detect();
  }, [services.registry]);

  return (
    <>
      <ListenerPermission services={services} />
      <TabBar<SubTab>
        tabs={[
          { id: 'system', label: t('settings.shortcutsSystem') },
          { id: 'mine', label: t('settings.shortcutsMine') },
        ]}
        current={tab}
        onSelect={setTab}
        label={t('settings.tabShortcuts')}
        idPrefix="settings-shortcuts"
        compact
      />
      <div
        id="settings-shortcuts-panel"
        role="tabpanel"
        aria-labelledby={`settings-shortcuts-${tab}`}
        className="settings-subpanel"
      >
        {tab === 'system' ? <SystemShortcuts services={services} copy={copy} /> : <MyShortcuts services={services} />}
      </div>
    </>
  );
}
