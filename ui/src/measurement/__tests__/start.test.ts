import { afterEach, expect, it } from 'vitest';
import { FakeShell, fail } from '../../testing/fake-shell';
import { start } from '../start';

const complete = { apiKey: 'key', projectId: 'project', appId: 'app', measurementId: 'G-TEST' };

let uninstall = () => {};
afterEach(() => uninstall());

it.each([
  ['no configuration', { apiKey: '', projectId: '', appId: '', measurementId: '' }],
  ['a blank measurement stream', { ...complete, measurementId: '  ' }],
])('with %s the page replies an initialization error', async (_case, config) => {
  const shell = new FakeShell({ commands: { desktop_measurement_reply: null } });
  uninstall = shell.install();
  await start(config);
  expect(shell.callsOf('desktop_measurement_reply')).toEqual([{ message: { type: 'error', code: 'initialization' } }]);
});

it('ignores a refused reply', async () => {
  const shell = new FakeShell({ commands: { desktop_measurement_reply: fail('Command unavailable from this document') } });
  uninstall = shell.install();
  await expect(start({ ...complete, apiKey: '' })).resolves.toBeUndefined();
});
