// Links to other sites open in the default browser, never in the application's window.
import { invoke } from '../shell/transport';

export function httpUrl(text: string): URL | null {
  try {
    const url = new URL(text);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url : null;
  } catch {
    return null;
  }
}

// Catches clicks on links to an http(s) address of another origin before anything else sees
// them; answers the function that stops it.
export function interceptExternalLinks(document: Document): () => void {
  const onClick = (event: MouseEvent) => {
    const anchor = event
      .composedPath()
      .find((target): target is HTMLAnchorElement => target instanceof HTMLAnchorElement);
    if (!anchor) return;
    const url = httpUrl(anchor.href);
    if (!url || url.origin === document.location.origin) return;
    event.preventDefault();
    event.stopPropagation();
    invoke('open_external_url', { url: url.href }).catch((error: unknown) => console.warn('[links]', error));
  };
  document.addEventListener('click', onClick, true);
  return () => document.removeEventListener('click', onClick, true);
}
