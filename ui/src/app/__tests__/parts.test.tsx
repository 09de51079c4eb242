// Parts of the frame on their own: the notices' order and hiding rule, the update card and the
// reveal overlay's timing.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { DOWNLOAD_URL } from '../../config/site';
import type { AutoUpdateStatus } from '../../lib/bridge/updates';
import { I18nProvider } from '../../lib/locale/provider';
import { overridePlatform } from '../../lib/platform/platform';
import { createAccountStore } from '../../services/api/account-store';
import type { RunControl, RunControlState } from '../../services/run-control/run-control';
import { UpdateCard, UpdateStatusContext } from '../frame/UpdateCard';
import { markReachable } from '../../services/api/reachability';
import { Notices } from '../notices/Notices';
import { PartBoundary } from '../PartBoundary';
import { FADE_MS, FONTS_WAIT_MS, MIN_COVER_MS, RevealOverlay } from '../RevealOverlay';
import { ShellDepsContext, type ShellDeps } from '../shell-deps';
import { LIBRARY } from './fixture';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function within(deps: Partial<ShellDeps>, children: ReactNode) {
  return render(
    <I18nProvider store={{ load: () => 'en', save: () => undefined }} loadTable={async () => ({})}>
      <ShellDepsContext.Provider value={deps as ShellDeps}>{children}</ShellDepsContext.Provider>
    </I18nProvider>,
  );
}

describe('the notices (on Linux)', () => {
  beforeEach(() => overridePlatform('linux'));
  afterEach(() => overridePlatform(undefined));
  const store = () => {
    const accountStore = createAccountStore({ loadStoreSync: () => null, saveStore: async () => undefined });
    accountStore.getState().setVoiceLibrary(LIBRARY);
    return accountStore;
  };
  const runControl = (state: Partial<RunControlState>) =>
    createStore(() => ({
      defaultMicNotice: false,
      errorNotice: null,
      feedback: null,
      dismissErrorNotice: vi.fn(),
      answerFeedback: vi.fn(),
      closeFeedback: vi.fn(),
      ...state,
    })) as unknown as RunControl;
  const everything: Partial<RunControlState> = {
    defaultMicNotice: true,
    errorNotice: { message: 'No microphone is connected.', textKey: 'voiceError.noMicrophone', updatedAt: 1 },
    feedback: { voiceId: 'aria', runId: 'run-1', qualityMode: 'adaptive', answered: false },
  };
  const shown = () =>
    [...document.querySelectorAll('.notice')].map(
      (notice) => notice.querySelector('.notice-title, .notice-body')?.textContent,
    );

  it.each<[string, boolean, (string | undefined)[]]>([
    [
      'in their order',
      false,
      [
        "While the voice changer is on, Quavora Mic is your computer's default microphone, so call and recording apps hear your new voice.",
        'No microphone found. Connect a microphone, then try again.',
        'How did Aria sound?',
      ],
    ],
    [
      'without the run error and the feedback while the microphone is denied',
      true,
      [
        "While the voice changer is on, Quavora Mic is your computer's default microphone, so call and recording apps hear your new voice.",
        'Microphone Access Denied',
      ],
    ],
  ])('show %s', (_name, micDenied, texts) => {
    within(
      { accountStore: store(), bridge: { openMicrophoneSettings: vi.fn(async () => undefined) } as never },
      <Notices runControl={runControl(everything)} micDenied={micDenied} retryServices={async () => undefined} />,
    );
    expect(shown()).toEqual(texts);
  });

  it('pass the feedback answer and the thanks on', () => {
    const control = runControl(everything);
    const view = within(
      { accountStore: store(), bridge: {} as never },
      <Notices runControl={control} micDenied={false} retryServices={async () => undefined} />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Not great' }));
    expect(control.getState().answerFeedback).toHaveBeenCalledWith(-1);
    act(() => control.setState({ feedback: { ...everything.feedback!, answered: true } }));
    expect(screen.getByText('Thank you for your feedback!').getAttribute('role')).toBe('status');
    expect(screen.queryByRole('button', { name: 'Good' })).toBeNull();
    view.unmount();
  });
});

describe('the product services out of reach', () => {
  afterEach(() => markReachable(true));

  it('shows a notice first until they answer again; its retry asks them again', async () => {
    const retry = vi.fn(async () => markReachable(true));
    const control = createStore(() => ({
      defaultMicNotice: true,
      errorNotice: null,
      feedback: null,
    })) as unknown as RunControl;
    within(
      {
        accountStore: createAccountStore({ loadStoreSync: () => null, saveStore: async () => undefined }),
        bridge: {} as never,
      },
      <Notices runControl={control} micDenied={false} retryServices={retry} />,
    );
    expect(document.querySelectorAll('.notice')).toHaveLength(1);
    act(() => markReachable(false));
    expect(document.querySelector('.notice')?.textContent).toContain("Quavora Live can't reach its online services.");
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Try again' })));
    expect(retry).toHaveBeenCalledOnce();
    expect(screen.queryByText(/can't reach its online services/)).toBeNull();
  });
});

describe('a part that fails to render', () => {
  it('leaves a notice with a retry in its place, and the rest of the window as it was', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const state = { broken: true };
    function Fragile() {
      if (state.broken) throw new Error('name is an object');
      return <p>Library</p>;
    }
    within(
      {},
      <>
        <PartBoundary>
          <Fragile />
        </PartBoundary>
        <p>Dock</p>
      </>,
    );
    expect(screen.getByRole('alert').textContent).toContain('Something went wrong here.');
    expect(screen.getByText('Dock')).toBeTruthy();
    state.broken = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('Library')).toBeTruthy();
    vi.restoreAllMocks();
  });
});

describe('the update card', () => {
  it('shows a ready update once per version, installs it on a press and is pressable again after a failure', async () => {
    const events: [string, unknown][] = [];
    let fail: (error: Error) => void = () => undefined;
    const bridge = { installUpdate: vi.fn(() => new Promise<void>((_resolve, reject) => (fail = reject))) };
    const analytics = { trackEvent: (name: string, params: unknown) => void events.push([name, params]) };
    const card = (status: AutoUpdateStatus | null) => (
      <ShellDepsContext.Provider value={{ bridge, analytics } as never}>
        <UpdateStatusContext.Provider value={status}>
          <UpdateCard />
        </UpdateStatusContext.Provider>
      </ShellDepsContext.Provider>
    );
    const view = within({}, card({ state: 'downloading', version: '2.13.0', progress: 40 }));
    expect(screen.queryByRole('button')).toBeNull();
    view.rerender(card({ state: 'ready', version: '2.13.0' }));
    view.rerender(card({ state: 'ready', version: '2.13.0' }));
    const button = screen.getByRole('button');
    expect(button.textContent).toBe('Update readyVersion 2.13.0');
    fireEvent.click(button);
    fireEvent.click(button);
    expect(button.textContent).toBe('Preparing…Version 2.13.0');
    expect(bridge.installUpdate).toHaveBeenCalledTimes(1);
    await act(async () => fail(new Error('The update could not be installed.')));
    expect(button.textContent).toBe('Update readyVersion 2.13.0');
    view.rerender(card({ state: 'ready', version: '2.14.0' }));
    expect(events).toEqual([
      ['update_banner_shown', { version: '2.13.0' }],
      ['update_applied', { version: '2.13.0' }],
      ['update_banner_shown', { version: '2.14.0' }],
    ]);
  });
});

describe('the update card where updates are not installed', () => {
  it('offers the download page for a newer version', () => {
    const bridge = { openExternalUrl: vi.fn(async () => ({ ok: true })), installUpdate: vi.fn() };
    within(
      { bridge, analytics: { trackEvent: vi.fn() } } as never,
      <UpdateStatusContext.Provider value={{ state: 'available', version: '2.13.0' }}>
        <UpdateCard />
      </UpdateStatusContext.Provider>,
    );
    const button = screen.getByRole('button');
    expect(button.textContent).toBe('A new version is available.Version 2.13.0');
    fireEvent.click(button);
    expect(bridge.openExternalUrl).toHaveBeenCalledWith({ url: DOWNLOAD_URL });
    expect(bridge.installUpdate).not.toHaveBeenCalled();
  });

  it('offers the address to copy when no browser opens, from the card or from the update check', async () => {
    const bridge = { openExternalUrl: vi.fn(async () => ({ ok: false })), installUpdate: vi.fn() };
    const clipboard = { writeText: vi.fn(async () => undefined) };
    const card = (status: AutoUpdateStatus) => (
      <ShellDepsContext.Provider value={{ bridge, analytics: { trackEvent: vi.fn() } } as never}>
        <UpdateStatusContext.Provider value={status}>
          <UpdateCard clipboard={clipboard} />
        </UpdateStatusContext.Provider>
      </ShellDepsContext.Provider>
    );
    const view = within({}, card({ state: 'available', version: '2.13.0' }));
    await act(async () => void fireEvent.click(screen.getByRole('button')));
    const dialog = screen.getByRole('dialog', { name: 'A new version is available.' });
    expect(screen.getByRole('alert').textContent).toBe(
      "Your browser didn't open. Copy the download link and open it in your browser.",
    );
    expect((screen.getByLabelText('Download link') as HTMLInputElement).value).toBe(DOWNLOAD_URL);
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Copy download link' })));
    expect(clipboard.writeText).toHaveBeenCalledWith(DOWNLOAD_URL);
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();

    // The check's own dialog found no browser: its status opens the dialog once.
    const failed: AutoUpdateStatus = { state: 'available', version: '2.13.0', pageNotOpened: true };
    view.rerender(card(failed));
    fireEvent.click(within(screen.getByRole('dialog')).getAllByRole('button', { name: 'Close' }).at(-1)!);
    view.rerender(card(failed));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the reveal overlay', () => {
  const frames = (callback: () => void) => void setTimeout(callback, 16);
  const overlay = () => document.querySelector('.reveal-overlay');

  it.each([
    ['fonts that are ready at once', () => Promise.resolve(), MIN_COVER_MS],
    ['fonts that never finish', () => new Promise(() => undefined), FONTS_WAIT_MS],
  ])('covers the page for %s, then fades out over two frames and 460 ms', async (_name, fontsReady, covered) => {
    within({ fontsReady, nextFrame: frames }, <RevealOverlay />);
    await act(() => vi.advanceTimersByTimeAsync(covered + 2 * 16 - 1));
    expect(overlay()?.className).toBe('reveal-overlay');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(overlay()?.className).toBe('reveal-overlay reveal-overlay-fading');
    await act(() => vi.advanceTimersByTimeAsync(FADE_MS));
    expect(overlay()).toBeNull();
  });
});
