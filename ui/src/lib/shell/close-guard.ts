// Input that closing the window would lose. While a screen holds some, the shell asks the page
// before the window closes (`close-requested`): the screen shows its own question (`ask`) and
// reports the user's choice through the function the hook returns; the window closes as it would
// have ("close") or stays ("keep"). A request that finds nothing unsaved lets the window close at
// once, and a question still open when the screen goes leaves the window as it is.
import { useCallback, useEffect, useRef } from 'react';
import { CLOSE_REQUESTED_EVENT, desktop } from './desktop';
import { listen, type Unlisten } from './transport';

export type CloseChoice = 'close' | 'keep';

const ignore = () => undefined;

export function useCloseGuard(unsaved: boolean, ask: () => void): (choice: CloseChoice) => void {
  const unsavedNow = useRef(unsaved);
  unsavedNow.current = unsaved;
  const askNow = useRef(ask);
  askNow.current = ask;
  // Whether the shell holds a close for the answer, and what it was last told.
  const asked = useRef(false);
  const guarded = useRef(false);

  const answer = useCallback((choice: CloseChoice) => {
    if (!asked.current) return;
    asked.current = false;
    desktop.answerClose(choice).catch(ignore);
  }, []);

  useEffect(() => {
    let stop: Unlisten | undefined;
    let ended = false;
    listen(CLOSE_REQUESTED_EVENT, () => {
      if (!unsavedNow.current) {
        desktop.answerClose('close').catch(ignore);
        return;
      }
      asked.current = true;
      desktop.answerClose('asking').catch(ignore);
      askNow.current();
    }).then((unlisten) => (ended ? unlisten() : (stop = unlisten)), ignore);
    return () => {
      ended = true;
      stop?.();
      answer('keep');
      if (guarded.current) desktop.setCloseGuard(false).catch(ignore);
      guarded.current = false;
    };
  }, [answer]);

  useEffect(() => {
    if (guarded.current === unsaved) return;
    guarded.current = unsaved;
    desktop.setCloseGuard(unsaved).catch(ignore);
  }, [unsaved]);

  return answer;
}
