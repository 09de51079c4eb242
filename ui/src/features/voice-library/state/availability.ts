// Whether the community exists for this user: asked with the first page (sort "best") once per
// page; "not_found" settles it for the page's lifetime, any other failure only until the screen
// mounts again.
import { messageOf } from './errors';

export type Availability = 'unknown' | 'available' | 'unavailable' | 'gone';

let known: Availability = 'unknown';
let asking: Promise<Availability> | null = null;

export function communityAvailability(): Availability {
  return known;
}

// Asks unless the answer is settled; answers the outcome.
export function probeCommunity(firstPage: () => Promise<unknown>): Promise<Availability> {
  if (known === 'available' || known === 'gone') return Promise.resolve(known);
  asking ??= firstPage().then(
    () => (known = 'available'),
    (error: unknown) => (known = messageOf(error) === 'not_found' ? 'gone' : 'unavailable'),
  );
  const pending = asking;
  void pending.finally(() => {
    if (asking === pending) asking = null;
  });
  return pending;
}

// Forgets the answer (tests).
export function resetCommunityAvailability(): void {
  known = 'unknown';
  asking = null;
}
