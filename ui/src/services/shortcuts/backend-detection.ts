// Which key backend serves the page: found once (the key listener where it is available, else the
// shell's global shortcuts), and upgraded to the listener once it becomes available, which is
// tried on every window focus while the listener's permission may still be asked for; and asking
// for that permission.
import { invoke, listen } from '../../lib/shell/transport';
import { listenerStatus, setListenerKey } from './key-backends';
import type { Suspension } from './key-suspension';
import type { KeyBackend, RegistryCore } from './registry-core';

export const INPUT_MONITORING_URL = 'x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent';
export const KEY_SHORTCUT_EVENT = 'key-shortcut';

export interface BackendDetection {
  detect(): Promise<KeyBackend>;
  upgrade(): Promise<void>;
  requestOnce(): Promise<void>;
  openPermissionSettings(): Promise<void>;
}

const ignore = () => undefined;

export function createBackendDetection(
  { entries, system, getState, setState, inTurn }: RegistryCore,
  suspension: Pick<Suspension, 'active' | 'takeKeysAway' | 'forgetTaken'>,
  focusTarget: EventTarget | null,
): BackendDetection {
  let detection: Promise<KeyBackend> | undefined;
  let requested = false;
  let listening = false;
  let focusWatched = false;

  async function listenToKeys(): Promise<void> {
    if (listening) return;
    listening = true;
    try {
      await listen(KEY_SHORTCUT_EVENT, (payload) => {
        const { owner, pressed } = (payload ?? {}) as { owner?: unknown; pressed?: unknown };
        if (suspension.active() || typeof owner !== 'string' || typeof pressed !== 'boolean') return;
        entries.get(owner)?.handler(pressed);
      });
    } catch {
      listening = false;
    }
  }

  function watchFocus(): void {
    if (focusWatched || !focusTarget) return;
    focusWatched = true;
    focusTarget.addEventListener('focus', () => void upgrade());
  }

  function detect(): Promise<KeyBackend> {
    detection ??= (async () => {
      const status = await listenerStatus();
      if (status.available) {
        await listenToKeys();
        setState({ backend: 'listener', canRequest: false, restartNeeded: false });
        return 'listener';
      }
      await system.listen();
      setState({ backend: 'system', canRequest: status.canRequest, restartNeeded: status.restartNeeded });
      if (status.canRequest) watchFocus();
      return 'system';
    })();
    return detection;
  }

  function upgrade(): Promise<void> {
    return inTurn(async () => {
      await detect();
      if (getState().backend === 'listener') return;
      const status = await listenerStatus();
      if (!status.available) {
        setState({ canRequest: status.canRequest, restartNeeded: status.restartNeeded });
        return;
      }
      await listenToKeys();
      for (const [owner, entry] of entries) {
        await system.take(entry.accelerator);
        await setListenerKey(owner, entry.accelerator);
      }
      setState({ backend: 'listener', canRequest: false, restartNeeded: false });
      suspension.forgetTaken();
      await suspension.takeKeysAway();
    });
  }

  async function requestOnce(): Promise<void> {
    await detect();
    const state = getState();
    if (state.backend !== 'system' || !state.canRequest || requested) return;
    requested = true;
    await invoke('request_key_listener_access').catch(ignore);
  }

  async function openPermissionSettings(): Promise<void> {
    requested = true;
    await invoke('request_key_listener_access').catch(ignore);
    await invoke('open_external_url', { url: INPUT_MONITORING_URL }).catch(ignore);
  }

  return { detect, upgrade, requestOnce, openPermissionSettings };
}
