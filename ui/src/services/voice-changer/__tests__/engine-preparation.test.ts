// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { translate, translateEnglish, type Translate } from '../../../lib/locale/translate';
import type { EngineRuntimeStatus } from '../controller';
import { engineFailureText, engineStatusWorthShowing, preparationLine } from '../engine-preparation';

// Decimal gigabytes, as file managers count them.
const GB = 1_000_000_000;

describe('engine preparation texts', () => {
  it.each([
    [{ phase: 'downloading', progress: 0.424 }, 'Downloading · 42%', true],
    [{ phase: 'verifying', progress: 1.3 }, 'Verifying download · 100%', true],
    [{ phase: 'extracting', progress: null }, 'Installing', true],
    [{ phase: 'downloading', progress: 0.5, usingDevelopmentRuntime: true }, '', false],
    [{ phase: 'error' }, '', true],
    [{ phase: 'ready' }, '', false],
    [null, '', false],
  ])('%o shows "%s"', (status, line, worth) => {
    expect(preparationLine(status as EngineRuntimeStatus | null, translateEnglish)).toBe(line);
    expect(engineStatusWorthShowing(status as EngineRuntimeStatus | null)).toBe(worth);
  });

  it('writes the progress in the language’s percent form', () => {
    const turkish: Translate = (key, params) =>
      translate({ 'engine.downloading': 'İndiriliyor', 'customVoice.progress': '%{{percent}}' }, key, params);
    expect(preparationLine({ phase: 'downloading', progress: 0.42 } as EngineRuntimeStatus, turkish)).toBe(
      'İndiriliyor · %42',
    );
  });

  it.each([
    [
      { errorCode: 'manifest_download_failed' },
      'en',
      'The voice engine could not be prepared. Check your connection and try again.',
    ],
    [{ errorCode: 'integrity_check_failed' }, 'en', 'The voice engine download was damaged. Try again.'],
    [{ errorCode: 'incomplete_package' }, 'en', 'The voice engine download was damaged. Try again.'],
    [
      { errorCode: 'insufficient_disk_space' },
      'en',
      'Not enough disk space to install the voice model. Free up space, then try again.',
    ],
    [
      { errorCode: 'insufficient_disk_space', requiredBytes: 0, availableBytes: GB },
      'en',
      'Not enough disk space to install the voice model. Free up space, then try again.',
    ],
    [{ errorCode: 'insufficient_disk_space', requiredBytes: 2 * GB + 1 }, 'en', 'It needs 2.1 GB free.'],
    [
      { errorCode: 'insufficient_disk_space', requiredBytes: 3 * GB, availableBytes: 1.99 * GB },
      'de',
      'It needs 3,0 GB free and this drive has 1,9 GB.',
    ],
    [
      { errorCode: 'insufficient_disk_space', requiredBytes: 4.5 * GB, availableBytes: 1.2 * GB },
      'fr',
      'It needs 4,5 Go free and this drive has 1,2 Go.',
    ],
  ])('failure %o in %s reads "%s"', (status, locale, text) => {
    // The unit stays on the number's line: a no-break space between them.
    const failure = engineFailureText({ phase: 'error', ...status } as EngineRuntimeStatus, translateEnglish, locale);
    expect(failure.replace(/[\u00a0\u202f]/g, ' ')).toContain(text);
  });
});
