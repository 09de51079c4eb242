// While onboarding shows, the onboarding voices are made ready in the background: when the page
// is idle (first 350 ms after two animation frames, at most 1.5 s later), their pictures are
// preloaded and then their samples prepared one after another.
import { useEffect, useRef } from 'react';
import { preloadVoicePictures } from '../../../services/api/picture-cache';
import type { VoiceEntry } from '../../../services/api/library';

export const PREPARATION_DELAY_MS = 350;
export const PREPARATION_IDLE_TIMEOUT_MS = 1_500;

export interface IdleScheduler {
  nextFrame(callback: () => void): void;
  // Runs `callback` when the page is idle, at the latest after `timeout` ms; answers its cancel.
  whenIdle(callback: () => void, timeout: number): () => void;
}

export const browserScheduler: IdleScheduler = {
  nextFrame: (callback) => void requestAnimationFrame(() => callback()),
  whenIdle(callback, timeout) {
    if (typeof requestIdleCallback === 'function') {
      const handle = requestIdleCallback(() => callback(), { timeout });
      return () => cancelIdleCallback(handle);
    }
    const handle = setTimeout(callback, 0);
    return () => clearTimeout(handle);
  },
};

export interface BackgroundPreparation {
  prepare(voiceId: string): Promise<unknown>;
  preloadPictures?: (voices: readonly VoiceEntry[]) => Promise<void>;
  scheduler?: IdleScheduler;
}

export function useBackgroundPreparation(voices: readonly VoiceEntry[], options: BackgroundPreparation): void {
  const key = voices.map((voice) => voice.id).join('\n');
  const current = useRef(voices);
  current.current = voices;
  const { prepare, preloadPictures = preloadVoicePictures, scheduler = browserScheduler } = options;

  useEffect(() => {
    if (key === '') return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let cancelIdle: (() => void) | undefined;
    const chosen = current.current;
    // Preparation ahead of need: what fails here is fetched again, and reported, when it is used.
    const run = async () => {
      await preloadPictures(chosen).catch(() => undefined);
      for (const voice of chosen) {
        if (stopped) return;
        await prepare(voice.id).catch(() => undefined);
      }
    };
    scheduler.nextFrame(() =>
      scheduler.nextFrame(() => {
        if (stopped) return;
        timer = setTimeout(() => {
          cancelIdle = scheduler.whenIdle(() => void run(), PREPARATION_IDLE_TIMEOUT_MS);
        }, PREPARATION_DELAY_MS);
      }),
    );
    return () => {
      stopped = true;
      clearTimeout(timer);
      cancelIdle?.();
    };
  }, [key, prepare, preloadPictures, scheduler]);
}
