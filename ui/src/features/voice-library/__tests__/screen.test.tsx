import { act, cleanup, fireEvent, render, screen, type RenderResult } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { I18nProvider } from '../../../lib/locale/provider';
import { createAccountStore } from '../../../services/api/account-store';
import type { VoiceEntry } from '../../../services/api/library';
import { mergeVoiceLibrary } from '../../../services/api/merge';
import { closeCustomVoiceDialog, useCustomVoiceDialog } from '../../../services/custom-voices/dialog';
import type { DownloadState } from '../../../services/run-control/voice-samples';
import { resetCommunityAvailability } from '../state/availability';
import { moveInGrid } from '../components/grid-keys';
import { UNMEASURED_COLUMNS, UNMEASURED_ROWS, windowOf } from '../components/grid-window';
import { VoiceLibraryScreen } from '../components/VoiceLibraryScreen';
import { HIGHLIGHT_MS } from '../hooks/useJustCreated';

const LIBRARY: VoiceEntry[] = [
  { id: 'aria', name: 'Aria', category: 'celebrity', image: 'data:image/webp;base64,AA' },
  {
    id: 'custom-1',
    name: 'My Radio',
    isCustom: true,
    image: 'data:image/webp;base64,AA',
    community: { visibility: 'pending', removalRequested: false, protected: false, up: 0, reasonCode: null },
  },
];

function renderScreen(query: string, library = LIBRARY, downloads: Record<string, DownloadState> = {}) {
  const account = createAccountStore({ loadStoreSync: () => null, saveStore: async () => undefined });
  account.getState().setVoiceLibrary(library);
  const onSelectVoice = vi.fn(async () => undefined);
  const cancelDownload = vi.fn();
  const runControl = createStore(() => ({ selectedVoiceId: 'aria', downloads, onSelectVoice, cancelDownload }));
  const params = { current: new URLSearchParams(query) };
  // eslint-disable-next-line prefer-const -- read before the render returns
  let view: RenderResult | undefined;
  const setSearchParams = vi.fn((next: URLSearchParams) => {
    params.current = next;
    view?.rerender(element());
  });
  const element = () => (
    <I18nProvider store={{ load: () => null, save: () => undefined }} loadTable={async () => ({})}>
      <VoiceLibraryScreen
        runControl={runControl}
        account={account}
        refreshLibrary={async () => undefined}
        searchParams={params.current}
        setSearchParams={setSearchParams}
        signedIn={false}
      />
    </I18nProvider>
  );
  view = render(element());
  return { account, onSelectVoice, cancelDownload, runControl, params, setSearchParams };
}

beforeEach(() => {
  resetCommunityAvailability();
  useCustomVoiceDialog.setState({ open: false, justCreatedId: null });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the voice library screen', () => {
  it('opens the creation dialog once for ?create=voice and removes the parameter', () => {
    const { params } = renderScreen('create=voice&tab=my-voices');
    expect(useCustomVoiceDialog.getState().open).toBe(true);
    expect(params.current.toString()).toBe('tab=my-voices');
  });

  it('marks the voice just created on "my voices" for 4 s, after clearing the search', () => {
    vi.useFakeTimers();
    renderScreen('tab=my-voices');
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'zzz' } });
    act(() => closeCustomVoiceDialog('custom-1'));
    const card = document.querySelector('[data-voice-id="custom-1"]')!;
    expect(card.className).toContain('vl-card-new');
    expect(screen.getByRole<HTMLInputElement>('searchbox').value).toBe('');
    expect(card.querySelector('.vl-card-line')?.textContent).toBe('Checking');
    act(() => {
      vi.advanceTimersByTime(HIGHLIGHT_MS - 1);
    });
    expect(card.className).toContain('vl-card-new');
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(card.className).not.toContain('vl-card-new');
  });

  it('says what each card is when two show the same name', () => {
    renderScreen('', mergeVoiceLibrary([...LIBRARY, { id: 'monster', name: 'Monster', category: 'movie' }]));
    const line = (id: string) => document.querySelector(`[data-voice-id="${id}"] .vl-card-line`)?.textContent;
    expect([line('monster'), line('fx_monster'), line('aria'), line('fx_robot')]).toEqual([
      'Voices',
      'Effects',
      undefined,
      undefined,
    ]);
  });

  it("shows each picture as its portrait's background, whatever its link holds", () => {
    renderScreen('', [{ id: 'odd', name: 'Odd', image: 'data:image/png;base64,A"B\\C' }]);
    const picture = document.querySelector<HTMLElement>('[data-voice-id="odd"] .vl-portrait-picture');
    expect(picture?.style.backgroundImage).toBe('url("data:image/png;base64,A\\"B\\\\C")');
  });

  it('shows favourites only once there is one, selects on press and writes the tab in place', () => {
    const { account, onSelectVoice, params } = renderScreen('tab=favourites');
    expect(screen.getByRole('tab', { name: 'All' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.queryByRole('tab', { name: 'Favorites' })).toBeNull();
    act(() => account.getState().toggleFavourite('aria'));
    fireEvent.click(screen.getByRole('tab', { name: 'Favorites' }));
    expect(params.current.get('tab')).toBe('favourites');
    fireEvent.click(document.querySelector('[data-voice-id="aria"] .vl-card-main')!);
    expect(onSelectVoice).toHaveBeenCalledWith('aria');
    fireEvent.click(screen.getByRole('tab', { name: 'All' }));
    expect(params.current.has('tab')).toBe(false);
  });

  it('renders a window of a large library, finds a voice far down it, and says why a download failed', async () => {
    const many = Array.from({ length: 5000 }, (_, i) => ({ id: `many-${i + 1}`, name: `Many voice ${i + 1}` }));
    renderScreen('', [...LIBRARY, ...many], {
      'many-4999': { phase: 'error', progress: 0, error: 'request or response body error: closed' },
    });
    const cards = () => document.querySelectorAll('.vl-grid > *');
    expect(cards()).toHaveLength(UNMEASURED_COLUMNS * UNMEASURED_ROWS);
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'many voice 4999' } });
    await screen.findByText('Connection lost');
    expect([...cards()].map((card) => card.textContent)).toEqual([
      '+Create a voice',
      'Many voice 4999FailedConnection lostTry again♡',
    ]);
  });

  it('a running download offers Cancel from its start, a failed one its reason and Try again; both go with the state', () => {
    const { onSelectVoice, cancelDownload, runControl } = renderScreen('', LIBRARY, {
      aria: { phase: 'downloading', progress: 0.25, error: null },
    });
    const card = () => document.querySelector<HTMLElement>('[data-voice-id="aria"]')!;
    const main = () => card().querySelector<HTMLElement>('.vl-card-main')!;
    const cancel = screen.getByRole('button', { name: 'Cancel: Aria' });
    expect(card().querySelector('[role="progressbar"]')?.textContent).toBe('25%');
    expect(screen.queryByText('Waiting for the download…')).toBeNull();
    // In the tab order right after the card's main button, once the card is the grid's tab stop.
    expect(cancel.tabIndex).toBe(-1);
    act(() => main().focus());
    expect(cancel.tabIndex).toBe(0);
    expect(main().nextElementSibling?.contains(cancel)).toBe(true);

    // Nothing arrives for a while: the text says so, and Cancel keeps its place and the focus.
    cancel.focus();
    act(() =>
      runControl.setState({
        downloads: { aria: { phase: 'downloading', progress: 0.25, error: null, stalled: true } },
      }),
    );
    expect(card().textContent).toContain('Waiting for the download…');
    expect(card().querySelector('[role="progressbar"]')).toBeNull();
    expect(document.activeElement).toBe(cancel);
    act(() => runControl.setState({ downloads: { aria: { phase: 'extracting', progress: 1, error: null } } }));
    expect(document.activeElement).toBe(cancel);
    fireEvent.click(cancel);
    expect(cancelDownload).toHaveBeenCalledWith('aria');
    expect(onSelectVoice).not.toHaveBeenCalled();
    // The run control drops a cancelled download: the card is as before, and has the focus.
    act(() => runControl.setState({ downloads: {} }));
    expect(card().querySelector('.vl-download')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Cancel: Aria' })).toBeNull();
    expect(document.activeElement).toBe(main());

    act(() =>
      runControl.setState({
        downloads: {
          aria: { phase: 'error', progress: 0, error: 'error following redirect: Maximum (5) redirects followed' },
        },
      }),
    );
    expect(card().querySelector('.vl-card-failed')?.textContent).toBe('FailedRedirect loop');
    fireEvent.click(screen.getByRole('button', { name: 'Try again: Aria' }));
    expect(onSelectVoice).toHaveBeenCalledWith('aria');
    act(() => runControl.setState({ downloads: { aria: { phase: 'done', progress: 1, error: null } } }));
    expect(card().querySelector('.vl-download')).toBeNull();
  });

  it('gives the focus to the card when a download ends under its focused Cancel, not when it is elsewhere', () => {
    const { runControl } = renderScreen('', LIBRARY, { aria: { phase: 'downloading', progress: 0, error: null } });
    const main = () => document.querySelector<HTMLElement>('[data-voice-id="aria"] .vl-card-main')!;
    const search = screen.getByRole('searchbox');
    screen.getByRole('button', { name: 'Cancel: Aria' }).focus();
    act(() => runControl.setState({ downloads: { aria: { phase: 'done', progress: 1, error: null } } }));
    expect(document.activeElement).toBe(main());

    act(() => runControl.setState({ downloads: { aria: { phase: 'downloading', progress: 0, error: null } } }));
    screen.getByRole('button', { name: 'Cancel: Aria' }).focus();
    search.focus();
    act(() => runControl.setState({ downloads: {} }));
    expect(document.activeElement).toBe(search);
  });
});

describe('the grid by keyboard', () => {
  // 10 cells in rows of 4: 0 1 2 3 / 4 5 6 7 / 8 9.
  it.each([
    ['ArrowRight', 1, false, 2],
    ['ArrowRight', 1, true, 0],
    ['ArrowLeft', 1, false, 0],
    ['ArrowLeft', 1, true, 2],
    ['ArrowRight', 9, false, 9],
    ['ArrowLeft', 0, false, 0],
    ['ArrowRight', 3, false, 4],
    ['ArrowDown', 1, false, 5],
    ['ArrowDown', 6, false, 9],
    ['ArrowDown', 9, false, 9],
    ['ArrowUp', 9, true, 5],
    ['ArrowUp', 2, false, 2],
    ['Home', 6, true, 0],
    ['End', 1, false, 9],
    ['Enter', 1, false, null],
  ])('%s from %i (right to left: %s) goes to %s', (key, from, rtl, to) => {
    expect(moveInGrid(key, from, 10, 4, rtl)).toBe(to);
  });

  const focusedCell = () => document.activeElement?.closest('[data-cell]')?.getAttribute('data-cell');
  const tabStops = () =>
    [...document.querySelectorAll('.vl-grid [tabindex="0"]')].map((element) =>
      element.closest('[data-cell]')?.getAttribute('data-cell'),
    );

  it.each([false, true])('is one tab stop, and the arrow keys move it (right to left: %s)', (rtl) => {
    const many = Array.from({ length: 20 }, (_, i) => ({ id: `voice-${i + 1}`, name: `Voice ${i + 1}` }));
    const { onSelectVoice } = renderScreen('', many);
    // The direction the language provider gives the page.
    document.documentElement.dir = document.body.dir = rtl ? 'rtl' : 'ltr';
    // The creation tile alone; then one card, its main button and its favourite toggle.
    expect(tabStops()).toEqual(['0']);
    const key = (name: string) => fireEvent.keyDown(document.activeElement!, { key: name });
    screen.getByRole('button', { name: 'Create a voice' }).focus();
    key(rtl ? 'ArrowLeft' : 'ArrowRight');
    expect(focusedCell()).toBe('1');
    expect(tabStops()).toEqual(['1', '1']);
    key('ArrowDown');
    expect(focusedCell()).toBe(String(1 + UNMEASURED_COLUMNS));
    key(rtl ? 'ArrowRight' : 'ArrowLeft');
    expect(focusedCell()).toBe(String(UNMEASURED_COLUMNS));
    key('End');
    expect(focusedCell()).toBe('20');
    fireEvent.click(document.activeElement!);
    expect(onSelectVoice).toHaveBeenCalledWith('voice-20');
    key('Home');
    expect(focusedCell()).toBe('0');
    // A card focused another way (a press, the card just created) is the tab stop from then on.
    act(() => document.querySelector<HTMLElement>('[data-voice-id="voice-3"] .vl-fav')!.focus());
    expect(tabStops()).toEqual(['3', '3']);
  });
});

describe('the grid window', () => {
  const layout = { columns: 4, width: 600, rowStep: 100, viewHeight: 300 };
  it.each([
    [
      'at the top',
      1000,
      0,
      { start: 0, end: 4 * 6, style: { paddingBlockStart: 0, paddingBlockEnd: (250 - 6) * 100 } },
    ],
    [
      'scrolled down',
      1000,
      5000,
      { start: 48 * 4, end: 4 * 56, style: { paddingBlockStart: 4800, paddingBlockEnd: (250 - 56) * 100 } },
    ],
    ['at the end', 10, 5000, { start: 8, end: 10, style: { paddingBlockStart: 200, paddingBlockEnd: 0 } }],
    ['above the grid', 1000, -800, { start: 0, end: 4, style: { paddingBlockStart: 0, paddingBlockEnd: 249 * 100 } }],
  ])('%s', (_where, count, viewTop, expected) => {
    expect(windowOf(count, { ...layout, viewTop })).toEqual(expected);
  });
});
