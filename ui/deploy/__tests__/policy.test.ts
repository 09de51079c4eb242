// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { loadDeployment, parseDeployment } from '../deployment';
import { applyNonce, headerPolicy, metaPolicy } from '../policy';

const production = loadDeployment('production');
const test = loadDeployment('test');

const directives = (policy: string) => policy.split('; ').map((d) => d.split(' ')[0]);

describe('policies', () => {
  it('header policy: directives in their fixed order, the nonce in script-src and style-src only', () => {
    const policy = headerPolicy(test, 'abc123');
    expect(directives(policy)).toEqual([
      'default-src',
      'script-src',
      'worker-src',
      'connect-src',
      'img-src',
      'media-src',
      'style-src',
      'font-src',
      'object-src',
      'base-uri',
      'frame-src',
      'form-action',
    ]);
    expect(policy).toContain("script-src 'self' 'wasm-unsafe-eval' 'nonce-abc123';");
    expect(policy).toContain("style-src 'self' 'unsafe-inline' 'nonce-abc123';");
    expect(policy.match(/nonce-/g)).toHaveLength(2);
    expect(policy).toContain(
      "connect-src 'self' ipc: http://ipc.localhost https://api.quavora.test https://signin.identity.test https://token.identity.test;",
    );
    expect(policy).toContain(
      "img-src 'self' data: blob: https://cdn.quavora.test https://*.objects.quavora.test https://*.pictures.quavora.test;",
    );
    expect(headerPolicy(test)).not.toContain('nonce');
  });

  it('meta policy: its own directives, narrower than the header in scripts', () => {
    const policy = metaPolicy(production);
    expect(directives(policy)).toEqual([
      'default-src',
      'connect-src',
      'img-src',
      'media-src',
      'font-src',
      'style-src',
      'script-src',
    ]);
    expect(policy).toContain("img-src 'self' https: data: blob:;");
    expect(policy).toContain("media-src 'self' data: blob: https://cdn.quavora.app;");
    expect(policy).toMatch(
      /connect-src 'self' ipc: http:\/\/ipc\.localhost http:\/\/localhost:\* http:\/\/127\.0\.0\.1:\* ws:\/\/localhost:\* ws:\/\/127\.0\.0\.1:\* https:\/\/\*\.quavora\.app /,
    );
    expect(policy.endsWith("script-src 'self' https://www.googletagmanager.com")).toBe(true);
  });

  it('production names no test or development host', () => {
    for (const policy of [headerPolicy(production, 'n'), metaPolicy(production)]) {
      const hosts = policy.match(/https:\/\/[^\s;]+/g) ?? [];
      expect(hosts.length).toBeGreaterThan(5);
      for (const host of hosts) expect(host).not.toMatch(/\.test$|localhost|127\.0\.0\.1|:5123/);
    }
  });

  it('nonce placeholders are replaced everywhere in the document', () => {
    const html =
      '<style nonce="__QUAVORA_STYLE_NONCE__"></style><script nonce="__QUAVORA_SCRIPT_NONCE__"></script><style nonce="__QUAVORA_STYLE_NONCE__"></style>';
    expect(applyNonce(html, 'N1')).toBe(
      '<style nonce="N1"></style><script nonce="N1"></script><style nonce="N1"></style>',
    );
  });
});

describe('deployment descriptions', () => {
  it.each([
    ['a host with a scheme', { apiHost: 'https://api.quavora.app' }, 'apiHost is not a host name'],
    ['a host that would end a directive', { cdnHost: 'cdn.quavora.app; script-src *' }, 'cdnHost is not a host name'],
    ['an upper-case host', { productDomain: 'Quavora.app' }, 'productDomain is not a host name'],
    [
      'an empty domain list',
      { analytics: { ...production.analytics, collectionDomains: [] } },
      'collectionDomains must be a list',
    ],
    ['an unknown setting', { apiHots: 'api.quavora.app' }, 'apiHots is not a deployment setting'],
    [
      'a missing setting',
      { identity: { ...production.identity, tokenHost: undefined } },
      'tokenHost is not a host name',
    ],
  ])('refuses %s', (_case, change, text) => {
    expect(() => parseDeployment({ ...production, ...change })).toThrow(text);
  });
});
