// The voice just created, once "my voices" shows it: the search is cleared, and its card is
// brought into view, focused and marked for a while.
import { useEffect, useState, type RefObject } from 'react';
import type { VoiceEntry } from '../../../services/api/library';
import { takeJustCreated, useCustomVoiceDialog } from '../../../services/custom-voices/dialog';
import { inTab, type Tab } from '../state/filter';
import { reducedMotion } from './reduced-motion';

export const HIGHLIGHT_MS = 4000;

export interface JustCreatedOptions {
  tab: Tab;
  library: VoiceEntry[];
  favourites: ReadonlySet<string>;
  scrollArea: RefObject<HTMLElement | null>;
  // The search's state setter.
  setSearch(search: string): void;
}

// The id of the card marked, or null.
export function useJustCreated({ tab, library, favourites, scrollArea, setSearch }: JustCreatedOptions) {
  const justCreatedId = useCustomVoiceDialog((state) => state.justCreatedId);
  const [highlight, setHighlight] = useState<string | null>(null);
  useEffect(() => {
    if (
      tab !== 'my-voices' ||
      !justCreatedId ||
      !library.some((voice) => voice.id === justCreatedId && inTab(voice, tab, favourites))
    )
      return;
    if (!takeJustCreated(justCreatedId)) return;
    setSearch('');
    setHighlight(justCreatedId);
  }, [tab, justCreatedId, library, favourites, setSearch]);
  useEffect(() => {
    if (!highlight) return;
    const card = scrollArea.current?.querySelector<HTMLElement>(
      `[data-voice-id="${highlight.replace(/["\\]/g, '\\$&')}"]`,
    );
    card?.scrollIntoView?.({ block: 'center', behavior: reducedMotion() ? 'auto' : 'smooth' });
    card?.querySelector<HTMLElement>('.vl-card-main')?.focus({ preventScroll: true });
    const timer = setTimeout(() => setHighlight(null), HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [highlight, scrollArea]);
  return highlight;
}
