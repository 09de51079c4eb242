import { expect, it } from 'vitest';
import { formatLogLine, LOG_LIMIT_BYTES, LogBuffer } from '../log-buffer';

const entry = (index: number, message = `line ${index}`) => ({
  timestamp: index * 1000,
  level: 'info',
  source: 'electron',
  message,
});

it('formats a line with the local time, the level in capitals and the source', () => {
  const at = new Date(2024, 4, 1, 9, 8, 7).getTime();
  expect(formatLogLine({ timestamp: at, level: 'warning', source: 'quavora', message: 'Engine started.' })).toBe(
    '[09:08:07] WARNING (quavora) Engine started.',
  );
});

it('drops entries from the middle beyond 5 MiB and marks the gap', () => {
  const buffer = new LogBuffer((count) => count.toLocaleString('en-US'));
  const filler = 'x'.repeat(1000);
  const count = 6000;
  for (let index = 0; index < count; index++) buffer.add([entry(index, `${index} ${filler}`)]);

  const shown = buffer.entries;
  const omitted = buffer.omittedMiddleCount;
  expect(omitted).toBeGreaterThan(0);
  expect(buffer.totalBytes).toBeLessThanOrEqual(LOG_LIMIT_BYTES);
  expect(shown).toHaveLength(count - omitted + 1);
  // Newest first: the newest entries and the oldest 100 survive, the marker between them.
  expect(shown[0]?.message.startsWith(`${count - 1} `)).toBe(true);
  expect(shown.at(-1)?.message.startsWith('0 ')).toBe(true);
  expect(shown.slice(-100).map((e) => e.timestamp)).toEqual(Array.from({ length: 100 }, (_, i) => (99 - i) * 1000));
  const marker = shown.at(-101);
  expect(marker).toEqual({
    timestamp: shown.at(-102)?.timestamp,
    level: 'warning',
    source: 'electron',
    message: `... ${omitted.toLocaleString('en-US')} middle log messages omitted to stay within the 5 MiB log buffer ...`,
  });
  expect(shown.at(-102)?.timestamp).toBe((100 + omitted) * 1000);

  buffer.clear();
  expect(buffer.entries).toEqual([]);
  expect(buffer.omittedMiddleCount).toBe(0);
});

it('appends at the end what belongs after the oldest entry', () => {
  const buffer = new LogBuffer();
  buffer.add([entry(2)]);
  buffer.add([entry(0), entry(1)], true);
  expect(buffer.entries.map((e) => e.message)).toEqual(['line 2', 'line 0', 'line 1']);
});
