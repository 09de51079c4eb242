// The virtual microphone on the Audio tab: its state, and installing, updating and removing it
// through the setup flow.
import { useEffect, useRef, useState } from 'react';
import { forDesktop } from '../../../lib/locale/desktop-texts';
import { useTranslation } from '../../../lib/locale/provider';
import type { Platform } from '../../../lib/platform/platform';
import { errorText } from '../../../lib/reporting/failure-reporter';
import { hasOutput } from '../../../services/devices/inventory';
import { isVirtualOutput } from '../../../services/devices/own-devices';
import {
  fetchVirtualMicStatus,
  isSetupCancelled,
  runVirtualMicSetup,
  type SetupAction,
  type SetupDeps,
  type VirtualMicStatus,
} from '../../../services/virtual-mic/setup';
import { Spinner } from './controls';
import type { SettingsServices } from '../services';

export interface VirtualMic {
  status: VirtualMicStatus | null;
  busy: SetupAction | null;
  error: string | null;
  run(action: SetupAction): Promise<void>;
}

// The status (read on mount) and the setup flow, for the card and the uninstall row.
export function useVirtualMic(services: SettingsServices): VirtualMic {
  const [status, setStatus] = useState<VirtualMicStatus | null>(null);
  const [busy, setBusy] = useState<SetupAction | null>(null);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  const deps: SetupDeps = {
    bridge: services.bridge,
    analytics: services.analytics,
    reporter: services.reporter,
    platform: services.platform,
  };
  const depsRef = useRef(deps);
  depsRef.current = deps;

  useEffect(() => {
    mounted.current = true;
    fetchVirtualMicStatus(depsRef.current).then(
      (answer) => mounted.current && setStatus(answer),
      () => undefined,
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  async function run(action: SetupAction): Promise<void> {
    if (busy) return;
    setError(null);
    setBusy(action);
    let last: VirtualMicStatus | null = null;
    const seen = (answer: VirtualMicStatus) => {
      last = answer;
      if (mounted.current) setStatus(answer);
    };
    try {
      await runVirtualMicSetup(action, 'settings', seen, depsRef.current);
    } catch (caught) {
      if (!isSetupCancelled(caught) && mounted.current) setError(errorText(caught));
    } finally {
      if (mounted.current) setBusy(null);
    }
    const ended = last as VirtualMicStatus | null;
    if (ended?.restartRequired) return;
    const controller = services.controller.getState();
    const devices = await controller.refreshDevices({ silent: true });
    if (action !== 'install' || !ended?.installed) return;
    const output = devices.find((device) => hasOutput(device) && isVirtualOutput(device.name, ended));
    if (output) controller.updateConfig('outputDevice', output.id);
  }

  return { status, busy, error, run };
}

export function VirtualMicCard({ mic, platform }: { mic: VirtualMic; platform: Platform }) {
  const t = useTranslation();
  const { status, busy, error } = mic;
  const name = status?.micLabel;

  const action = (label: string) => (
    <button
      type="button"
      className="settings-button settings-button-primary"
      aria-disabled={busy !== null}
      onClick={() => busy === null && void mic.run('install')}
    >
      {busy === 'install' && <Spinner />}
      {label}
    </button>
  );

  let card = null;
  if (status?.restartRequired) {
    card = (
      <div className="settings-mic-card settings-mic-card-notice">
        <div className="settings-row-text">
          <strong>{t('virtualMic.restartTitle')}</strong>
          <span className="settings-muted">{t(forDesktop('virtualMic.restartBody', platform))}</span>
        </div>
      </div>
    );
  } else if (status?.installed && status.updateAvailable) {
    card = (
      <div className="settings-mic-card">
        <div className="settings-row-text">
          <strong>{t('settings.virtualUpdateAvailable')}</strong>
          <span className="settings-muted">{t('settings.virtualUpdateBody')}</span>
        </div>
        {action(t('common.update'))}
      </div>
    );
  } else if (status?.installed) {
    card = (
      <div className="settings-mic-card settings-mic-card-ready">
        <span className="settings-check" aria-hidden="true">
          ✓
        </span>
        <div className="settings-row-text">
          <strong>{name ? t('settings.virtualReady', { mic: name }) : t('settings.virtualReadyUnnamed')}</strong>
          <span className="settings-muted">
            {name ? t('settings.virtualReadyBody', { mic: name }) : t('settings.virtualReadyBodyUnnamed')}
          </span>
        </div>
      </div>
    );
  } else if (status) {
    card = (
      <div className="settings-mic-card">
        <div className="settings-row-text">
          <strong>{t('settings.virtualUseApps')}</strong>
          <span className="settings-muted">{t('settings.virtualInstallBody')}</span>
        </div>
        {action(t('common.install'))}
      </div>
    );
  }

  return (
    <div className="settings-mic" aria-live="polite">
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
      {card}
    </div>
  );
}
