import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../../lib/locale/provider';
import { createAccount, type Account } from '../../../services/identity/account';
import { IDENTITY_CONFIG } from '../../../services/identity/config';
import { AccountProvider } from '../../../services/identity/provider';
import { EnginePreparationStrip } from '../components/EnginePreparationStrip';

afterEach(cleanup);

describe('the engine preparation strip', () => {
  it('follows the engine status once the account has restored its state', async () => {
    let publish: ((status: never) => void) | undefined;
    const bridge = { subscribeQuavoraEngineStatus: vi.fn((callback: (status: never) => void) => ((publish = callback), () => (publish = undefined))) };
    let report!: (user: null) => void;
    const account: Account = createAccount({
      config: IDENTITY_CONFIG,
      sdk: () => ({ onAuthStateChanged: (observer: (user: null) => void) => ((report = observer), () => undefined) }) as never,
      bridge: {} as never,
      accountStore: { getState: () => ({ serverUser: null }) } as never,
      analytics: { trackEvent: vi.fn(), setUserId: vi.fn() },
      reporter: { report: vi.fn(), classify: () => '' },
      registerUser: vi.fn(),
      fetchVoiceLibrary: vi.fn(),
    });
    render(
      <I18nProvider store={{ load: () => null, save: () => undefined }}>
        <AccountProvider account={account}>
          <EnginePreparationStrip bridge={bridge} />
        </AccountProvider>
      </I18nProvider>,
    );
    expect(bridge.subscribeQuavoraEngineStatus).not.toHaveBeenCalled();
    act(() => report(null));
    act(() => publish?.({ phase: 'downloading', progress: 0.1 } as never));
    expect(screen.getByRole('banner', { name: 'Voice engine preparation' }).textContent).toBe('Downloading · 10%');
    act(() => publish?.({ phase: 'ready' } as never));
    expect(screen.queryByRole('banner')).toBeNull();
  });
});
