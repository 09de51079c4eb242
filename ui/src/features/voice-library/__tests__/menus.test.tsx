// The voice library's native menus over a FakeShell: each menu's entries by the voice's state,
// what a choice opens, one menu at a time, none left open when the screen goes, the text when a
// menu cannot open, and the focus back on the button after a menu closed without a choice or
// after the dialog its entry opened.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { I18nProvider } from '../../../lib/locale/provider';
import { createAccountStore } from '../../../services/api/account-store';
import { configureApi } from '../../../services/api/http';
import type { VoiceCommunity, VoiceEntry } from '../../../services/api/library';
import { fail, FakeShell } from '../../../testing/fake-shell';
import { resetCommunityAvailability } from '../state/availability';
import { VoiceLibraryScreen } from '../components/VoiceLibraryScreen';

const custom = (id: string, community: Partial<VoiceCommunity>): VoiceEntry => ({
  id,
  name: id,
  isCustom: true,
  image: 'data:image/webp;base64,AA',
  community: {
    visibility: 'private',
    removalRequested: false,
    protected: false,
    up: 0,
    reasonCode: null,
    ...community,
  },
});

const LIBRARY: VoiceEntry[] = [
  { id: 'aria', name: 'Aria', category: 'movie', image: 'data:image/webp;base64,AA' },
  custom('private', {}),
  custom('rejected', { visibility: 'rejected' }),
  custom('public', { visibility: 'public' }),
  custom('pending', { visibility: 'pending' }),
  custom('protected', { visibility: 'public', protected: true }),
  custom('asked', { visibility: 'public', protected: true, removalRequested: true }),
  { id: 'saved', name: 'Saved', isCommunity: true, image: 'data:image/webp;base64,AA' },
];

let shell: FakeShell;
let uninstall: () => void;

// The REST client: the community's first page answers (or fails: no community), nothing else.
function api(community: boolean) {
  configureApi({
    apiBase: 'https://api.quavora.test',
    idToken: async () => 'token',
    fetch: async (input) => {
      if (community && String(input).includes('/community/voices?')) {
        return new Response(
          JSON.stringify({ data: [{ id: 'stranger', name: 'Stranger', saved: false }], nextCursor: null }),
        );
      }
      return new Response(JSON.stringify({ status: 'error', reason: 'not_found' }), { status: 404 });
    },
    reporter: { report: () => undefined, classify: () => 'operation_failed' },
  });
}

async function renderScreen(query = 'tab=my-voices') {
  const account = createAccountStore({ loadStoreSync: () => null, saveStore: async () => undefined });
  account.getState().setVoiceLibrary(LIBRARY);
  const runControl = createStore(() => ({
    selectedVoiceId: 'aria',
    downloads: {},
    onSelectVoice: async () => undefined,
    cancelDownload: () => undefined,
  }));
  let params = new URLSearchParams(query);
  const element = () => (
    <I18nProvider store={{ load: () => null, save: () => undefined }} loadTable={async () => ({})}>
      <VoiceLibraryScreen
        runControl={runControl}
        account={account}
        refreshLibrary={async () => undefined}
        searchParams={params}
        setSearchParams={(next) => {
          params = next;
          view.rerender(element());
        }}
        signedIn={false}
      />
    </I18nProvider>
  );
  const view = render(element());
  await act(async () => undefined);
  return { view, params: () => params };
}

const menuButton = (name: string) => screen.getByRole('button', { name: new RegExp(`actions: ${name}$`) });

async function openMenu(name: string) {
  fireEvent.click(menuButton(name));
  return act(() => shell.menu());
}

beforeEach(() => {
  resetCommunityAvailability();
  shell = new FakeShell();
  uninstall = shell.install();
});
afterEach(() => {
  cleanup();
  uninstall();
});

describe('the menus of the voice library', () => {
  it('offer the community entry that fits each own voice, and the saving entry of community voices', async () => {
    api(true);
    await renderScreen();
    const cases: [string, string[]][] = [
      ['private', ['Edit', 'Share in Community', '-', 'Delete']],
      ['rejected', ['Edit', 'Share in Community', '-', 'Delete']],
      ['public', ['Edit', 'Remove from Community', '-', 'Delete']],
      ['pending', ['Edit', 'Remove from Community', '-', 'Delete']],
      ['protected', ['Edit', 'Request removal', '-', 'Delete']],
      ['asked', ['Edit', '(Removal requested)', '-', 'Delete']],
      ['Saved', ['Remove from library', '-', 'Report']],
    ];
    for (const [voice, texts] of cases) {
      const menu = await openMenu(voice);
      expect(menu.texts, voice).toEqual(texts);
      await act(async () => menu.dismiss());
    }
  });

  it('leave the community entry out while the community is unavailable', async () => {
    api(false);
    await renderScreen();
    const menu = await openMenu('public');
    expect(menu.texts).toEqual(['Edit', '-', 'Delete']);
  });

  it('offer saving on the community tab and the categories with the active one checked', async () => {
    api(true);
    const { params } = await renderScreen('tab=community');
    let menu = await openMenu('Stranger');
    expect(menu.texts).toEqual(['Add to library', '-', 'Report']);
    await act(async () => menu.dismiss());

    await act(async () => fireEvent.click(screen.getByRole('tab', { name: 'All' })));
    fireEvent.click(screen.getByRole('button', { name: 'Categories' }));
    menu = await act(() => shell.menu());
    expect(menu.texts).toEqual(['Celebrities', 'Politicians', 'Movies', 'Games', 'Professional']);
    await act(async () => menu.choose('movies'));
    expect(params().get('tab')).toBe('movies');
    fireEvent.click(screen.getByRole('button', { name: 'Movies' }));
    menu = await act(() => shell.menu());
    expect(menu.texts).toEqual(['Celebrities', 'Politicians', '[x] Movies', 'Games', 'Professional']);
  });

  it('open the dialog of the entry chosen, the removal dialog for deleting a protected voice', async () => {
    api(true);
    await renderScreen();
    let menu = await openMenu('private');
    await act(async () => menu.choose('delete'));
    expect(screen.getByRole('alertdialog').textContent).toContain('Delete this voice?');
    await act(async () => fireEvent.keyDown(screen.getByRole('alertdialog'), { key: 'Escape' }));

    menu = await openMenu('protected');
    await act(async () => menu.choose('delete'));
    expect(screen.getByRole('dialog', { name: 'Request removal' })).toBeTruthy();
  });

  it('move the focus into the dialog an entry opens, and back to the menu button after Escape and after a choice', async () => {
    api(true);
    await renderScreen();
    for (const close of ['Escape', 'Cancel']) {
      const button = menuButton('private');
      button.focus();
      const menu = await openMenu('private');
      await act(async () => menu.choose('delete'));
      const dialog = screen.getByRole('alertdialog');
      expect(dialog.contains(document.activeElement)).toBe(true);
      if (close === 'Escape') fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      else fireEvent.click(within(dialog).getByRole('button', { name: close }));
      await act(async () => undefined);
      expect(screen.queryByRole('alertdialog')).toBeNull();
      expect(document.activeElement).toBe(button);
    }
  });

  it('keep one menu open at a time and close it when the screen goes', async () => {
    api(true);
    const { view } = await renderScreen();
    const first = await openMenu('private');
    fireEvent.click(menuButton('public'));
    await act(async () => undefined);
    expect(first.open).toBe(false);
    const second = shell.openMenu!;
    expect(second.texts[1]).toBe('Remove from Community');
    await act(async () => second.choose('unpublish'));
    expect(screen.getByRole('alertdialog', { name: 'Remove from Community?' })).toBeTruthy();

    fireEvent.click(menuButton('pending'));
    const left = await act(() => shell.menu());
    view.unmount();
    await act(async () => undefined);
    expect(left.open).toBe(false);
    expect(shell.callsOf('menu.close')).toHaveLength(1);
  });

  it('open from a focused card on Shift+F10 or the Menu key, and give the focus back to it', async () => {
    api(true);
    await renderScreen();
    const card = (id: string) => document.querySelector<HTMLElement>(`[data-voice-id="${id}"] .vl-card-main`)!;
    for (const key of [{ key: 'F10', shiftKey: true }, { key: 'ContextMenu' }]) {
      card('private').focus();
      fireEvent.keyDown(card('private'), key);
      const menu = await act(() => shell.menu());
      expect(menu.texts[0]).toBe('Edit');
      await act(async () => menu.dismiss());
      expect(document.activeElement).toBe(card('private'));
    }
    // F10 alone is no menu key; a voice of the catalogue has no menu.
    fireEvent.keyDown(card('private'), { key: 'F10' });
    await act(async () => undefined);
    expect(shell.menus).toHaveLength(2);
    fireEvent.click(screen.getByRole('tab', { name: 'All' }));
    fireEvent.keyDown(card('aria'), { key: 'F10', shiftKey: true });
    await act(async () => undefined);
    expect(shell.menus).toHaveLength(2);
  });

  it('give the focus back to the button when a menu closes without a choice, and say when one cannot open', async () => {
    api(true);
    await renderScreen();
    const button = menuButton('private');
    const menu = await openMenu('private');
    screen.getByRole('searchbox').focus();
    await act(async () => menu.dismiss());
    expect(document.activeElement).toBe(button);

    shell.command('menu.popup', fail('The menu could not be opened.'));
    fireEvent.click(button);
    await act(async () => undefined);
    expect(screen.getByRole('alert').textContent).toBe("The voice menu couldn't be opened. Try again.");
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
