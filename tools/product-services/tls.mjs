// The test deployment's hosts over https: a certificate authority and a server certificate for
// those hosts, made with openssl at start and valid for two days, and the rule of which CONNECT
// targets the stand-ins accept as a proxy.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const DEPLOYMENT = new URL('../../ui/deploy/test.json', import.meta.url);

// The hosts of the test deployment that the stand-ins answer for: the product site (the sign-in
// broker), the REST API, the content delivery network, the identity service's two hosts, and any
// bucket host of the object storage.
export function testDeploymentHosts() {
  const deployment = JSON.parse(readFileSync(DEPLOYMENT, 'utf8'));
  return {
    hosts: [deployment.productDomain, deployment.apiHost, deployment.cdnHost, deployment.identity.signInHost,
      deployment.identity.tokenHost],
    domains: [deployment.objectStorageDomain],
    cdnHost: deployment.cdnHost,
  };
}

export function acceptsHost({ hosts, domains }, host) {
  const name = host.toLowerCase();
  return hosts.includes(name) || domains.some((domain) => name.endsWith(`.${domain}`));
}

// {authority, certificate, key} in PEM: the server certificate names every host and domain
// wildcard and is signed by the authority, which tests and the test deployment trust.
export function makeCertificates({ hosts, domains }) {
  const dir = mkdtempSync(join(tmpdir(), 'quavora-services-tls-'));
  const file = (name) => join(dir, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  try {
    const curve = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
    openssl('req', '-x509', ...curve, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2',
      '-subj', '/CN=Quavora test services authority', '-addext', 'basicConstraints=critical,CA:TRUE',
      '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
    openssl('req', '-new', ...curve, '-keyout', file('server.key'), '-out', file('server.csr'),
      '-subj', '/CN=Quavora test services');
    const names = [...hosts, ...domains.map((domain) => `*.${domain}`)].map((name) => `DNS:${name}`).join(',');
    writeFileSync(file('server.ext'),
      `subjectAltName=${names}\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n`);
    openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
      '-CAcreateserial', '-days', '2', '-extfile', file('server.ext'), '-out', file('server.pem'));
    return {
      authority: readFileSync(file('ca.pem'), 'utf8'),
      certificate: readFileSync(file('server.pem'), 'utf8'),
      key: readFileSync(file('server.key'), 'utf8'),
    };
  } catch (error) {
    throw new Error(`openssl could not make the test certificates: ${error.stderr?.toString().trim() || error.message}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
