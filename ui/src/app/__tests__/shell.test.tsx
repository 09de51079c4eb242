// The application over the real bridge: the gate, the main view's start-up, the sidebar, the
// routes, the banners and the notices.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../lib/bridge/__tests__/harness';
import { apiContext, configureApi } from '../../services/api/http';
import { PRESENTATION_HIDDEN_VOICE_IDS } from '../frame/presentation';
import { SIGN_OUT_PUSH_LIMIT_MS } from '../main-view/use-main-services';
import { ACCOUNT_MENU_CLOSE_MS } from '../popover';
import { DEVELOPER, LIBRARY, mountApp, USER } from './fixture';

// The sign-in screen of a returning user, and the frame's content surface.
const signInShown = () => screen.getByRole('heading', { name: 'Continue to Quavora Live' });
const onScreen = (name: string) => screen.getByRole('main', { name });

const logged = (ctx: Awaited<ReturnType<typeof mountApp>>) =>
  ctx.shell
    .callsOf('native_append_logs')
    .flatMap((args) => (args['entries'] as { message: string }[]).map((entry) => entry.message));

describe('the gate', () => {
  it('shows the sign-in screen, then the frame on the voice library, and the sign-in screen again after signing out', async () => {
    const ctx = await mountApp();
    await ctx.signIn(null);
    expect(signInShown()).toBeTruthy();

    await ctx.signIn(USER);
    expect(within(onScreen('Voice library')).getByRole('tab', { name: 'All', selected: true })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Voice library' }).getAttribute('aria-current')).toBe('page');
    expect(ctx.named('screen_view')).toEqual([{ screen_name: 'sign_in' }, { screen_name: 'voice_library' }]);
    expect(logged(ctx).filter((line) => line.startsWith('Signed-in user:'))).toEqual([
      'Signed-in user: uid=uid-1 id=server-7 email=ada@example.com',
    ]);

    const polls = ctx.shell.callsOf('get_microphone_access_status').length;
    fireEvent.click(screen.getByRole('button', { name: /My account|Ada Lovelace/ }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sign out' }));
    await ctx.advance(ACCOUNT_MENU_CLOSE_MS);
    expect(signInShown()).toBeTruthy();
    // The main view is gone with its timers.
    await ctx.advance(20_000);
    expect(ctx.shell.callsOf('get_microphone_access_status')).toHaveLength(polls);
  });

  describe('signing out', () => {
    const api = { ...apiContext() };
    afterEach(() => {
      configureApi(api);
      vi.restoreAllMocks();
    });

    // The board saves sent to the account, each with the number of sign-outs begun by then.
    function account(ctx: Awaited<ReturnType<typeof mountApp>>) {
      const saves: { name: unknown; signOuts: number }[] = [];
      const control = { hang: false };
      configureApi({ idToken: async () => 'id-token' });
      vi.stubGlobal(
        'fetch',
        vi.fn(async (url: string, init: RequestInit = {}) => {
          if (init.method === 'PUT' && /\/boards\/board_/.test(url)) {
            saves.push({
              name: (JSON.parse(init.body as string) as { name: unknown }).name,
              signOuts: ctx.named('sign_out').length,
            });
            if (control.hang) return new Promise<Response>(() => undefined);
          }
          return new Response('{}');
        }),
      );
      return { saves, control };
    }

    async function newBoardThenSignOut(ctx: Awaited<ReturnType<typeof mountApp>>, name: string) {
      fireEvent.click(within(screen.getByRole('navigation')).getByRole('button', { name: 'Sounds' }));
      fireEvent.click(screen.getByRole('tab', { name: 'Boards' }));
      fireEvent.click(screen.getByRole('button', { name: 'New board' }));
      fireEvent.change(screen.getByRole('textbox', { name: 'Board name' }), { target: { value: name } });
      fireEvent.click(screen.getByRole('button', { name: 'Create' }));
      fireEvent.click(screen.getByRole('button', { name: /Ada Lovelace/ }));
      fireEvent.click(screen.getByRole('menuitem', { name: 'Sign out' }));
    }

    it('pushes a board edit made just before signing out first; a push that hangs holds it up 3 s at most', async () => {
      const ctx = await mountApp();
      const { saves, control } = account(ctx);
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      await ctx.signIn();
      await newBoardThenSignOut(ctx, 'Party');
      await ctx.advance(ACCOUNT_MENU_CLOSE_MS);
      expect(saves).toEqual([{ name: 'Party', signOuts: 0 }]);
      expect(signInShown()).toBeTruthy();
      expect(ctx.named('sign_out')).toHaveLength(1);

      await ctx.signIn();
      control.hang = true;
      await newBoardThenSignOut(ctx, 'Quiet');
      await ctx.advance(SIGN_OUT_PUSH_LIMIT_MS - 1);
      expect(ctx.named('sign_out')).toHaveLength(1);
      await ctx.advance(1);
      expect(ctx.named('sign_out')).toHaveLength(2);
      expect(signInShown()).toBeTruthy();
      expect(saves.at(-1)).toEqual({ name: 'Quiet', signOuts: 1 });
      expect(warn).toHaveBeenCalledWith('[soundboard]', expect.stringContaining('still unsent'));
    });
  });

  it("ends a running voice before the sign-in screen shows, and before another account's view", async () => {
    let state = 'running';
    const stopped = deferred<unknown>();
    const ctx = await mountApp({
      methods: {
        voiceTransformGetStatus: () => ({ state, message: '', startedAt: 1, updatedAt: 2 }),
        voiceTransformStop: () => stopped.promise,
      },
    });
    await ctx.signIn();
    fireEvent.click(screen.getByRole('button', { name: /Ada Lovelace/ }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sign out' }));
    await ctx.advance(ACCOUNT_MENU_CLOSE_MS);
    expect(ctx.shell.methodCalls('voiceTransformStop')).toHaveLength(1);
    expect(screen.queryByRole('heading', { name: 'Continue to Quavora Live' })).toBeNull();
    state = 'idle';
    await act(async () =>
      stopped.resolve({ ok: true, status: { state: 'idle', message: '', startedAt: null, updatedAt: 3 } }),
    );
    await ctx.advance(0);
    expect(signInShown()).toBeTruthy();

    // Another account while a voice runs: its run ends first; with nothing running nothing stops.
    await ctx.signIn();
    state = 'starting';
    await ctx.signIn(DEVELOPER);
    expect(ctx.shell.methodCalls('voiceTransformStop')).toHaveLength(2);
    expect(onScreen('Voice library')).toBeTruthy();
    state = 'idle';
    await ctx.signIn(null);
    expect(ctx.shell.methodCalls('voiceTransformStop')).toHaveLength(2);
    expect(signInShown()).toBeTruthy();
  });

  it('shows onboarding while it is not completed, and the frame once it is', async () => {
    const ctx = await mountApp({ settings: { onboardingCompleted: false } });
    await ctx.signIn();
    expect(ctx.properties).toContainEqual({ onboarding_completed: false });
    expect(screen.getByRole('progressbar').textContent).toBe('Step 2 of 5');
    for (let step = 0; step < 3; step += 1) fireEvent.click(screen.getByRole('button', { name: 'Skip' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open voice library' }));
    expect(onScreen('Voice library')).toBeTruthy();
    await ctx.advance(0);
    expect(ctx.named('onboarding_completed')).toEqual([{ duration_seconds: expect.any(Number) }]);
    expect(ctx.shell.callsOf('native_set_app_settings').map((args) => args['partial'])).toEqual([
      { onboardingCompleted: true },
    ]);
    const setup = ctx.shell
      .callsOf('native_save_store')
      .find((args) => args['key'] === 'quavora-onboarding-setup-state');
    expect(JSON.parse(setup!['value'] as string)).toMatchObject({ version: 2, inputDevice: expect.any(String) });
  });

  it('waits 750 ms for an unknown onboarding flag, then shows onboarding', async () => {
    const settings = deferred();
    const ctx = await mountApp({ commands: { native_get_app_settings: () => settings.promise } });
    await act(async () => undefined);
    await ctx.signIn();
    // signIn advanced the clock by 1 s: the fallback has happened.
    expect(screen.getByRole('heading', { level: 1, name: 'Set up your microphone' })).toBeTruthy();
  });
});

describe('the main view', () => {
  it('shows the microphone-denied banner while access is denied, counting it once', async () => {
    let status = 'denied';
    const ctx = await mountApp({ commands: { get_microphone_access_status: () => ({ status }) } });
    await ctx.signIn();
    expect(screen.getByRole('alert').textContent).toContain('Microphone Access Denied');
    await ctx.advance(5_000);
    status = 'granted';
    await ctx.advance(5_000);
    expect(screen.queryByText('Microphone Access Denied')).toBeNull();
    status = 'restricted';
    await ctx.advance(5_000);
    expect(screen.getByText('Microphone Access Denied')).toBeTruthy();
    expect(ctx.named('mic_access_denied_shown')).toHaveLength(1);
    expect(ctx.properties).toContainEqual({ virtual_mic_installed: false });
  });

  it('opens the developer panel with Ctrl+D for developers only; others land on the library', async () => {
    const ctx = await mountApp();
    await ctx.signIn(USER);
    fireEvent.keyDown(window, { key: 'd', code: 'KeyD', ctrlKey: true });
    expect(onScreen('Voice library')).toBeTruthy();

    await ctx.signIn(null);
    await ctx.signIn(DEVELOPER);
    fireEvent.keyDown(window, { key: 'd', code: 'KeyD', ctrlKey: true });
    expect(screen.getByRole('heading', { level: 1, name: 'Development' })).toBeTruthy();
    expect(ctx.named('screen_view').at(-1)).toEqual({ screen_name: 'dev' });
  });

  it('skips from after the sidebar past the screen to the dock', async () => {
    const ctx = await mountApp();
    await ctx.signIn(USER);
    const skip = screen.getByRole('button', { name: 'Skip to voice controls' });
    expect(skip.compareDocumentPosition(onScreen('Voice library')) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    fireEvent.click(skip);
    expect(within(screen.getByRole('contentinfo')).getAllByRole('button')[0]).toBe(document.activeElement);
  });

  it('keeps the hidden voices out of the library grid in presentation mode, for developers only', async () => {
    const [hiddenId] = PRESENTATION_HIDDEN_VOICE_IDS;
    const ctx = await mountApp({
      store: { 'quavora-dev-overrides': JSON.stringify({ state: { presentationMode: true }, version: 0 }) },
    });
    const shown = async (user: typeof USER) => {
      await ctx.signIn(user);
      act(() => ctx.accountStore.getState().setVoiceLibrary([...LIBRARY, { id: hiddenId!, name: 'Hidden' }]));
      return ['aria', hiddenId].filter((id) => document.querySelector(`[data-voice-id="${id}"]`));
    };
    expect(await shown(USER)).toEqual(['aria', hiddenId]);

    await ctx.signIn(null);
    expect(await shown(DEVELOPER)).toEqual(['aria']);
    fireEvent.keyDown(window, { key: 'd', code: 'KeyD', ctrlKey: true });
    fireEvent.click(screen.getByRole('switch', { name: /Presentation mode/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Voice library' }));
    expect(document.querySelector(`[data-voice-id="${hiddenId}"]`)).toBeTruthy();
  });

  it("answers the local API's requests while a user is signed in", async () => {
    const ctx = await mountApp({
      methods: { customVoiceApiReply: null, soundboardRequest: { ok: true, playing: [] } },
    });
    await ctx.signIn();
    await act(async () => ctx.shell.emitBackend('soundApiRequest', { requestId: 'r1', action: 'list' }));
    await ctx.advance(0);
    expect(ctx.shell.methodCalls('customVoiceApiReply')).toEqual([
      {
        requestId: 'r1',
        status: 200,
        body: { ok: true, boards: [{ id: 'starter', name: 'Starter board', pads: expect.any(Array) }] },
      },
    ]);

    await ctx.signIn(null);
    await act(async () => ctx.shell.emitBackend('soundApiRequest', { requestId: 'r2', action: 'list' }));
    await ctx.advance(0);
    expect(ctx.shell.methodCalls('customVoiceApiReply')).toHaveLength(1);
  });

  it('saves the logs after five quick presses on the logo', async () => {
    const ctx = await mountApp();
    await ctx.signIn();
    const logo = screen.getByRole('button', { name: 'Quavora' });
    for (let press = 0; press < 5; press += 1) {
      fireEvent.click(logo);
      await ctx.advance(700);
    }
    expect(ctx.shell.callsOf('native_export_logs')).toEqual([{ filePath: '/tmp/quavora-logs.txt' }]);
  });

  it('closes the account menu on a press outside after its animation, and opens the account tab', async () => {
    const ctx = await mountApp();
    await ctx.signIn();
    const account = screen.getByRole('button', { name: /Ada Lovelace/ });
    fireEvent.click(account);
    expect(screen.getByRole('menu')).toBeTruthy();
    fireEvent.pointerDown(document.body);
    await ctx.advance(ACCOUNT_MENU_CLOSE_MS - 1);
    expect(screen.getByRole('menu')).toBeTruthy();
    await ctx.advance(1);
    expect(screen.queryByRole('menu')).toBeNull();

    fireEvent.click(account);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Account & plan' }));
    await ctx.advance(0);
    expect(screen.getByRole('tab', { name: 'Account', selected: true })).toBeTruthy();
    expect(ctx.named('screen_view').at(-1)).toEqual({ screen_name: 'settings' });
  });
});

describe('the banners', () => {
  it('shows the engine preparation as a bar, and a failure until it is closed or a newer one arrives', async () => {
    const ctx = await mountApp({
      methods: {
        retryQuavoraEngineInstall: { phase: 'downloading', progress: 0.25, updatedAt: 30 },
      },
    });
    await ctx.signIn();
    await act(async () =>
      ctx.shell.emitBackend('quavoraEngineStatus', { phase: 'downloading', progress: 0.42, updatedAt: 10 }),
    );
    const bar = screen.getByRole('progressbar', { name: 'Voice engine preparation' });
    expect(bar.getAttribute('aria-valuenow')).toBe('42');

    const failure = {
      phase: 'error',
      errorCode: 'insufficient_disk_space',
      requiredBytes: 2_000_000_000,
      retryable: true,
      variant: 'linux-x86_64-cpu',
    };
    await act(async () => ctx.shell.emitBackend('quavoraEngineStatus', { ...failure, updatedAt: 20 }));
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain('It needs 2.0\u00a0GB free.');
    fireEvent.click(within(alert).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => ctx.shell.emitBackend('quavoraEngineStatus', { ...failure, updatedAt: 21 }));
    fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: 'Try again' }));
    await ctx.advance(0);
    expect(ctx.named('engine_retry_started')).toEqual([{ variant: 'linux-x86_64-cpu', stage: 'error' }]);
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('25');
  });

  it('a failed model install is one notice above the dock, beside a failed start; a successful retry ends both', async () => {
    const ctx = await mountApp({
      methods: {
        retryQuavoraEngineInstall: { phase: 'downloading', progress: 0, updatedAt: 30 },
      },
    });
    await ctx.signIn();
    const failure = { phase: 'error', errorCode: 'download_failed', retryable: true, variant: 'linux-x86_64-cpu' };
    await act(async () => ctx.shell.emitBackend('quavoraEngineStatus', { ...failure, updatedAt: 20 }));
    // A start meanwhile fails on the missing engine.
    await act(async () =>
      ctx.shell.emitBackend('voiceTransformStatus', {
        state: 'error',
        message: 'The downloaded model package is incomplete. Retry engine setup to repair it.',
        startedAt: null,
        updatedAt: 25,
      }),
    );
    const voiceButton = () => screen.getByRole('button', { name: /^Voice changer: / });
    expect(voiceButton().getAttribute('aria-label')).toBe('Voice changer: Retry');

    // One notice, in the strip above the dock: nothing over the library's tabs and search.
    const alerts = screen.getAllByRole('alert');
    expect(alerts).toHaveLength(1);
    expect(alerts[0]!.textContent).toContain('The voice engine could not be prepared.');
    expect(alerts[0]!.closest('.notices')).not.toBeNull();
    expect(document.querySelector('.app-banners')?.textContent).toBe('');
    expect(screen.getByRole('tablist').closest('.notices')).toBeNull();

    fireEvent.click(within(alerts[0]!).getByRole('button', { name: 'Try again' }));
    await ctx.advance(0);
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () =>
      ctx.shell.emitBackend('quavoraEngineStatus', { phase: 'ready', variant: 'linux-x86_64-cpu', updatedAt: 40 }),
    );
    await ctx.advance(0);
    // Ready again: neither the failure nor the failed start's error, and the button starts.
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByRole('progressbar', { name: 'Voice engine preparation' })).toBeNull();
    expect(voiceButton().getAttribute('aria-label')).toBe('Voice changer: Start');
  });

  it('shows a storage failure until it is closed, and again when it comes back', async () => {
    let fail = true;
    const ctx = await mountApp({
      commands: {
        native_save_store: (args: unknown) => {
          if (fail && (args as { key: string }).key === 'probe')
            throw new Error('No space left on device (os error 28)');
          return null;
        },
      },
    });
    await ctx.signIn();
    // The failing writes reject; what is checked is the notice they raise.
    await act(() => ctx.api.saveStore('probe', '1').catch(() => undefined));
    expect(screen.getByRole('alert').textContent).toContain('Your disk is full.');
    fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: 'Close' }));
    await act(() => ctx.api.saveStore('probe', '2').catch(() => undefined));
    expect(screen.queryByRole('alert')).toBeNull();
    fail = false;
    await act(() => ctx.api.saveStore('probe', '3'));
    fail = true;
    await act(() => ctx.api.saveStore('probe', '4').catch(() => undefined));
    expect(screen.getByRole('alert').textContent).toContain('Your disk is full.');
  });

  it('tells once which settings went back to their defaults and where the old file is kept', async () => {
    const kept = '/home/ada/.local/share/quavora/store/appSettings.json.unreadable-20261218T094700Z';
    const ctx = await mountApp();
    await ctx.signIn();
    await act(async () =>
      ctx.shell.emitBackend('storeRecovered', { key: 'appSettings', keptAs: kept, reset: ['apiPort', 'apiKey'] }),
    );
    const told = () => screen.getByRole('alert').textContent ?? '';
    expect(told()).toContain('Some settings could not be read and went back to their defaults: Endpoint and API key.');
    expect(told()).toContain(`The old file is kept as \u2068${kept}\u2069.`);
    expect(told()).toContain('The local API has a new key');
    fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('alert')).toBeNull();

    await act(async () =>
      ctx.shell.emitBackend('storeRecovered', { key: 'quavora-voice-config-v1', keptAs: '/v.json.x', reset: [] }),
    );
    expect(told()).toContain('Your voice settings could not be read and went back to their defaults.');
    expect(told()).not.toContain('Endpoint');
  });
});
