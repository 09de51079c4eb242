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
// The product's web site, an https origin.
declare const __QUAVORA_WEB_BASE__: string;
