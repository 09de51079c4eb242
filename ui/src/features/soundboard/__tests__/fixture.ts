// Records for the screen's tests.
import type { LocalOwnSound } from '../../../services/soundboard/model';

export const ownSound = (id: string, extra: Partial<LocalOwnSound> = {}): LocalOwnSound => ({
  id,
  name: id,
  image: null,
  duration: 2,
  bytes: 10,
  createdAt: 0,
  visibility: 'private',
  reasonCode: null,
  addCount: 0,
  path: `/soundboard/${id}.flac`,
  ...extra,
});
