// The page's analytics instance: it sends app_launched and user_engagement by itself.
import { createAnalytics } from './client';

export const analytics = createAnalytics({ automatic: true });
