// The community's change stream, run while `watching` (a voice of the user's is in the
// community's hands): each change fetches the library again.
import { useEffect, useRef } from 'react';
import { openCommunityEvents } from '../../../services/api/community';
import { runChangeStream } from '../state/change-stream';

export function useChangeStream(watching: boolean, refreshLibrary: () => Promise<void>): void {
  const refreshRef = useRef(refreshLibrary);
  refreshRef.current = refreshLibrary;
  useEffect(() => {
    if (!watching) return;
    return runChangeStream({
      open: openCommunityEvents,
      // The next change, or the next visit, refreshes the list again.
      refresh: () => void refreshRef.current().catch(() => undefined),
    });
  }, [watching]);
}
