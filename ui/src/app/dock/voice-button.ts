// What the dock's voice button says and whether it can be pressed, from the voice changer's state.
import type { TranslationKey } from '../../lib/locale/translate';

export interface VoiceButtonInput {
  state: string;
  // A start, stop or voice switch of the controller is in progress.
  busy: boolean;
  // The engine reports that it is optimising for the hardware.
  optimizing: boolean;
  // A voice is selected (or the developer's reference sample stands in for one).
  hasVoice: boolean;
  canStart: boolean;
  canStop: boolean;
}

// The texts that set the button's width: its label and its action in each state stack unseen in
// one cell each, so the button keeps its box whatever the state. The optimising sentence is
// longer than a button's words in every language: it is cut to that width instead.
export const SIZING_LABELS: readonly TranslationKey[] = [
  'voice.selected',
  'dock.active',
  'dock.starting',
  'dock.stopping',
];
export const SIZING_ACTIONS: readonly TranslationKey[] = [
  'dock.start',
  'dock.stop',
  'dock.starting',
  'dock.stopping',
  'dock.retry',
];

export interface VoiceButtonView {
  label: TranslationKey;
  action: TranslationKey;
  disabled: boolean;
}

export function voiceButtonView({
  state,
  busy,
  optimizing,
  hasVoice,
  canStart,
  canStop,
}: VoiceButtonInput): VoiceButtonView {
  const starting = state === 'starting';
  const stopping = state === 'stopping';
  const running = state === 'running';
  const stopped = !starting && !stopping && !running;
  const action: TranslationKey = starting
    ? optimizing
      ? 'engine.optimizing'
      : 'dock.starting'
    : stopping
      ? 'dock.stopping'
      : running
        ? 'dock.stop'
        : state === 'error'
          ? 'dock.retry'
          : 'dock.start';
  const label: TranslationKey = running ? 'dock.active' : starting || stopping ? action : 'voice.selected';
  const disabled = starting || stopping || busy || (stopped && (!hasVoice || !canStart)) || (running && !canStop);
  return { label, action, disabled };
}

// A pitch in semitones as the dock shows it: "+3", "−3" (U+2212), or "Your voice" at 0.
export function pitchText(semitones: number, yourVoice: string): string {
  if (semitones === 0) return yourVoice;
  return semitones > 0 ? `+${semitones}` : `\u2212${Math.abs(semitones)}`;
}
