// The shell's own operations (dialogs, the window, launch at login, global shortcuts, the
// process, the updater), called through the same seam as the application's commands under
// names of the form `facility.operation`. The shell grants them to the main window's page only.
//
//   dialog.open     {title, filters, directory, multiple: false}  → the chosen path, or null
//   dialog.save     {title, defaultPath, filters}                   → the chosen path, or null
//   dialog.message  {title, message, kind, buttons}                 → the index of the button
//                                                                     pressed, or null
//   window.close, window.minimize, window.toggle_maximize            (the calling window)
//   window.set_close_guard {guarded}   while guarded, closing the window emits `close-requested`
//                                      instead, and the window stays until the page answers
//   window.answer_close {answer}       "asking" (the page's question is on screen: the close
//                                      waits for it), "close" (the window closes as it would
//                                      have) or "keep"; a page that has not answered "asking"
//                                      within a few seconds, or is gone, lets the close go on
//   autostart.is_enabled → boolean; autostart.enable; autostart.disable
//   global_shortcut.register {accelerator}   the shell then emits `global-shortcut` with
//                                            {accelerator, state: "pressed" | "released"}
//   global_shortcut.unregister {accelerator}
//   global_shortcut.unregister_all
//   process.restart
//   app.version → the running version
//   updater.check    → {version} of an available update, or null
//   updater.download   downloads the update the last check found; while it runs the shell
//                      emits `updater-download` with {event: "started", contentLength (or
//                      null)}, {event: "progress", chunkLength}, {event: "finished"}
//   updater.install    installs the downloaded update without restarting
//   menu.popup {entries, anchor: {x, y, width, height}, rtl, keyboard}
//              a native menu at the anchor (the viewport's CSS pixels; a point opens toward the
//              line's end, a rectangle below it with the far edges in line, mirrored when rtl;
//              keyboard selects the first entry) → the chosen entry's id, or null when it closed
//              without a choice; opening another one, menu.close, hiding the window or leaving
//              the page closes it
//   menu.close         closes the page's open menu
import { invoke, listen } from './transport';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface AvailableUpdate {
  version: string;
}

export type DownloadEvent =
  | { event: 'started'; contentLength: number | null }
  | { event: 'progress'; chunkLength: number }
  | { event: 'finished' };

export type MenuItem = { id: string; text: string; enabled?: boolean; checked?: boolean } | { separator: true };

export interface MenuRequest {
  entries: MenuItem[];
  anchor: { x: number; y: number; width: number; height: number };
  rtl: boolean;
  keyboard: boolean;
}

export type CloseAnswer = 'asking' | 'close' | 'keep';

export const UPDATE_DOWNLOAD_EVENT = 'updater-download';
export const CLOSE_REQUESTED_EVENT = 'close-requested';
export const GLOBAL_SHORTCUT_EVENT = 'global-shortcut';

export interface GlobalShortcutEvent {
  accelerator: string;
  state: 'pressed' | 'released';
}

export const desktop = {
  openDialog: (options: { title?: string; filters?: DialogFilter[]; directory: boolean }) =>
    invoke<string | null>('dialog.open', { ...options, multiple: false }),
  saveDialog: (options: { title: string; defaultPath: string; filters: DialogFilter[] }) =>
    invoke<string | null>('dialog.save', options),
  messageDialog: (options: { title: string; message: string; kind: 'info' | 'warning'; buttons: string[] }) =>
    invoke<number | null>('dialog.message', options),

  closeWindow: () => invoke<void>('window.close'),
  minimizeWindow: () => invoke<void>('window.minimize'),
  toggleMaximizeWindow: () => invoke<void>('window.toggle_maximize'),
  setCloseGuard: (guarded: boolean) => invoke<void>('window.set_close_guard', { guarded }),
  answerClose: (answer: CloseAnswer) => invoke<void>('window.answer_close', { answer }),

  autostartEnabled: () => invoke<boolean>('autostart.is_enabled'),
  enableAutostart: () => invoke<void>('autostart.enable'),
  disableAutostart: () => invoke<void>('autostart.disable'),

  registerShortcut: (accelerator: string) => invoke<void>('global_shortcut.register', { accelerator }),
  unregisterShortcut: (accelerator: string) => invoke<void>('global_shortcut.unregister', { accelerator }),
  unregisterAllShortcuts: () => invoke<void>('global_shortcut.unregister_all'),
  restart: () => invoke<void>('process.restart'),
  appVersion: () => invoke<string>('app.version'),

  popupMenu: (request: MenuRequest) => invoke<string | null>('menu.popup', { ...request }),
  closeMenu: () => invoke<void>('menu.close'),

  checkForUpdate: () => invoke<AvailableUpdate | null>('updater.check'),
  async downloadUpdate(onEvent: (event: DownloadEvent) => void): Promise<void> {
    const stop = await listen(UPDATE_DOWNLOAD_EVENT, (payload) => onEvent(payload as DownloadEvent));
    try {
      await invoke('updater.download');
    } finally {
      stop();
    }
  },
  installUpdate: () => invoke<void>('updater.install'),
};

export type Desktop = typeof desktop;
