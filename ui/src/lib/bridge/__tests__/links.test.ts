import { afterEach, beforeEach, expect, it } from 'vitest';
import { FakeShell } from '../../../testing/fake-shell';
import { interceptExternalLinks } from '../links';

let shell: FakeShell;
let cleanUp: (() => void)[] = [];

beforeEach(() => {
  shell = new FakeShell({ commands: { open_external_url: null } });
  cleanUp = [shell.install(), interceptExternalLinks(document)];
});
afterEach(() => {
  cleanUp.forEach((undo) => undo());
  document.body.replaceChildren();
});

it.each([
  ['https://help.example/guide', true],
  ['http://community.example/invite', true],
  [`${location.origin}/settings`, false],
  ['/settings', false],
  ['settings', false],
  ['mailto:help@example.com', false],
  ['javascript:void(0)', false],
])('a click on %s is taken over: %s', (href, intercepted) => {
  const container = document.createElement('div');
  const link = document.createElement('a');
  link.href = href;
  const label = document.createElement('span');
  link.append(label);
  container.append(link);
  document.body.append(container);
  let seenByThePage: boolean | undefined;
  container.addEventListener('click', (event) => {
    seenByThePage = !event.defaultPrevented;
    event.preventDefault();
  });

  const click = new MouseEvent('click', { bubbles: true, cancelable: true, composed: true });
  label.dispatchEvent(click);

  expect(shell.callsOf('open_external_url')).toEqual(intercepted ? [{ url: href }] : []);
  expect(seenByThePage).toBe(intercepted ? undefined : true);
  expect(click.defaultPrevented).toBe(true);
});
