// Whether the community can be used: asked again when the product's services answer again after
// being out of reach.
import { useEffect, useState } from 'react';
import { fetchCommunityVoices } from '../../../services/api/community';
import { useReachability } from '../../../services/api/reachability';
import { communityAvailability, probeCommunity } from '../state/availability';

export function useCommunityAvailable(): boolean {
  const [available, setAvailable] = useState(() => communityAvailability() === 'available');
  const reachable = useReachability((state) => state.reachable);
  useEffect(() => {
    if (!reachable) return;
    let live = true;
    void probeCommunity(() => fetchCommunityVoices('best')).then(
      (answer) => live && setAvailable(answer === 'available'),
    );
    return () => void (live = false);
  }, [reachable]);
  return available;
}
