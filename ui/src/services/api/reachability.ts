// Whether the product's services answer, as the REST client sees it: a request that cannot be
// sent, a reply of status 500 or above, a reply that is not JSON, or a request still unanswered
// after a while makes them unreachable; any other complete reply makes them reachable again.
import { create } from 'zustand';

export interface ReachabilityLimits {
  // How long a request may go unanswered before the services count as unreachable.
  slowReplyMs: number;
}

export const REACHABILITY_LIMITS: ReachabilityLimits = { slowReplyMs: 10_000 };

export const useReachability = create<{ reachable: boolean }>()(() => ({ reachable: true }));

export function markReachable(reachable: boolean): void {
  if (useReachability.getState().reachable !== reachable) useReachability.setState({ reachable });
}

// Runs one request; while it goes unanswered past the limit the services count as unreachable.
export async function watchedRequest<T>(
  run: () => Promise<T>,
  limits: ReachabilityLimits = REACHABILITY_LIMITS,
): Promise<T> {
  const timer = setTimeout(() => markReachable(false), limits.slowReplyMs);
  try {
    return await run();
  } finally {
    clearTimeout(timer);
  }
}
