import { fail } from '../src/testing/fake-shell';
import { expect, test } from './fixtures';

test('a page calls commands through the shell and receives its events', async ({ page, shell }) => {
  shell.fake.command('get_microphone_access_status', { status: 'granted' });
  shell.fake.method('getStaticData', fail('Static data is unavailable.'));
  await page.goto('./e2e/pages/transport.html');

  await expect(page.locator('#answer')).toHaveText('granted');
  await expect(page.locator('#failure')).toHaveText('Static data is unavailable.');
  expect(shell.fake.calls).toEqual([
    { command: 'get_microphone_access_status', args: {} },
    { command: 'native_backend_request', args: { method: 'getStaticData' } },
  ]);

  await shell.emit('toggle-voice-changer');
  await shell.emit('toggle-voice-changer', { from: 'tray' });
  await expect(page.locator('#events li')).toHaveText(['null', '{"from":"tray"}']);
});
