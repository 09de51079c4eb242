// The Integrations tab: the local control API that the Stream Deck plug-in and other programs
// on this computer use, its address and its key.
import { useEffect, useRef, useState } from 'react';
import { ConfirmDialog } from '../../../components/modal/ConfirmDialog';
import { API_DOCS_URL, STREAM_DECK_PLUGIN_URL } from '../../../config/site';
import { shellActionFailed } from '../../../lib/dropped-failures';
import { useTranslation } from '../../../lib/locale/provider';
import { Row, Section, SwitchRow } from './controls';
import type { SettingsCopy, SettingsServices } from '../services';

export const COPIED_MS = 2_000;
const BULLETS = '•'.repeat(12);

// The key as shown while hidden: its first 4 characters, 12 bullets and its last 4; a key too
// short to keep anything back shows bullets only.
export function maskApiKey(key: string): string {
  return key.length > 8 ? `${key.slice(0, 4)}${BULLETS}${key.slice(-4)}` : BULLETS;
}

type Copied = 'endpoint' | 'key' | null;

function CopyButton({ label, copied, onCopy }: { label: string; copied: boolean; onCopy(): void }) {
  const t = useTranslation();
  return (
    <button
      type="button"
      className="settings-icon-button"
      aria-label={copied ? t('common.copied') : label}
      title={label}
      onClick={onCopy}
    >
      <span aria-hidden="true">{copied ? '✓' : '⧉'}</span>
    </button>
  );
}

// A row that opens a page in the default browser.
function LinkRow({ services, url, label }: { services: SettingsServices; url: string; label: string }) {
  return (
    <button
      type="button"
      className="settings-row settings-link-row"
      onClick={() => void services.bridge.openExternalUrl({ url }).catch(shellActionFailed)}
    >
      <span className="settings-row-label">{label}</span>
      <span className="settings-link-arrow" aria-hidden="true">
        ↗
      </span>
    </button>
  );
}

export function IntegrationsTab({ services, copy }: { services: SettingsServices; copy: SettingsCopy }) {
  const t = useTranslation();
  const { settings } = copy;
  const [shown, setShown] = useState(false);
  const [copied, setCopied] = useState<Copied>(null);
  const [confirming, setConfirming] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const { bridge } = services;
  const [apiStatus, setApiStatus] = useState(() => bridge.getLocalApiStatus());
  useEffect(() => {
    setApiStatus(bridge.getLocalApiStatus());
    return bridge.subscribeLocalApiStatus(setApiStatus);
  }, [bridge]);
  const apiFailure = apiStatus && !apiStatus.running ? apiStatus.error : null;

  const endpoint = `http://127.0.0.1:${settings.apiPort}`;
  const copyText = async (what: Exclude<Copied, null>, text: string) => {
    try {
      await services.clipboard?.writeText(text);
    } catch {
      return;
    }
    clearTimeout(timer.current);
    setCopied(what);
    timer.current = setTimeout(() => setCopied(null), COPIED_MS);
  };
  const regenerate = () => {
    setConfirming(false);
    setShown(false);
    void copy.update({ apiKey: crypto.randomUUID() });
  };

  return (
    <>
      <Section title={t('settings.streamDeck')}>
        <SwitchRow
          label={t('settings.streamDeck')}
          hint={t('settings.streamDeckHint')}
          checked={settings.apiEnabled}
          onChange={(on) => copy.setSwitch('apiEnabled', on)}
        />
        <LinkRow services={services} url={STREAM_DECK_PLUGIN_URL} label={t('settings.streamDeckPlugin')} />
      </Section>
      {settings.apiEnabled && (
        <Section title={t('settings.developerApi')}>
          {apiFailure && (
            <p className="settings-error" role="alert">
              {t('settings.apiNotRunning', { message: apiFailure })}
            </p>
          )}
          <Row label={t('settings.endpoint')}>
            <div className="settings-value">
              <code dir="ltr" className="settings-code">
                {endpoint}
              </code>
              <CopyButton
                label={t('settings.copyEndpoint')}
                copied={copied === 'endpoint'}
                onCopy={() => void copyText('endpoint', endpoint)}
              />
            </div>
          </Row>
          <Row label={t('settings.apiKey')}>
            <div className="settings-value">
              <code dir="ltr" className="settings-code" data-testid="api-key">
                {shown ? settings.apiKey : maskApiKey(settings.apiKey)}
              </code>
              <button
                type="button"
                className="settings-icon-button"
                aria-label={t(shown ? 'settings.hideApiKey' : 'settings.showApiKey')}
                title={t(shown ? 'settings.hideApiKey' : 'settings.showApiKey')}
                aria-pressed={shown}
                onClick={() => setShown(!shown)}
              >
                <span aria-hidden="true">{shown ? '◡' : '◉'}</span>
              </button>
              <CopyButton
                label={t('settings.copyApiKey')}
                copied={copied === 'key'}
                onCopy={() => void copyText('key', settings.apiKey)}
              />
            </div>
          </Row>
          <Row label={t('settings.regenerateApiKey')}>
            <button type="button" className="settings-button" onClick={() => setConfirming(true)}>
              {t('common.regenerate')}
            </button>
          </Row>
          <LinkRow services={services} url={API_DOCS_URL} label={t('settings.apiDocs')} />
        </Section>
      )}
      {confirming && (
        <ConfirmDialog
          title={t('settings.regenerateTitle')}
          body={t('settings.regenerateBody')}
          confirm={t('common.regenerate')}
          danger
          onConfirm={regenerate}
          onCancel={() => setConfirming(false)}
        />
      )}
    </>
  );
}
