// The page document's launch chrome (index.html): the logo above a spinner ring that turns once a
// second, shown until the interface paints over it. Every spinner of the pages turns in the phase
// of the wall clock, so one takes over from another without a jump; once the interface has
// mounted (it shows its own start-up screen from then on) the ring stops and hides, so an idle
// window repaints nothing.
const SPINNER = '#critical-launch-shell .critical-launch-spinner';
const TURN_MS = 1000;

function spinner(doc: Document): HTMLElement | null {
  return doc.querySelector<HTMLElement>(SPINNER);
}

// Puts the ring's turn in the wall clock's phase.
export function alignLaunchSpinner(doc: Document = document, now: number = Date.now()): void {
  const ring = spinner(doc);
  if (typeof ring?.getAnimations !== 'function') return;
  for (const animation of ring.getAnimations()) animation.currentTime = now % TURN_MS;
}

// Pauses the ring's turn and hides the ring; the logo stays where it is.
export function stopLaunchSpinner(doc: Document = document): void {
  const ring = spinner(doc);
  if (!ring) return;
  ring.style.animationPlayState = 'paused';
  ring.style.visibility = 'hidden';
}
