// Build-time constants (see vite.config.ts).
declare const __QUAVORA_MEASUREMENT__: {
  apiKey: string;
  projectId: string;
  appId: string;
  measurementId: string;
};
// The product's services: API base and content delivery network, each an https origin.
declare const __QUAVORA_SERVICES__: {
  apiBase: string;
  cdnBase: string;
};
// The identity project's web configuration, the sign-in broker's address and the identity
// service's two hosts as this deployment names them.
declare const __QUAVORA_IDENTITY__: import('./services/identity/config').IdentityConfig;
// The product's web site, an https origin.
declare const __QUAVORA_WEB_BASE__: string;
