import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { I18nProvider } from '../../../lib/locale/provider';
import type { EngineRuntimeStatus } from '../../../services/voice-changer/controller';
import { EnginePreparationStrip } from '../components/EnginePreparationStrip';

afterEach(cleanup);

describe('the engine preparation strip', () => {
  it.each<[EngineRuntimeStatus | null, string]>([
    [{ phase: 'downloading', progress: 0.1 }, 'Downloading · 10%'],
    [{ phase: 'extracting', progress: null }, 'Installing'],
    [{ phase: 'downloading', progress: 0.5, usingDevelopmentRuntime: true }, ''],
    [{ phase: 'ready' }, ''],
    [null, ''],
  ])('shows %j as %j', (status, text) => {
    render(
      <I18nProvider store={{ load: () => null, save: () => undefined }}>
        <EnginePreparationStrip status={status} />
      </I18nProvider>,
    );
    expect(screen.getByRole('banner', { name: 'Voice engine preparation' }).textContent).toBe(text);
  });
});
