// What Vitest's global set-up hands to the suites that talk to the product-service stand-ins
// (e2e/vitest-setup.ts starts them): `inject('productServices')`.
export interface SeedAccount {
  email: string;
  password: string;
  uid: string;
  idToken: string;
  refreshToken: string;
}

export interface ProvidedServices {
  origin: string;
  seed: SeedAccount;
}

declare module 'vitest' {
  export interface ProvidedContext {
    productServices: ProvidedServices;
  }
}

// Calls a control route of the stand-ins (/__control/<path>) and answers its JSON.
export async function control(origin: string, path: string, init: { method?: string; body?: unknown } = {}): Promise<unknown> {
  const response = await fetch(`${origin}/__control/${path}`, {
    method: init.method ?? 'POST',
    ...(init.body === undefined ? {} : { body: JSON.stringify(init.body) }),
  });
  if (!response.ok) throw new Error(`control ${path}: ${response.status} ${await response.text()}`);
  return response.json();
}
