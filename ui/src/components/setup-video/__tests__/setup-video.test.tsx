import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../../lib/locale/provider';
import { SetupVideoDialog, setupVideoCandidates } from '../SetupVideo';

afterEach(cleanup);

const BASE = 'https://cdn.quavora.test/live/setup-video/v1';

describe('the setup video', () => {
  it('tries the interface language, then English, on macOS and Windows only', () => {
    expect(setupVideoCandidates('de', 'mac', BASE)).toEqual([
      { locale: 'de', video: `${BASE}/mac-de-720p.mp4`, poster: `${BASE}/mac-de-poster.jpg` },
      { locale: 'en', video: `${BASE}/mac-en-720p.mp4`, poster: `${BASE}/mac-en-poster.jpg` },
    ]);
    expect(setupVideoCandidates('en', 'windows', BASE).map((candidate) => candidate.video)).toEqual([
      `${BASE}/windows-en-720p.mp4`,
    ]);
    expect(setupVideoCandidates('en', 'linux', BASE)).toEqual([]);
  });

  it('plays English with a note when the language’s video is missing, and tells when none loads', () => {
    const trackEvent = vi.fn();
    const onClose = vi.fn();
    const store = { load: () => 'de', save: () => undefined };
    render(
      <I18nProvider store={store} loadTable={async () => ({})}>
        <SetupVideoDialog source="settings" analytics={{ trackEvent }} onClose={onClose} platform="mac" base={BASE} />
      </I18nProvider>,
    );
    const video = () => document.querySelector('video')!;
    expect(video().getAttribute('src')).toBe(`${BASE}/mac-de-720p.mp4`);
    expect(screen.queryByText('This video is in English for now.')).toBeNull();

    fireEvent.error(video());
    expect(video().getAttribute('src')).toBe(`${BASE}/mac-en-720p.mp4`);
    expect(screen.getByText('This video is in English for now.')).toBeTruthy();
    fireEvent.ended(video());

    fireEvent.error(video());
    expect(screen.getByRole('alert').textContent).toBe('The video couldn’t load. Check your connection and try again.');
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
    expect(trackEvent.mock.calls).toEqual([
      ['setup_video_opened', { source: 'settings' }],
      ['setup_video_completed', { source: 'settings' }],
      ['setup_video_failed', { source: 'settings' }],
      ['setup_video_closed', { source: 'settings', watched_percent: 0 }],
    ]);
  });
});
