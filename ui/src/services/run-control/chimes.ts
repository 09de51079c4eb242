// The start and stop chimes: a request waits 500 ms (a newer request replaces it), a chime is
// never played twice in a row, and the sound-effects setting is read when it fires.
import activatedSound from '../../assets/sounds/sound_activated.mp3';
import deactivatedSound from '../../assets/sounds/sound_deactivated.mp3';

export type Chime = 'activated' | 'deactivated';

export const CHIME_DELAY_MS = 500;
export const CHIME_VOLUME: Record<Chime, number> = { activated: 0.2, deactivated: 0.33 };
const SOUNDS: Record<Chime, string> = { activated: activatedSound, deactivated: deactivatedSound };

export type PlaySound = (url: string, volume: number) => void;

export function playSound(url: string, volume: number): void {
  const audio = new Audio(url);
  audio.volume = volume;
  // A chime the page may not play (no output, autoplay refused) is only missed.
  audio.play().catch(() => undefined);
}

export interface ChimePlayer {
  request(chime: Chime): void;
  dispose(): void;
}

export function createChimePlayer(soundEffects: () => Promise<boolean>, play: PlaySound = playSound): ChimePlayer {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let lastPlayed: Chime | undefined;
  return {
    request(chime) {
      clearTimeout(timer);
      if (chime === lastPlayed) return;
      timer = setTimeout(() => {
        lastPlayed = chime;
        soundEffects().then(
          (on) => {
            if (on) play(SOUNDS[chime], CHIME_VOLUME[chime]);
          },
          () => undefined,
        );
      }, CHIME_DELAY_MS);
    },
    dispose: () => clearTimeout(timer),
  };
}
