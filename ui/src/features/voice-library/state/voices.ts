// The members of library and community entries the screen reads beyond the REST client's.
import type { VoiceEntry } from '../../../services/api/library';

export type Visibility = 'private' | 'pending' | 'review' | 'public' | 'rejected';

export interface CommunityState {
  visibility: Visibility;
  removalRequested: boolean;
  protected: boolean;
  up: number;
  reasonCode: string | null;
}

const VISIBILITIES: readonly string[] = ['private', 'pending', 'review', 'public', 'rejected'];

// A custom voice's community record; private when it has none.
export function communityOf(voice: VoiceEntry): CommunityState {
  const value = (
    typeof voice['community'] === 'object' && voice['community'] !== null ? voice['community'] : {}
  ) as Record<string, unknown>;
  return {
    visibility: (VISIBILITIES.includes(value['visibility'] as string) ? value['visibility'] : 'private') as Visibility,
    removalRequested: value['removalRequested'] === true,
    protected: value['protected'] === true,
    up: typeof value['up'] === 'number' ? value['up'] : 0,
    reasonCode: typeof value['reasonCode'] === 'string' ? value['reasonCode'] : null,
  };
}

export const isCommunityVoice = (voice: VoiceEntry) => voice['isCommunity'] === true;
export const isCustomVoice = (voice: VoiceEntry) => voice.isCustom === true;

// An entry of the community list.
export interface CommunityVoice extends VoiceEntry {
  up: number;
  down: number;
  myVote: 1 | -1 | 0;
  saved: boolean;
  isOwn: boolean;
  thumb?: string | null;
}

export function asCommunityVoice(entry: VoiceEntry): CommunityVoice {
  const number = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
  const vote = entry['myVote'];
  return {
    ...entry,
    up: number(entry['up']),
    down: number(entry['down']),
    myVote: vote === 1 || vote === -1 ? vote : 0,
    saved: entry['saved'] === true,
    isOwn: entry['isOwn'] === true,
  };
}

// A custom voice with a community state other than private keeps the change stream open.
export const watchesCommunity = (library: readonly VoiceEntry[]) =>
  library.some((voice) => isCustomVoice(voice) && communityOf(voice).visibility !== 'private');
