// Build-time constants (see vite.config.ts).
declare const __QUAVORA_MEASUREMENT__: {
  apiKey: string;
  projectId: string;
  appId: string;
  measurementId: string;
};
declare const __QUAVORA_SITE__: {
  webBase: string;
  cdnBase: string;
};
