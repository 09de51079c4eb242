// Playwright fixtures for the interface's end-to-end tests:
// - the test page set (dist-test/) served under the production header policy with the test
//   deployment's hosts, and Chromium: one of each for the whole run (global-setup.ts);
// - a FakeShell injected before any page script runs (`shell`);
// - a guard that fails the test on any policy violation, console error, uncaught exception,
//   or request to a host that no route of the test fakes (the API's health probe is answered).
// Backend services are faked with `page.route` on the test deployment's hosts (`deployment`).
import { test as base, expect, type Page } from '@playwright/test';
import { loadDeployment, type Deployment } from '../deploy/deployment';
import { FakeShell } from '../src/testing/fake-shell';
import { startProductServices, type ProductServices } from './product-services';

export interface Violation {
  // Which policy refused: the one the server sends, or the page document's own.
  policy: 'header' | 'meta';
  directive: string;
  blocked: string;
}

export class PageGuard {
  violations: Violation[] = [];
  consoleErrors: string[] = [];
  pageErrors: string[] = [];
  strayRequests: string[] = [];

  // Hands over the policy violations seen so far, for a test that expects them.
  takeViolations(): Violation[] {
    const taken = this.violations;
    this.violations = [];
    // Chromium also logs each refusal as a console error.
    this.consoleErrors = this.consoleErrors.filter((text) => !/Content Security Policy/i.test(text));
    return taken;
  }

  // Lets reports the page has already sent arrive: they travel the same connection as this
  // round trip, ahead of its answer.
  async settle(page: Page): Promise<void> {
    await page
      .evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done))))
      .catch(() => undefined);
  }

  problems() {
    const { violations, consoleErrors, pageErrors, strayRequests } = this;
    return { violations, consoleErrors, pageErrors, strayRequests };
  }
}

export interface PageShell {
  fake: FakeShell;
  // Emits an event from the shell to the page's listeners.
  emit(event: string, payload?: unknown): Promise<void>;
}

async function injectShell(page: Page, fake: FakeShell): Promise<void> {
  await page.exposeBinding('__fakeShellInvoke', async (_source, command: string, args: Record<string, unknown>) => {
    try {
      return { ok: true, value: await fake.invoke(command, args) };
    } catch (error) {
      return { ok: false, error: error instanceof Error ? error.message : String(error) };
    }
  });
  await page.addInitScript(() => {
    type Handler = (payload: unknown) => void;
    type Answer = { ok: true; value: unknown } | { ok: false; error: string };
    const page = window as unknown as {
      __fakeShellInvoke(command: string, args: unknown): Promise<Answer>;
      __fakeShellEmit(event: string, payload: unknown): void;
    };
    const listeners = new Map<string, Set<Handler>>();
    window.__QUAVORA_SHELL__ = {
      async invoke(command, args) {
        const answer = await page.__fakeShellInvoke(command, args ?? {});
        if (!answer.ok) throw new Error(answer.error);
        return answer.value;
      },
      async listen(event, handler) {
        let set = listeners.get(event);
        if (!set) listeners.set(event, (set = new Set()));
        const entry: Handler = (payload) => handler(payload);
        set.add(entry);
        return () => void set.delete(entry);
      },
    };
    page.__fakeShellEmit = (event, payload) => {
      for (const handler of [...(listeners.get(event) ?? [])]) {
        try {
          handler(payload);
        } catch (error) {
          queueMicrotask(() => {
            throw error;
          });
        }
      }
    };
  });
}

async function watch(page: Page, guard: PageGuard, origin: string): Promise<void> {
  await page.exposeBinding('__reportPolicyViolation', (_source, violation: Violation) => {
    guard.violations.push(violation);
  });
  await page.addInitScript(() => {
    const report = (window as unknown as { __reportPolicyViolation(v: Violation): void }).__reportPolicyViolation;
    document.addEventListener('securitypolicyviolation', (event) => {
      // Only the header policy has form-action (it has no effect in a meta element).
      const policy = event.originalPolicy.includes('form-action') ? 'header' : 'meta';
      void report({ policy, directive: event.effectiveDirective, blocked: event.blockedURI });
    });
  });
  page.on('console', (message) => {
    if (message.type() === 'error') guard.consoleErrors.push(message.text());
  });
  page.on('pageerror', (error) => guard.pageErrors.push(error.message));
  // Lowest-priority route: the page server passes; routes a test adds take precedence; any
  // other request is refused and counted.
  await page.route('**/*', async (route) => {
    const url = route.request().url();
    if (url.startsWith(origin + '/')) return route.continue();
    guard.strayRequests.push(`${route.request().method()} ${url}`);
    return route.abort('blockedbyclient');
  });
}

// Requests to the test deployment's API, CDN and identity hosts go to the product-service
// stand-ins (same method, headers and body; the page still sees the test host). Once the test has
// ended (`ended()` true), a request still on its way when the page closes is let go.
async function routeToProductServices(
  page: Page,
  deployment: Deployment,
  services: ProductServices,
  ended: () => boolean,
): Promise<void> {
  const hosts = [deployment.apiHost, deployment.cdnHost, deployment.identity.signInHost, deployment.identity.tokenHost];
  for (const host of hosts) {
    await page.route(`https://${host}/**`, async (route) => {
      const url = new URL(route.request().url());
      try {
        const response = await route.fetch({ url: services.origin + url.pathname + url.search, maxRedirects: 0 });
        await route.fulfill({ response });
      } catch (error) {
        if (!ended()) throw error;
      }
    });
  }
}

// Set by global-setup.ts before the workers start.
function shared(name: 'QUAVORA_E2E_BROWSER' | 'QUAVORA_E2E_PAGES'): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is unset: the run's global setup (e2e/global-setup.ts) did not run.`);
  return value;
}

export const test = base.extend<
  { guard: PageGuard; shell: PageShell; deployment: Deployment; services: ProductServices },
  { sharedBrowser: boolean; pageServer: { origin: string }; productServices: ProductServices }
>({
  // Workers connect to the run's one Chromium; a file that needs launch options of its own
  // (`test.use({ sharedBrowser: false, launchOptions })`) gets a browser per worker instead.
  sharedBrowser: [true, { option: true, scope: 'worker' }],
  connectOptions: [
    async ({ sharedBrowser }, use) => use(sharedBrowser ? { wsEndpoint: shared('QUAVORA_E2E_BROWSER') } : undefined),
    { scope: 'worker' },
  ],
  // eslint-disable-next-line no-empty-pattern -- Playwright reads a fixture's dependencies from this pattern
  pageServer: [async ({}, use) => use({ origin: shared('QUAVORA_E2E_PAGES') }), { scope: 'worker' }],
  // Started for the first test of a worker that asks for `services`: each worker has its own,
  // so one worker's reset never clears another's state.
  productServices: [
    // eslint-disable-next-line no-empty-pattern -- Playwright reads a fixture's dependencies from this pattern
    async ({}, use) => {
      const services = await startProductServices();
      await use(services);
      await services.stop();
    },
    { scope: 'worker' },
  ],
  // The stand-ins, reset, with the page's test hosts routed to them.
  services: async ({ page, deployment, productServices }, use) => {
    await productServices.control('reset');
    let ended = false;
    await routeToProductServices(page, deployment, productServices, () => ended);
    await use(productServices);
    ended = true;
  },
  baseURL: async ({ pageServer }, use) => use(pageServer.origin + '/'),
  // eslint-disable-next-line no-empty-pattern -- Playwright reads a fixture's dependencies from this pattern
  deployment: async ({}, use) => use(loadDeployment('test')),
  guard: [
    async ({ page, pageServer, deployment }, use) => {
      const guard = new PageGuard();
      await watch(page, guard, pageServer.origin);
      // The application probes the API's health as it starts; a test's own routes come first.
      await page.route(`https://${deployment.apiHost}/healthz`, (route) =>
        route.fulfill({
          status: 200,
          contentType: 'application/json',
          headers: { 'Access-Control-Allow-Origin': '*' },
          body: '{"status":"ok"}',
        }),
      );
      await use(guard);
      await guard.settle(page);
      expect(guard.problems(), 'the page ran into problems').toEqual({
        violations: [],
        consoleErrors: [],
        pageErrors: [],
        strayRequests: [],
      });
    },
    { auto: true },
  ],
  shell: [
    async ({ page }, use) => {
      const fake = new FakeShell();
      await injectShell(page, fake);
      await use({
        fake,
        emit: (event, payload = null) =>
          page.evaluate(
            ([event, payload]) =>
              (window as unknown as { __fakeShellEmit(e: unknown, p: unknown): void }).__fakeShellEmit(event, payload),
            [event, payload] as const,
          ),
      });
    },
    { auto: true },
  ],
});

export { expect };
