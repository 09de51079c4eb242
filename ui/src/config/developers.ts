// The accounts that get the developer panel and overrides, by e-mail (lower case), and the
// display aliases some of them present under.
export const DEVELOPER_EMAILS: readonly string[] = ['dev@quavora.app', 'qa@quavora.app', 'demo@quavora.app'];

export const DEVELOPER_ALIASES: Readonly<Record<string, string>> = {
  'demo@quavora.app': 'Quavora Demo',
};
