// A community board's pads as the user's own: a catalog sound, a library sound the catalog does
// not hold, a community sound (remembered), and a slot whose sound is unknown.
import { expect, it } from 'vitest';
import { communityBoardPads } from '../api/community-actions';

const wire = (sound: string) => ({
  id: `p-${sound}`,
  sound,
  name: `Pad ${sound}`,
  gainDb: -3,
  loop: true,
  mic: 'mix' as const,
});

it('takes each slot from the catalog, the library data or the community sound', () => {
  const { pads, remembered } = communityBoardPads(
    {
      id: 'pub-1',
      name: 'Mixed',
      pads: [wire('c1'), wire('lib1'), wire('own1'), wire('gone'), null],
      sounds: { lib1: { name: 'Library', library: true }, own1: { name: 'Own' } },
      addCount: 0,
    },
    { c1: { id: 'c1', name: 'Catalog', image: null, duration: 2, path: '/c1.wav', remote: false } },
  );
  const shared = { gainDb: -3, loop: true, mic: 'mix' };
  expect(pads).toEqual([
    expect.objectContaining({ catalogId: 'c1', name: 'Pad c1', ...shared }),
    expect.objectContaining({ catalogId: 'lib1', name: 'Pad lib1', ...shared }),
    expect.objectContaining({ ownSoundId: 'own1', name: 'Pad own1', ...shared }),
    null,
    null,
  ]);
  expect(remembered.map((sound) => sound.id)).toEqual(['own1']);
});
