// Pad hotkeys: every pad with a hotkey, on any board, is an owner "soundboard:<pad id>" of the
// shortcut registry, and the stop hotkey is "soundboard:stop". The registry's answer per pad is
// kept as that pad's hotkey problem, the stop hotkey's under its owner id.
import type { StoreApi } from 'zustand/vanilla';
import type { ShortcutProblem, ShortcutRegistry } from '../../lib/bridge/bridge';
import { releaseFailed } from '../../lib/dropped-failures';
import { padsOf, type Pad } from './model';
import type { SoundboardStore } from './store';

export const OWNER_PREFIX = 'soundboard:';
export const STOP_OWNER = 'soundboard:stop';

export interface PadHotkeysOptions {
  store: StoreApi<SoundboardStore>;
  registry: Pick<ShortcutRegistry, 'register'>;
  // A pressed pad (looked up again at the press).
  press(pad: Pad): void;
  stopAll(): void;
  onProblems(problems: Readonly<Record<string, ShortcutProblem>>): void;
}

export function createPadHotkeys({ store, registry, press, stopAll, onProblems }: PadHotkeysOptions): () => void {
  const registered = new Set<string>();
  let problems: Record<string, ShortcutProblem> = {};
  let disposed = false;

  const onKeyDown = (handler: () => void) => (pressed: boolean) => {
    if (pressed && !disposed) handler();
  };

  function setProblem(padId: string, problem: ShortcutProblem | undefined): void {
    if (problems[padId] === problem) return;
    const { [padId]: _old, ...others } = problems;
    problems = problem ? { ...others, [padId]: problem } : others;
    onProblems(problems);
  }

  const answer = (owner: string, accelerator: string | null) =>
    registry
      .register(
        owner,
        accelerator,
        owner === STOP_OWNER
          ? onKeyDown(stopAll)
          : onKeyDown(() => {
              const pad = padsOf(store.getState().boards).find((entry) => OWNER_PREFIX + entry.id === owner);
              if (pad) press(pad);
            }),
      )
      .catch((): ShortcutProblem => 'taken');

  let signature = '';
  function sync(): void {
    const { boards, stopHotkey } = store.getState();
    const wanted = JSON.stringify([
      stopHotkey,
      ...padsOf(boards).flatMap((pad) => (pad.hotkey ? [[pad.id, pad.hotkey]] : [])),
    ]);
    if (wanted === signature) return;
    signature = wanted;
    const claimed = new Set<string>();
    for (const pad of padsOf(boards)) {
      if (!pad.hotkey) continue;
      const owner = OWNER_PREFIX + pad.id;
      claimed.add(owner);
      registered.add(owner);
      void answer(owner, pad.hotkey).then((problem) => setProblem(pad.id, problem));
    }
    for (const owner of [...registered]) {
      if (claimed.has(owner)) continue;
      registered.delete(owner);
      void answer(owner, null);
      setProblem(owner.slice(OWNER_PREFIX.length), undefined);
    }
    void answer(STOP_OWNER, stopHotkey).then((problem) => setProblem(STOP_OWNER, problem));
  }

  sync();
  const unsubscribe = store.subscribe((state, previous) => {
    if (state.boards !== previous.boards || state.stopHotkey !== previous.stopHotkey) sync();
  });
  return () => {
    disposed = true;
    unsubscribe();
    for (const owner of [...registered, STOP_OWNER])
      void registry.register(owner, null, () => undefined).catch(releaseFailed);
  };
}
