// The members of library and community entries the screen reads beyond the REST client's.
import type { VoiceCommunity, VoiceEntry } from '../../../services/api/library';

export type { Visibility } from '../../../services/api/library';
export type CommunityState = VoiceCommunity;

const PRIVATE: CommunityState = {
  visibility: 'private',
  removalRequested: false,
  protected: false,
  up: 0,
  reasonCode: null,
};

// A custom voice's community record; private when it has none.
export const communityOf = (voice: VoiceEntry): CommunityState => voice.community ?? PRIVATE;

export const isCommunityVoice = (voice: VoiceEntry) => voice.isCommunity === true;
export const isCustomVoice = (voice: VoiceEntry) => voice.isCustom === true;

// An entry of the community list.
export interface CommunityVoice extends VoiceEntry {
  up: number;
  down: number;
  myVote: 1 | -1 | 0;
  saved: boolean;
  isOwn: boolean;
}

export const asCommunityVoice = (entry: VoiceEntry): CommunityVoice => ({
  ...entry,
  up: entry.up ?? 0,
  down: entry.down ?? 0,
  myVote: entry.myVote ?? 0,
  saved: entry.saved ?? false,
  isOwn: entry.isOwn ?? false,
});

// A custom voice with a community state other than private keeps the change stream open.
export const watchesCommunity = (library: readonly VoiceEntry[]) =>
  library.some((voice) => isCustomVoice(voice) && communityOf(voice).visibility !== 'private');
