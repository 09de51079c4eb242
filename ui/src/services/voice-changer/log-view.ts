// The log view's side of the controller: entries into the buffer and, when they are the pages'
// own, into the log file; copying the shown lines, with the "copied" or "failed" state for a while.
import type { ElectronBridge, LogEntry } from '../../lib/bridge/types';
import { formatLogLine, LogBuffer } from './log-buffer';
import type { ControllerCore } from './state';

export const CLIPBOARD_UNAVAILABLE = 'Clipboard is unavailable.';
export const COPY_FAILED = 'Failed to copy logs.';
export const COPIED_MS = 1500;
export const COPY_FAILED_MS = 2500;

export interface LogView {
  add(entries: LogEntry[], options: { persist: boolean; atEnd?: boolean }): void;
  append(level: string, message: string, source?: string): void;
  copy(): Promise<void>;
  clear(): void;
  dispose(): void;
}

export interface LogViewOptions {
  core: ControllerCore;
  bridge: Pick<ElectronBridge, 'appendPersistentLogs'>;
  clipboard: Pick<Clipboard, 'writeText'> | null;
  formatCount?: ((count: number) => string) | undefined;
}

export function createLogView({ core, bridge, clipboard, formatCount }: LogViewOptions): LogView {
  const buffer = new LogBuffer(formatCount);
  let copyTimer: ReturnType<typeof setTimeout> | undefined;

  function add(entries: LogEntry[], options: { persist: boolean; atEnd?: boolean }): void {
    buffer.add(entries, options.atEnd);
    core.update({ logs: buffer.entries });
    // The entries stay in the view's buffer; a log file that cannot be written loses only its copy.
    if (options.persist) bridge.appendPersistentLogs(entries).catch(() => undefined);
  }

  function append(level: string, message: string, source = 'electron'): void {
    add([{ timestamp: core.now(), level, source, message }], { persist: true });
  }

  const showCopyState = (copyLogsState: 'copied' | 'error', ms: number) => {
    core.update({ copyLogsState });
    copyTimer = setTimeout(() => core.update({ copyLogsState: 'idle' }), ms);
  };

  return {
    add,
    append,
    async copy() {
      const text = core.state().logs.map(formatLogLine).join('\n');
      if (text === '') return;
      clearTimeout(copyTimer);
      try {
        if (!clipboard) throw new Error(CLIPBOARD_UNAVAILABLE);
        await clipboard.writeText(text);
        showCopyState('copied', COPIED_MS);
      } catch (error) {
        showCopyState('error', COPY_FAILED_MS);
        append('error', error instanceof Error && error.message ? error.message : COPY_FAILED);
      }
    },
    clear() {
      buffer.clear();
      core.update({ logs: buffer.entries });
    },
    dispose: () => clearTimeout(copyTimer),
  };
}
