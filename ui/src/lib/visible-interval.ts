// A timer for what the page shows: `tick` every `ms` while the page is visible, none while it is
// hidden (the window closed to the tray), and one at once when it is shown again. Answers the
// stop.
export function everyWhileVisible(tick: () => void, ms: number): () => void {
  let timer: ReturnType<typeof setInterval> | undefined;
  const hidden = () => document.visibilityState === 'hidden';
  const stop = () => {
    clearInterval(timer);
    timer = undefined;
  };
  const follow = () => {
    if (hidden()) return stop();
    if (timer !== undefined) return;
    tick();
    timer = setInterval(tick, ms);
  };
  if (!hidden()) timer = setInterval(tick, ms);
  document.addEventListener('visibilitychange', follow);
  return () => {
    document.removeEventListener('visibilitychange', follow);
    stop();
  };
}
