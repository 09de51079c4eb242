// The product's web site and content delivery network, fixed by the deployment the pages were
// built for, and the pages the settings link to there.
export const SITE: { webBase: string; cdnBase: string } = __QUAVORA_SITE__;

export const AFFILIATE_URL = `${SITE.webBase}/affiliate`;
export const API_DOCS_URL = `${SITE.webBase}/developers/local-api`;
export const STREAM_DECK_PLUGIN_URL = 'https://marketplace.elgato.com/product/quavora-live';
export const SETUP_VIDEO_BASE = `${SITE.cdnBase}/live/setup-video/v1`;
