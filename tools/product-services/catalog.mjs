// The stand-ins' seed: the product's voices with their sample packages, community voices of
// other users, the sound catalog with its files, and the signed-in account.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { sha256, wavTone, zip } from './media.mjs';

export const SEED_ACCOUNT = { email: 'tester@quavora.test', password: 'stand-in-password', uid: 'standinuser0000000000000001' };

// Product voices. With the fixture folder the samples are its demo recordings (so a chosen
// voice converts with the fixture models); without it, voiced tones.
const VOICES = [
  { id: 'aria', name: 'Aria', category: 'professional', tags: ['warm', 'narrator'], median_f0: 210, fixture: 'reference.wav', hz: 210 },
  { id: 'bram', name: 'Bram', category: 'games', tags: ['deep'], median_f0: 115, fixture: 'input.wav', hz: 115 },
  { id: 'monster', name: 'Monster', category: 'movies', tags: ['creature'], median_f0: 90, fixture: 'reference.wav', hz: 90 },
  { id: 'nova', name: 'Nova', category: 'celebrities', tags: ['bright'], median_f0: 240, fixture: 'input.wav', hz: 240 },
];

const COMMUNITY = [
  { id: 'community-lark', name: 'Lark', up: 42, down: 3, hz: 230, daysAgo: 3 },
  { id: 'community-oak', name: 'Old Oak', up: 17, down: 1, hz: 100, daysAgo: 10 },
  { id: 'community-echo', name: 'Echo Girl', up: 8, down: 6, hz: 260, daysAgo: 1 },
];

const SOUNDS = [
  ['airhorn', 'Air Horn', 'memes', 2.1, 660],
  ['applause', 'Applause', 'reactions', 3.2, 300],
  ['drumroll', 'Drum Roll', 'reactions', 2.8, 140],
  ['laser', 'Laser', 'sfx', 0.9, 1200],
  ['boing', 'Boing', 'sfx', 1.1, 400],
  ['sad-trombone', 'Sad Trombone', 'memes', 2.5, 220],
  ['crickets', 'Crickets', 'reactions', 3.0, 3000],
  ['victory', 'Victory', 'gaming', 2.2, 520],
];

// Other users' published sounds (ids are version-4 UUIDs, as the product's are) and one board
// of theirs published in the community.
const COMMUNITY_SOUNDS = [
  ['6f1c2a7e-3b4d-4c5e-8f60-7a8b9c0d1e2f', 'Crowd Cheer', 1.6, 880, 12],
  ['0a9b8c7d-6e5f-4a3b-9c2d-1e0f2a3b4c5d', 'Door Creak', 2.4, 180, 4],
];
const COMMUNITY_BOARD = { publicId: '3c2b1a09-8f7e-4d6c-b5a4-9382716f5e4d', name: 'Party Pack', addCount: 31 };

function sample(fixtures, name, hz) {
  if (fixtures) {
    const bytes = readFileSync(join(fixtures, 'demo', name));
    return { bytes, name };
  }
  return { bytes: wavTone({ hz }), name: 'sample.wav' };
}

export function seedCatalog({ fixtures, now }) {
  const voices = VOICES.map(({ fixture, hz, ...voice }) => {
    const audio = sample(fixtures, fixture, hz);
    return {
      entry: {
        ...voice,
        image: `voice_images/${voice.id}.webp`,
        realtime_sample_checksum: `sha256:${sha256(audio.bytes)}`,
        realtime_updatedAt: new Date(now - 86_400_000).toISOString(),
      },
      package: zip([{ name: `${voice.id}/${audio.name}`, data: audio.bytes }]),
    };
  });
  const community = COMMUNITY.map(({ hz, daysAgo, ...voice }) => {
    const bytes = wavTone({ hz });
    return {
      id: voice.id,
      ownerUid: 'community-owner',
      name: voice.name,
      image: `voice_images/${voice.id}.webp`,
      sample: bytes,
      checksum: sha256(bytes),
      durationMs: 3000,
      createdAt: new Date(now - daysAgo * 86_400_000).toISOString(),
      community: { visibility: 'public', removalRequested: false, protected: false, reasonCode: null },
      votes: new Map(Array.from({ length: voice.up + voice.down }, (_, i) => [`voter-${i}`, i < voice.up ? 1 : -1])),
    };
  });
  const sounds = SOUNDS.map(([id, name, category, duration, hz], index) => {
    const bytes = wavTone({ hz, seconds: duration, rate: 22050 });
    return {
      entry: { id, name, image: null, duration, rev: sha256(bytes).slice(0, 8), trending: index + 1, mature: false, category },
      bytes,
    };
  });
  const communitySounds = COMMUNITY_SOUNDS.map(([id, name, duration, hz, addCount], index) => {
    const file = wavTone({ hz, seconds: duration, rate: 22050 });
    return {
      id, ownerUid: 'community-owner', name, image: null, duration, bytes: file.length, file,
      createdAt: new Date(now - (index + 1) * 3_600_000).toISOString(), visibility: 'public', reasonCode: null, addCount,
      key: `live-sounds/users/community-owner/${id}.wav`, pendingKey: null,
    };
  });
  const pads = Array.from({ length: 15 }, () => null);
  ['airhorn', 'applause', 'victory', 'crickets', COMMUNITY_SOUNDS[0][0]].forEach((sound, index) => {
    const name = sounds.find((s) => s.entry.id === sound)?.entry.name ?? COMMUNITY_SOUNDS[0][1];
    pads[index] = { id: `pad_community-${index}`, sound, name, gainDb: index === 1 ? -6 : 0, loop: false, mic: index === 4 ? 'duck' : 'mix' };
  });
  const communityBoards = [{
    id: 'board_community-party', ownerUid: 'community-owner', name: COMMUNITY_BOARD.name, position: 0, source: null, pads,
    updatedAt: new Date(now - 7_200_000).toISOString(), visibility: 'public', publicId: COMMUNITY_BOARD.publicId, addCount: COMMUNITY_BOARD.addCount,
  }];
  return { voices, community, sounds, communitySounds, communityBoards };
}
