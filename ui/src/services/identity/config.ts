// The identity configuration the pages were built with: the identity project's web settings,
// the browser sign-in's broker and the hosts this deployment gives the identity service.
export interface IdentityConfig {
  apiKey: string;
  authDomain: string;
  projectId: string;
  appId: string;
  messagingSenderId: string;
  storageBucket: string;
  brokerUrl: string;
  signInHost: string;
  tokenHost: string;
}

export const IDENTITY_CONFIG: IdentityConfig = __QUAVORA_IDENTITY__;

const REQUIRED = ['apiKey', 'authDomain', 'projectId', 'appId', 'brokerUrl'] as const;

// The names of the settings sign-in cannot do without that are missing or blank.
export function missingConfigKeys(config: IdentityConfig): string[] {
  return REQUIRED.filter((key) => !config[key]?.trim());
}

export function notConfiguredMessage(missing: readonly string[]): string {
  return `Firebase Auth is not configured. Missing: ${missing.join(', ')}.`;
}
