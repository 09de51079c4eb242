// The stand-ins' state on disk, for `make run` (main.mjs --state DIR): the accounts with their
// passwords and tokens, and what users made: custom voices, own sounds with their files, boards,
// saved voices, votes and settings. DIR/state.json holds the records; the files (voice samples,
// uploaded sounds) lie beside it in DIR/files/, named by their SHA-256. The state is read once at
// start and written a moment after each change and when the stand-ins stop, each file through a
// temporary name. A state that cannot be read is set aside, with its files, and the stand-ins start
// from the seed.
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { REFRESH_SECONDS } from './identity.mjs';
import { sha256 } from './media.mjs';

const FORMAT = 1;
const SAVE_DELAY_MS = 200;
// The seed's other users: their voices, sounds and board come from the seed on every start.
const SEED_OWNER = 'community-owner';

function writeThrough(path, bytes) {
  const temporary = `${path}.${process.pid}.tmp`;
  writeFileSync(temporary, bytes, { mode: 0o600 });
  renameSync(temporary, path);
}

const entries = (map) => [...map.entries()];

export class StateFolder {
  // `identity()` and `api()` answer the stand-ins' current identity service and REST API.
  constructor(dir, { identity, api, now = Date.now }) {
    this.dir = dir;
    this.files = join(dir, 'files');
    this.identity = identity;
    this.api = api;
    this.now = now;
    this.timer = undefined;
    this.prune = true; // saves delete the files the state no longer names
    mkdirSync(this.files, { recursive: true, mode: 0o700 });
    chmodSync(dir, 0o700);
  }

  // Reads the saved state into the freshly seeded services; false when there was none to read.
  restore() {
    const path = join(this.dir, 'state.json');
    if (!existsSync(path)) return false;
    let saved;
    try {
      saved = JSON.parse(readFileSync(path, 'utf8'));
      if (saved?.format !== FORMAT) throw new Error(`format ${saved?.format} is not ${FORMAT}`);
      this.apply(saved);
    } catch (error) {
      const aside = `${path}.unreadable-${this.now()}`;
      renameSync(path, aside);
      // The files it names stay for whoever mends it: saves no longer clear out the folder.
      this.prune = false;
      process.stderr.write(`[product-services] the saved state could not be read (${error.message}); it is kept as ${aside}\n`);
      return false;
    }
    return true;
  }

  // Writes the state soon (several changes in a row are written once).
  changed() {
    if (this.timer) return;
    this.timer = setTimeout(() => this.flush(), SAVE_DELAY_MS);
    this.timer.unref?.();
  }

  flush() {
    clearTimeout(this.timer);
    this.timer = undefined;
    const kept = new Set();
    const file = (bytes) => {
      const name = sha256(bytes);
      if (!kept.has(name)) {
        kept.add(name);
        const path = join(this.files, name);
        if (!existsSync(path)) writeThrough(path, bytes);
      }
      return name;
    };
    writeThrough(join(this.dir, 'state.json'), JSON.stringify(this.snapshot(file)));
    if (!this.prune) return;
    for (const name of readdirSync(this.files)) {
      if (!kept.has(name)) rmSync(join(this.files, name), { force: true });
    }
  }

  snapshot(file) {
    const identity = this.identity();
    const api = this.api();
    const now = this.now();
    const customVoices = [...api.customVoices.values()];
    const ownSounds = [...api.ownSounds.values()].filter((sound) => sound.ownerUid !== SEED_OWNER);
    const soundKeys = new Set(ownSounds.flatMap((sound) => [sound.key, sound.pendingKey]).filter(Boolean));
    return {
      format: FORMAT,
      accounts: [...identity.accounts.values()],
      idTokens: entries(identity.idTokens).filter(([, token]) => token.exp > now),
      refreshTokens: entries(identity.refreshTokens).filter(([, token]) => token.exp > now),
      users: entries(api.users)
        .filter(([uid]) => uid !== SEED_OWNER)
        .map(([uid, user]) => ({ ...user, uid, saved: [...user.saved], boards: entries(user.boards) })),
      customVoices: customVoices
        .filter((voice) => voice.ownerUid !== SEED_OWNER)
        .map(({ sample, votes, ...voice }) => ({ ...voice, sample: file(sample), votes: entries(votes) })),
      // Votes on the seed's voices.
      votes: customVoices.filter((voice) => voice.ownerUid === SEED_OWNER).map((voice) => [voice.id, entries(voice.votes)]),
      ownSounds,
      objects: entries(api.objects)
        .filter(([key, object]) => soundKeys.has(key) && object.bytes)
        .map(([key, object]) => ({ key, contentType: object.contentType, bytes: file(object.bytes) })),
    };
  }

  // Everything is read and checked before anything is applied: a state that fails midway (a
  // missing file, a member of the wrong shape) leaves the seeded services as they were.
  apply(saved) {
    const identity = this.identity();
    const api = this.api();
    const bytes = (name) => {
      if (typeof name !== 'string' || !/^[0-9a-f]{64}$/.test(name)) throw new Error('a file name is not a SHA-256');
      return readFileSync(join(this.files, name));
    };
    const accounts = saved.accounts.map((account) => [account.uid, account]);
    const emails = saved.accounts.filter((account) => account.email).map((account) => [account.email.toLowerCase(), account.uid]);
    const idTokens = [...saved.idTokens].map(([token, entry]) => [token, entry]);
    // A state saved before refresh tokens expired holds the account alone: its month starts now.
    const refreshTokens = [...saved.refreshTokens].map(([token, entry]) => [
      token,
      typeof entry === 'string' ? { uid: entry, exp: this.now() + REFRESH_SECONDS * 1000 } : entry,
    ]);
    const users = saved.users.map(({ uid, saved: voices, boards, ...user }) => [
      uid,
      { ...user, saved: new Set(voices), boards: new Map(boards) },
    ]);
    const customVoices = saved.customVoices.map(({ sample, votes, ...voice }) => ({
      ...voice,
      sample: bytes(sample),
      votes: new Map(votes),
    }));
    const seedVotes = saved.votes.map(([id, votes]) => [id, new Map(votes)]);
    const ownSounds = saved.ownSounds.map((sound) => [sound.id, sound]);
    const objects = saved.objects.map((object) => [
      object.key,
      { bytes: bytes(object.bytes), contentType: object.contentType },
    ]);

    for (const [uid, account] of accounts) identity.accounts.set(uid, account);
    for (const [email, uid] of emails) identity.byEmail.set(email, uid);
    for (const [token, entry] of idTokens) identity.idTokens.set(token, entry);
    for (const [token, uid] of refreshTokens) identity.refreshTokens.set(token, uid);
    for (const [uid, user] of users) api.users.set(uid, user);
    for (const voice of customVoices) {
      api.customVoices.set(voice.id, voice);
      if (voice.community?.visibility === 'pending') api.moderate(voice);
    }
    for (const [id, votes] of seedVotes) {
      const voice = api.customVoices.get(id);
      if (voice) voice.votes = votes;
    }
    for (const [id, sound] of ownSounds) api.ownSounds.set(id, sound);
    for (const [key, object] of objects) api.objects.set(key, object);
  }
}
