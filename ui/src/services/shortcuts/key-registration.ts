// Registering an owner's key: one accelerator per owner, on the backend that serves the page. A
// key another owner holds answers "in_use", one the backend refuses "taken"; none throws. A null
// accelerator releases the owner's key.
import type { ShortcutProblem, ShortcutRegistry } from '../../lib/bridge/bridge';
import { sameAccelerator } from './accelerator';
import { setListenerKey, type ShortcutHandler } from './key-backends';
import type { Suspension } from './key-suspension';
import type { Entry, KeyBackend, RegistryCore } from './registry-core';

export function createRegistration(
  { entries, system, getState, inTurn }: RegistryCore,
  suspension: Pick<Suspension, 'active' | 'takeKeysAway'>,
  detect: () => Promise<KeyBackend>,
): Pick<ShortcutRegistry, 'register'> {
  // Takes the owner's key away from whichever backend holds it.
  async function release(owner: string): Promise<void> {
    const entry = entries.get(owner);
    entries.delete(owner);
    if (getState().backend === 'listener') await setListenerKey(owner, null);
    else if (entry) await system.set(entry.accelerator, null, null);
  }

  function register(
    owner: string,
    accelerator: string | null,
    handler: ShortcutHandler,
  ): Promise<ShortcutProblem | undefined> {
    const wanted = accelerator?.trim() || null;
    return inTurn(async () => {
      const problem = await registerNow(owner, wanted, handler);
      // A key registered while suspended is checked with its backend, then taken away again.
      await suspension.takeKeysAway();
      return problem;
    });
  }

  async function registerNow(
    owner: string,
    wanted: string | null,
    handler: ShortcutHandler,
  ): Promise<ShortcutProblem | undefined> {
    const backend = await detect();
    const current = entries.get(owner);
    if (current && current.accelerator === wanted) {
      current.handler = handler;
      return undefined;
    }
    const held =
      wanted !== null &&
      [...entries].some(([other, entry]) => other !== owner && sameAccelerator(entry.accelerator, wanted));
    if (wanted === null || held) {
      await release(owner);
      return held ? 'in_use' : undefined;
    }
    const entry: Entry = { accelerator: wanted, handler };
    if (backend === 'listener') {
      if (await setListenerKey(owner, wanted)) {
        entries.set(owner, entry);
        return undefined;
      }
      await release(owner);
      return 'taken';
    }
    // The shell's handler follows the owner's entry: a later change of the entry silences it.
    entries.set(owner, entry);
    const registered = await system.set(current?.accelerator, wanted, (pressed) => {
      if (!suspension.active() && entries.get(owner) === entry) entry.handler(pressed);
    });
    if (registered) return undefined;
    entries.delete(owner);
    return 'taken';
  }

  return { register };
}
