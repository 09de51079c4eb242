import { render } from '@testing-library/react';
import { expect, it, vi } from 'vitest';
import { SamplePlayer } from '../SamplePlayer';

it('lets go of its media when it goes, so that no stream stays open in the audio server', () => {
  const pause = vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => undefined);
  const load = vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => undefined);
  const { container, unmount } = render(<SamplePlayer url="blob:sample" />);
  const element = container.querySelector('audio')!;
  expect(element.getAttribute('src')).toBe('blob:sample');
  unmount();
  expect(pause).toHaveBeenCalled();
  expect(element.hasAttribute('src')).toBe(false);
  expect(load).toHaveBeenCalledTimes(1);
});
