// @vitest-environment node
import { afterEach, expect, it } from 'vitest';
import { commandOrControl, currentPlatform, overridePlatform, platformFromUserAgent } from '../platform';

afterEach(() => overridePlatform(undefined));

it.each([
  ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15', 'linux'],
  ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'mac'],
  ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Edg/120.0', 'windows'],
  ['', 'linux'],
])('%s is %s', (agent, platform) => {
  expect(platformFromUserAgent(agent)).toBe(platform);
});

it('CommandOrControl is Command on macOS only, and the platform can be set', () => {
  overridePlatform('mac');
  expect(currentPlatform()).toBe('mac');
  expect(commandOrControl()).toBe('Super');
  overridePlatform('linux');
  expect(commandOrControl()).toBe('Control');
  expect(commandOrControl('windows')).toBe('Control');
});
