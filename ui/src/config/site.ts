// The product's web site, fixed by the deployment the pages were built for, and the pages the
// sign-in, the settings and the sidebar link to there and on the content delivery network.
import { SERVICE_BASES } from './services';

export const WEB_BASE: string = __QUAVORA_WEB_BASE__;

export const TERMS_URL = `${WEB_BASE}/terms-of-service`;
export const PRIVACY_URL = `${WEB_BASE}/privacy`;
export const AFFILIATE_URL = `${WEB_BASE}/affiliate`;
export const HELP_URL = `${WEB_BASE}/help`;
export const DOWNLOAD_URL = `${WEB_BASE}/download`;
export const MOBILE_APP_URL = WEB_BASE;
export const COMMUNITY_URL = `${WEB_BASE}/community`;
export const API_DOCS_URL = `${WEB_BASE}/developers/local-api`;
export const STREAM_DECK_PLUGIN_URL = 'https://marketplace.elgato.com/product/quavora-live';
export const SETUP_VIDEO_BASE = `${SERVICE_BASES.cdnBase}/live/setup-video/v1`;
