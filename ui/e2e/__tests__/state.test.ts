// @vitest-environment node
// The product-service stand-ins with a state folder (as `make run` starts them): a second run
// finds the accounts with their sign-ins and what the users made. Each test starts the stand-ins
// (a process each) once or twice.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, expect, it } from 'vitest';
import { startProductServices, type ProductServices } from '../product-services';

let dir = '';
let services: ProductServices | undefined;
afterEach(async () => {
  await services?.stop();
  rmSync(dir, { recursive: true, force: true });
});

async function call(method: string, path: string, token: string | null, body?: unknown) {
  const response = await fetch(`${services!.origin}${path}`, {
    method,
    headers: token ? { Authorization: token } : {},
    ...(body === undefined ? {} : { body: typeof body === 'string' ? body : JSON.stringify(body) }),
  });
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- replies read field by field
  return { status: response.status, json: (await response.json().catch(() => null)) as Record<string, any> | null };
}

it('a second run finds the accounts signed in, with their sounds, boards and votes', async () => {
  dir = mkdtempSync(join(tmpdir(), 'quavora-stand-in-state-'));
  services = await startProductServices({ state: dir });
  const account = (
    await call('POST', '/v1/accounts:signUp', null, { email: 'maker@quavora.test', password: 'secret-pass' })
  ).json!;
  const token = account['idToken'] as string;
  const created = (await call('POST', '/api/v1/realtime/sounds/mine', token, { name: 'Honk', ext: 'wav', bytes: 4 }))
    .json!;
  const { id, uploadUrl } = created['data'];
  await fetch(services.storageAddress(uploadUrl), { method: 'PUT', body: 'RIFF' });
  expect((await call('POST', `/api/v1/realtime/sounds/mine/${id}/finish`, token, { duration: 1 })).status).toBe(200);
  expect(
    (await call('PUT', '/api/v1/realtime/sounds/boards/board-1', token, { name: 'Mine', pads: Array(15).fill(null) }))
      .status,
  ).toBe(200);
  expect((await call('PUT', '/api/v1/realtime/community/voices/community-lark/vote', token, { value: 1 })).status).toBe(
    200,
  );
  await services.stop();

  services = await startProductServices({ state: dir });
  // The ID token and the refresh token still count; the password too.
  const mine = (await call('GET', '/api/v1/realtime/sounds/mine', token)).json!;
  expect(mine['data']).toMatchObject([{ id, name: 'Honk', duration: 1 }]);
  const link = (await call('POST', '/api/v1/realtime/sounds/files', token, { ids: [id] })).json!['data']['files'][id];
  expect(await (await fetch(link)).text()).toBe('RIFF');
  const boards = (await call('GET', '/api/v1/realtime/sounds/boards', token)).json!;
  expect(boards['data']['boards']).toMatchObject([{ id: 'board-1', name: 'Mine' }]);
  const community = (await call('GET', '/api/v1/realtime/community/voices', token)).json!;
  expect(community['data'].find((voice: { id: string }) => voice.id === 'community-lark')).toMatchObject({
    myVote: 1,
    up: 43,
  });
  const refreshed = await fetch(`${services.origin}/v1/token`, {
    method: 'POST',
    body: new URLSearchParams({ grant_type: 'refresh_token', refresh_token: account['refreshToken'] }),
  });
  expect(refreshed.status).toBe(200);
  expect(
    (
      await call('POST', '/v1/accounts:signInWithPassword', null, {
        email: 'maker@quavora.test',
        password: 'secret-pass',
      })
    ).status,
  ).toBe(200);
}, 30_000);

it('an unreadable state is set aside, and the stand-ins start from their seed', async () => {
  dir = mkdtempSync(join(tmpdir(), 'quavora-stand-in-state-'));
  writeFileSync(join(dir, 'state.json'), '{"format": 1, "accounts": 7}');
  services = await startProductServices({ state: dir });
  expect((await call('POST', '/api/v1/user', services.seed.idToken)).status).toBe(200);
  expect(readdirSync(dir).filter((name) => name.startsWith('state.json.unreadable-'))).toHaveLength(1);
}, 30_000);

it('a state that fails midway changes nothing live, and the files it names outlast the next save', async () => {
  dir = mkdtempSync(join(tmpdir(), 'quavora-stand-in-state-'));
  mkdirSync(join(dir, 'files'));
  const sound = Buffer.from('RIFF sound');
  const soundName = createHash('sha256').update(sound).digest('hex');
  writeFileSync(join(dir, 'files', soundName), sound);
  // The account and its token come first; the voice's sample file is missing.
  writeFileSync(
    join(dir, 'state.json'),
    JSON.stringify({
      format: 1,
      accounts: [{ uid: 'maker', email: 'maker@quavora.test' }],
      idTokens: [['maker-token', { uid: 'maker', exp: 8_000_000_000_000 }]],
      refreshTokens: [],
      users: [],
      customVoices: [{ id: 'voice-1', ownerUid: 'maker', sample: 'f'.repeat(64), votes: [] }],
      votes: [],
      ownSounds: [{ id: 'sound-1', ownerUid: 'maker', key: 'sounds/sound-1' }],
      objects: [{ key: 'sounds/sound-1', contentType: 'audio/wav', bytes: soundName }],
    }),
  );
  services = await startProductServices({ state: dir });
  expect((await call('POST', '/api/v1/user', 'maker-token')).status).toBe(401);
  expect(readdirSync(dir).filter((name) => name.startsWith('state.json.unreadable-'))).toHaveLength(1);

  const boardSaved = await call('PUT', '/api/v1/realtime/sounds/boards/board-1', services.seed.idToken, {
    name: 'Mine',
    pads: Array(15).fill(null),
  });
  expect(boardSaved.status).toBe(200);
  await services.stop();
  services = undefined;
  expect(existsSync(join(dir, 'state.json'))).toBe(true);
  expect(existsSync(join(dir, 'files', soundName))).toBe(true);
}, 30_000);
