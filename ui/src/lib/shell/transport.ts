// The seam between page code and the desktop shell.
//
// The shell injects `window.__QUAVORA_SHELL__` at document start, in the top frame of every
// webview it opens, before any page script runs:
//   invoke(command, args)  calls an application command with one object of named arguments;
//                          resolves with its JSON value (an ArrayBuffer for a binary answer) or
//                          rejects with the command's text (an Error carrying it, or the text).
//   listen(event, handler) subscribes to an event the shell emits to pages; resolves with the
//                          function that ends the subscription. Each handler gets the event's
//                          payload; one handler's exception does not keep the others from it.
// Page code reaches the shell only through this module; tests put a FakeShell in its place.

export type Unlisten = () => void;

export interface ShellHost {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __QUAVORA_SHELL__?: ShellHost;
  }
}

// The generic command that carries the backend's named methods.
export const BACKEND_REQUEST = 'native_backend_request';

export const SHELL_UNAVAILABLE = 'The desktop shell is unavailable.';

// A command that failed; the message is the backend's text, unchanged.
export class CommandError extends Error {
  override name = 'CommandError';
  constructor(
    readonly command: string,
    message: string,
  ) {
    super(message);
  }
}

function host(): ShellHost | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUAVORA_SHELL__;
}

export function inDesktopShell(): boolean {
  return host() !== undefined;
}

function reasonText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === 'string') return reason;
  return String(reason);
}

// Answers are passed on as the shell delivers them; callers that rely on a shape check it.
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = host();
  if (!shell) throw new CommandError(command, SHELL_UNAVAILABLE);
  try {
    return (await shell.invoke(command, args)) as T;
  } catch (reason) {
    throw new CommandError(command, reasonText(reason));
  }
}

// A named backend method; an absent payload stays absent on the wire.
export function backendRequest<T = unknown>(method: string, payload?: unknown): Promise<T> {
  return invoke<T>(BACKEND_REQUEST, payload === undefined ? { method } : { method, payload });
}

export async function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const shell = host();
  if (!shell) throw new Error(SHELL_UNAVAILABLE);
  return shell.listen(event, handler);
}
