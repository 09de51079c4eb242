// The controller's log, newest first; a long log shows its newest and oldest entries.
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import type { LogEntry } from '../../../lib/bridge/types';
import { useTranslation } from '../../../lib/locale/provider';
import type { VoiceChangerState } from '../../../services/voice-changer/controller';
import { timeOfDay } from '../../../services/voice-changer/log-buffer';

export const SHOWN_NEWEST = 500;
export const SHOWN_OLDEST = 50;

function Line({ entry }: { entry: LogEntry }) {
  const level = entry.level.toLowerCase();
  return (
    <li className="dev-log-line">
      <span className="dev-log-time">[{timeOfDay(entry.timestamp)}]</span>{' '}
      <span className={`dev-log-level dev-log-level-${level === 'error' || level === 'warning' ? level : 'info'}`}>
        {entry.level.toUpperCase()}
      </span>{' '}
      <span className="dev-log-source">({entry.source})</span> {entry.message}
    </li>
  );
}

export function EventLog({ controller }: { controller: StoreApi<VoiceChangerState> }) {
  const t = useTranslation();
  const logs = useStore(controller, (state) => state.logs);
  const copyState = useStore(controller, (state) => state.copyLogsState);
  const { copyLogs, clearLogs } = controller.getState();
  const omitted = logs.length - SHOWN_NEWEST - SHOWN_OLDEST;
  const copyLabel =
    copyState === 'copied' ? t('common.copied') : copyState === 'error' ? t('dev.copyFailed') : t('dev.copyLogs');

  return (
    <section className="dev-card" aria-labelledby="dev-log-title">
      <header className="dev-card-header">
        <h2 id="dev-log-title">Event log</h2>
        <div className="dev-actions">
          <button type="button" className="dev-button" disabled={logs.length === 0} onClick={() => void copyLogs()}>
            {copyLabel}
          </button>
          <button
            type="button"
            className="dev-button"
            aria-disabled={logs.length === 0}
            onClick={() => logs.length > 0 && clearLogs()}
          >
            {t('dev.clear')}
          </button>
        </div>
      </header>
      {logs.length === 0 ? (
        <p className="dev-empty">{t('dev.noLogs')}</p>
      ) : (
        <ol className="dev-log" aria-label="Event log">
          {(omitted > 0 ? logs.slice(0, SHOWN_NEWEST) : logs).map((entry, index) => (
            <Line key={index} entry={entry} />
          ))}
          {omitted > 0 && (
            <li className="dev-log-omitted" role="note">
              {t('dev.logsOmitted', { count: omitted })}{' '}
              {t('dev.logsShown', { newest: SHOWN_NEWEST, oldest: SHOWN_OLDEST })}
            </li>
          )}
          {omitted > 0 &&
            logs.slice(-SHOWN_OLDEST).map((entry, index) => <Line key={`oldest-${index}`} entry={entry} />)}
        </ol>
      )}
    </section>
  );
}
