// The start-up screen laid over the frame (or onboarding) when it first mounts, until the page's
// fonts are ready (250 ms at most) and 140 ms have passed; two animation frames later it fades
// out over 460 ms and is gone.
import { useEffect, useState } from 'react';
import { StartupScreen } from '../features/startup/components/StartupScreen';
import { useShellDeps } from './shell-deps';

export const FONTS_WAIT_MS = 250;
export const MIN_COVER_MS = 140;
export const FADE_MS = 460;

export function RevealOverlay() {
  const { fontsReady, nextFrame } = useShellDeps();
  const [phase, setPhase] = useState<'covering' | 'fading' | 'gone'>('covering');

  useEffect(() => {
    let live = true;
    const timers: ReturnType<typeof setTimeout>[] = [];
    const wait = (ms: number) => new Promise<void>((resolve) => timers.push(setTimeout(resolve, ms)));
    // Fonts that fail to load are waited for no longer than ones that are slow.
    const fonts = Promise.race([Promise.resolve(fontsReady()).catch(() => undefined), wait(FONTS_WAIT_MS)]);
    void Promise.all([fonts, wait(MIN_COVER_MS)]).then(() =>
      nextFrame(() =>
        nextFrame(() => {
          if (!live) return;
          setPhase('fading');
          timers.push(setTimeout(() => setPhase('gone'), FADE_MS));
        }),
      ),
    );
    return () => {
      live = false;
      timers.forEach(clearTimeout);
    };
  }, [fontsReady, nextFrame]);

  if (phase === 'gone') return null;
  return (
    <div
      className={`reveal-overlay${phase === 'fading' ? ' reveal-overlay-fading' : ''}`}
      aria-hidden={phase === 'fading' || undefined}
    >
      <StartupScreen state="loading" />
    </div>
  );
}
