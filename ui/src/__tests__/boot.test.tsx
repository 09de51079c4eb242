import { act } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { boot, type BootOptions, type LoadedApplication } from '../boot';
import type { DesktopBridge } from '../lib/bridge/bridge';
import { createBrowserFallback } from '../lib/bridge/fallback';
import { classifyError, type FailureReporter } from '../lib/reporting/failure-reporter';
import { FakeShell } from '../testing/fake-shell';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLElement;
let reports: string[];
let reporter: FailureReporter;
const undo: (() => void)[] = [];

beforeEach(() => {
  container = document.body.appendChild(document.createElement('div'));
  reports = [];
  reporter = { report: (source, code) => void reports.push(`${source}: ${code}`), classify: classifyError };
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  undo.splice(0).forEach((step) => step());
  delete window.electron;
  container.remove();
  vi.restoreAllMocks();
});

async function start(options: Partial<BootOptions>) {
  let booted!: ReturnType<typeof boot>;
  await act(async () => {
    booted = boot({
      root: container,
      reporter,
      createBridge: () => ({ api: createBrowserFallback(), hydrate: async () => undefined }),
      load: async () => ({ App: () => <main>application</main> }),
      ...options,
    });
    await booted.loaded;
  });
  undo.push(() => act(() => booted.root.unmount()));
  return booted;
}

it('outside the shell installs the browser stand-in and mounts the application in its wrappers', async () => {
  const createBridge = vi.fn();
  const Frame = ({ children }: { children: React.ReactNode }) => <section data-frame="outer">{children}</section>;
  await start({ createBridge, load: async () => ({ App: () => <main>application</main>, wrappers: [Frame] }) });

  expect(createBridge).not.toHaveBeenCalled();
  expect(await window.electron?.getMicrophoneAccessStatus()).toBe('granted');
  expect(container.innerHTML).toBe('<section data-frame="outer"><main>application</main></section>');
});

it('in the shell installs the bridge, hydrates it and reports a failed hydration', async () => {
  undo.push(new FakeShell({ commands: { open_external_url: null } }).install());
  const bridge: DesktopBridge = {
    api: createBrowserFallback(),
    hydrate: vi.fn(async () => {
      throw new Error('no backend');
    }),
  };
  await start({ createBridge: () => bridge });

  expect(window.electron).toBe(bridge.api);
  expect(bridge.hydrate).toHaveBeenCalledOnce();
  expect(reports).toEqual(['desktop-bridge: initialization_failed']);
  expect(console.error).toHaveBeenCalledWith('Native desktop bridge hydration failed.', expect.any(Error));
});

it('shows the start-up screen while loading and its error state with a retry when loading fails', async () => {
  const reload = vi.fn();
  const Startup = ({ state, onRetry }: { state: string; onRetry?: () => void }) => (
    <button onClick={onRetry}>{state}</button>
  );
  let failLoad!: (error: Error) => void;
  const booted = boot({
    root: container,
    reporter,
    createBridge: vi.fn(),
    Startup,
    reload,
    load: () => new Promise((_, reject) => (failLoad = reject)),
  });
  undo.push(() => act(() => booted.root.unmount()));
  await act(async () => undefined);
  expect(container.textContent).toBe('loading');

  await act(async () => {
    failLoad(new Error('chunk missing'));
    await booted.loaded;
  });
  expect(container.textContent).toBe('error');
  act(() => container.querySelector('button')?.click());
  expect(reload).toHaveBeenCalledOnce();
  expect(reports).toEqual(['app-bootstrap: application_load_failed']);
});

it('keeps a dropped file from navigating the window', async () => {
  await start({});
  for (const type of ['dragover', 'drop']) {
    const event = new Event(type, { cancelable: true, bubbles: true });
    container.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  }
});

it.each([
  ['the application', (finish: (app: LoadedApplication) => void) => finish({ App: () => null })],
  ['the failure notice', (_: unknown, fail: (error: Error) => void) => fail(new Error('chunk missing'))],
])('turns the launch spinner in the wall-clock phase until %s has mounted, then stops it', async (_, settle) => {
  const chrome = document.body.appendChild(document.createElement('div'));
  chrome.id = 'critical-launch-shell';
  const ring = chrome.appendChild(document.createElement('div'));
  ring.className = 'critical-launch-spinner';
  const turn = { currentTime: null as number | null };
  ring.getAnimations = () => [turn as unknown as Animation];
  undo.push(() => chrome.remove());
  vi.spyOn(Date, 'now').mockReturnValue(1_700_000_001_234);
  let finish!: (app: LoadedApplication) => void;
  let fail!: (error: Error) => void;
  const booted = boot({
    root: container,
    reporter,
    createBridge: vi.fn(),
    reload: vi.fn(),
    load: () => new Promise((resolve, reject) => ((finish = resolve), (fail = reject))),
  });
  undo.push(() => act(() => booted.root.unmount()));
  await act(async () => undefined);
  expect(turn.currentTime).toBe(234);
  expect(ring.style.animationPlayState).toBe('');

  await act(async () => {
    settle(finish, fail);
    await booted.loaded;
  });
  expect(ring.style.animationPlayState).toBe('paused');
  expect(ring.style.visibility).toBe('hidden');
});
