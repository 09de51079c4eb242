// A stand-in for the desktop shell in tests: answers commands and backend methods from a table
// of scripted replies, records every call, emits events to the page's listeners, and keeps the
// native menus the page pops up open until the test chooses or dismisses.
import type { MenuItem, MenuRequest } from '../lib/shell/desktop';
import { BACKEND_REQUEST, type ShellHost, type Unlisten } from '../lib/shell/transport';

// A reply is a value, or a function of the call's arguments (a command's argument object, a
// method's payload) that returns the value or a promise of it, or throws to fail the call.
export type Reply = unknown;
type Handler = (payload: unknown) => void;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeShellScript {
  commands?: Record<string, Reply>;
  methods?: Record<string, Reply>;
}

// Answers the backend methods that have no scripted reply (a real backend, for instance).
export type Backend = (method: string, payload: unknown) => Promise<unknown>;

// A reply that fails the call with the backend's text.
export function fail(text: string): () => never {
  return () => {
    throw new Error(text);
  };
}

// A native menu the page popped up ('menu.popup'). It stays open until the test chooses an entry
// or dismisses it, or it is closed as the shell closes one: by another menu or 'menu.close'.
export class FakeMenu {
  private answer: ((id: string | null) => void) | undefined;
  readonly answered: Promise<string | null>;

  constructor(readonly request: MenuRequest) {
    this.answered = new Promise((resolve) => (this.answer = resolve));
  }

  get open(): boolean {
    return this.answer !== undefined;
  }

  get entries(): MenuItem[] {
    return this.request.entries;
  }

  // The entries as a menu shows them: "-" for a separator, "[x] " before a checked entry, "( )"
  // around a disabled one.
  get texts(): string[] {
    return this.entries.map((entry) => {
      if ('separator' in entry) return '-';
      const text = entry.checked ? `[x] ${entry.text}` : entry.text;
      return entry.enabled === false ? `(${text})` : text;
    });
  }

  // Chooses the enabled entry with this id, or else with this text.
  choose(idOrText: string): void {
    const entry = this.entries.find(
      (e): e is Exclude<MenuItem, { separator: true }> =>
        !('separator' in e) && e.enabled !== false && (e.id === idOrText || e.text === idOrText),
    );
    if (!entry) throw new Error(`The menu has no enabled entry ${idOrText}: ${this.texts.join(', ')}`);
    this.close(entry.id);
  }

  // Closes it without a choice (Escape, or a click elsewhere).
  dismiss(): void {
    this.close(null);
  }

  private close(id: string | null): void {
    if (!this.open) throw new Error('The menu is closed already.');
    const answer = this.answer!;
    this.answer = undefined;
    answer(id);
  }
}

export const MENU_POPUP = 'menu.popup';
export const MENU_CLOSE = 'menu.close';

function answer(reply: Reply, input: unknown): unknown {
  return typeof reply === 'function' ? (reply as (input: unknown) => unknown)(input) : reply;
}

export class FakeShell implements ShellHost {
  readonly calls: Call[] = [];
  // Every menu popped up, in order.
  readonly menus: FakeMenu[] = [];
  private menuWaiters: ((menu: FakeMenu) => void)[] = [];
  private readonly commands = new Map<string, Reply>();
  private readonly methods = new Map<string, Reply>();
  private readonly listeners = new Map<string, Set<Handler>>();
  private backend: Backend | undefined;

  constructor(script: FakeShellScript = {}) {
    for (const [name, reply] of Object.entries(script.commands ?? {})) this.command(name, reply);
    for (const [name, reply] of Object.entries(script.methods ?? {})) this.method(name, reply);
  }

  command(name: string, reply: Reply): this {
    this.commands.set(name, reply);
    return this;
  }

  method(name: string, reply: Reply): this {
    this.methods.set(name, reply);
    return this;
  }

  forward(backend: Backend): this {
    this.backend = backend;
    return this;
  }

  async invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args: structuredClone(args) });
    if (command === BACKEND_REQUEST) {
      const method = args['method'];
      if (typeof method !== 'string') throw new Error(`invalid args \`method\` for command \`${command}\``);
      if (!this.methods.has(method)) {
        if (this.backend) return this.backend(method, args['payload']);
        throw new Error(`Unsupported native backend method: ${method}`);
      }
      return answer(this.methods.get(method), args['payload']);
    }
    if (!this.commands.has(command)) {
      if (command === MENU_POPUP) return this.popup(args as unknown as MenuRequest);
      if (command === MENU_CLOSE) return void this.openMenu?.dismiss();
      throw new Error(`Command ${command} not found`);
    }
    return answer(this.commands.get(command), args);
  }

  // The menu open now, if any.
  get openMenu(): FakeMenu | undefined {
    const last = this.menus.at(-1);
    return last?.open ? last : undefined;
  }

  // The open menu, once the page has popped one up.
  menu(): Promise<FakeMenu> {
    const open = this.openMenu;
    return open ? Promise.resolve(open) : new Promise((resolve) => this.menuWaiters.push(resolve));
  }

  private popup(request: MenuRequest): Promise<string | null> {
    this.openMenu?.dismiss();
    const menu = new FakeMenu(structuredClone(request));
    this.menus.push(menu);
    for (const waiter of this.menuWaiters.splice(0)) waiter(menu);
    return menu.answered;
  }

  async listen(event: string, handler: Handler): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const entry: Handler = (payload) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  // Delivers the event to every listener in subscription order; a listener that throws does
  // not stop the others, and the first exception is rethrown afterwards.
  emit(event: string, payload: unknown = null): void {
    const errors: unknown[] = [];
    for (const handler of [...(this.listeners.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        errors.push(error);
      }
    }
    if (errors.length > 0) throw errors[0];
  }

  // The backend's envelope event.
  emitBackend(event: string, payload: unknown = null): void {
    this.emit('native-backend-event', { event, payload });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  // Argument objects of the calls of one command, in call order.
  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  // Payloads of the calls of one backend method, in call order.
  methodCalls(method: string): unknown[] {
    return this.callsOf(BACKEND_REQUEST)
      .filter((args) => args['method'] === method)
      .map((args) => args['payload']);
  }

  // Puts this fake where the shell's injected object lives; answers the function that removes it.
  install(target: Window = window): () => void {
    target.__QUAVORA_SHELL__ = this;
    return () => {
      if (target.__QUAVORA_SHELL__ === this) delete target.__QUAVORA_SHELL__;
    };
  }
}
