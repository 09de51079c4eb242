// The community tab's list, made when the tab is first shown (with the search typed so far) and
// disposed with the screen.
import { useEffect, useState } from 'react';
import { fetchCommunityVoices, voteCommunityVoice } from '../../../services/api/community';
import { createCommunityList, type CommunityList } from '../state/community-list';
import type { Tab } from '../state/filter';

export function useCommunityList(tab: Tab, search: string): CommunityList | null {
  const [communityList, setCommunityList] = useState<CommunityList | null>(null);
  useEffect(() => {
    if (tab !== 'community' || communityList) return;
    const list = createCommunityList({ list: fetchCommunityVoices, vote: voteCommunityVoice });
    if (search !== '') list.setSearch(search);
    setCommunityList(list);
  }, [tab, communityList, search]);
  useEffect(() => () => communityList?.dispose(), [communityList]);
  return communityList;
}
