// @vitest-environment node
import { expect, it } from 'vitest';
import { classifyError, createFailureReporter, type FrontendErrorReport } from '../failure-reporter';

it.each([
  ['No space left on device (os error 28)', 'disk_full'],
  ['There is not enough space on the disk. (os error 112)', 'disk_full'],
  ['QuotaExceededError: the quota has been exceeded', 'disk_full'],
  ['os error 281', 'operation_failed'],
  ['Checksum mismatch for the download', 'integrity_failed'],
  ['The update signature is invalid', 'integrity_failed'],
  ['operation timed out', 'timeout'],
  ['request TimedOut', 'timeout'],
  ['connect time out', 'timeout'],
  ['error sending request for url', 'network_failed'],
  ['Failed to fetch', 'network_failed'],
  ['Something else', 'operation_failed'],
])('%s classifies as %s', (message, code) => {
  expect(classifyError(new Error(message))).toBe(code);
});

it('classifies texts and other values, with a fallback of the caller', () => {
  expect(classifyError('disk space is low')).toBe('disk_full');
  expect(classifyError(42, 'stop_failed')).toBe('stop_failed');
});

it('sends reports with the error detail, rate-limited per source and code', () => {
  const sent: FrontendErrorReport[] = [];
  let now = 1000;
  const reporter = createFailureReporter(
    () => (report) => sent.push(report),
    () => now,
  );
  reporter.report('storage', 'disk_full', {}, 60_000, new Error('x'.repeat(3000)));
  reporter.report('storage', 'disk_full', {}, 60_000);
  reporter.report('storage', 'write_failed', { key: 'a' }, 60_000);
  now += 60_000;
  reporter.report('storage', 'disk_full', {}, 60_000);
  reporter.report('desktop-bridge', 'storage_read_failed');
  reporter.report('desktop-bridge', 'storage_read_failed');

  expect(sent.map((r) => r.message)).toEqual([
    'storage: disk_full',
    'storage: write_failed',
    'storage: disk_full',
    'desktop-bridge: storage_read_failed',
    'desktop-bridge: storage_read_failed',
  ]);
  expect(sent[0]?.detail).toHaveLength(2000);
  expect(sent[1]).toEqual({
    message: 'storage: write_failed',
    source: 'storage',
    code: 'write_failed',
    diagnostics: { key: 'a' },
  });
});

it('does nothing without a sender and swallows a failing one', () => {
  expect(() => createFailureReporter(() => undefined).report('a', 'b')).not.toThrow();
  const throwing = createFailureReporter(() => () => {
    throw new Error('capture failed');
  });
  expect(() => throwing.report('a', 'b')).not.toThrow();
});
