import { afterEach, expect, it } from 'vitest';
import { fail } from '../../../testing/fake-shell';
import { STORE_PREFIX } from '../store';
import type { StorageHealth } from '../store';
import { deferred, settle, setUp } from './harness';

let tearDown = async () => {};
afterEach(() => tearDown());

it('reads synchronously from memory, else from the copy a previous run left, else null', async () => {
  const ctx = setUp();
  tearDown = ctx.tearDown;
  localStorage.setItem(STORE_PREFIX + 'quavora-voice-config-v1', '{"qualityMode":"adaptive"}');
  const reply = deferred();
  ctx.shell.command('native_save_store', () => reply.promise);

  const saved = ctx.api.saveStore('quavora-selected-voice-id-v1', 'v9');

  expect(ctx.api.loadStoreSync('quavora-selected-voice-id-v1')).toBe('v9');
  expect(localStorage.getItem(STORE_PREFIX + 'quavora-selected-voice-id-v1')).toBe('v9');
  expect(ctx.api.loadStoreSync('quavora-voice-config-v1')).toBe('{"qualityMode":"adaptive"}');
  expect(ctx.api.loadStoreSync('quavora-soundboard')).toBeNull();
  reply.resolve(null);
  await saved;
});

it('keeps the value in memory when local storage refuses it', async () => {
  const refusing = {
    getItem: () => null,
    setItem: () => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    },
  } as unknown as Storage;
  const ctx = setUp({ storage: refusing });
  tearDown = ctx.tearDown;
  await ctx.api.saveStore('quavora-dev-overrides', '{}');
  expect(ctx.api.loadStoreSync('quavora-dev-overrides')).toBe('{}');
});

it('sends the writes of one key in call order, one at a time, without holding up other keys', async () => {
  const ctx = setUp();
  tearDown = ctx.tearDown;
  const replies = new Map<string, ReturnType<typeof deferred>>();
  ctx.shell.command('native_save_store', (args: unknown) => {
    const { value } = args as { value: string };
    const reply = deferred();
    replies.set(value, reply);
    return reply.promise;
  });
  const sent = () => ctx.shell.callsOf('native_save_store').map((args) => args['value']);

  const first = ctx.api.saveStore('quavora-soundboard', 'first');
  const second = ctx.api.saveStore('quavora-soundboard', 'second');
  const other = ctx.api.saveStore('quavora-shortcuts', 'other');
  await settle();
  expect(sent()).toEqual(['first', 'other']);
  expect(ctx.api.loadStoreSync('quavora-soundboard')).toBe('second');

  replies.get('other')?.resolve(null);
  await other;
  replies.get('first')?.reject(new Error('Permission denied (os error 13)'));
  await expect(first).rejects.toThrow('Permission denied');
  await settle();
  expect(sent()).toEqual(['first', 'other', 'second']);
  replies.get('second')?.resolve(null);
  await second;
});

it('tracks the storage health over failing and recovering keys', async () => {
  const ctx = setUp();
  tearDown = ctx.tearDown;
  const health: StorageHealth[] = [];
  ctx.api.subscribeStorageHealth((value) => health.push(value));
  const outcome = new Map<string, string | null>();
  ctx.shell.command('native_save_store', (args: unknown) => {
    const message = outcome.get((args as { key: string }).key);
    if (message) throw new Error(message);
    return null;
  });
  // A failing write rejects; what is checked is the health it leaves.
  const save = (key: string, message: string | null) => {
    outcome.set(key, message);
    return ctx.api.saveStore(key, 'x').catch(() => undefined);
  };

  await save('a', 'No space left on device (os error 28)');
  await save('b', 'Permission denied (os error 13)');
  await save('b', 'Permission denied (os error 13)');
  expect(ctx.api.getStorageHealth()).toBe('disk_full');
  await save('a', null);
  await save('b', null);
  await save('c', 'QuotaExceededError');

  expect(health).toEqual(['disk_full', 'write_failed', null, 'disk_full']);
  expect(ctx.reporter.reports.map((r) => [r.source, r.code, r.rateLimitMs])).toEqual([
    ['storage', 'disk_full', 60_000],
    ['storage', 'write_failed', 60_000],
    ['storage', 'disk_full', 60_000],
  ]);
});

it('settings reads and log appends go through the same writer', async () => {
  const ctx = setUp();
  tearDown = ctx.tearDown;
  ctx.shell.command('native_get_app_settings', fail('No space left on device'));
  ctx.shell.command('native_append_logs', fail('Permission denied'));

  await expect(ctx.api.getAppSettings()).rejects.toThrow('No space left on device');
  await ctx.api.appendPersistentLogs([]);

  expect(ctx.api.getStorageHealth()).toBe('disk_full');
  expect(ctx.reporter.reports.map((r) => r.code)).toEqual(['disk_full', 'write_failed']);
});
