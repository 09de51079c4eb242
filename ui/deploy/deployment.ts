// Deployment descriptions: the outside hosts the pages talk to, fixed at build time.
// `production` is what ships; `test` names hosts under reserved test domains that the
// end-to-end tests fake by route interception.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export type DeploymentName = 'production' | 'test';

export interface MeasurementConfig {
  apiKey: string;
  projectId: string;
  appId: string;
  measurementId: string;
}

// The identity service's web configuration of the product's project; the API key is a secret of
// the deployment. Empty values leave sign-in unconfigured.
export interface IdentityProject {
  apiKey: string;
  authDomain: string;
  projectId: string;
  appId: string;
  messagingSenderId: string;
  storageBucket: string;
}

export interface Deployment {
  productDomain: string;
  apiHost: string;
  cdnHost: string;
  objectStorageDomain: string;
  accountPictureDomain: string;
  identity: {
    signInHost: string;
    tokenHost: string;
    providerApiHost: string;
    providerApiDomain: string;
    databaseDomain: string;
    hostingDomain: string;
  };
  identityProject: IdentityProject;
  analytics: {
    collectionDomains: string[];
    tagManagerDomain: string;
    adMeasurementDomain: string;
    tagScriptHost: string;
  };
  // The update-signature public key: base64 of a two-line minisign public-key file.
  updater: { publicKey: string };
  measurement: MeasurementConfig;
}

// A bare lower-case DNS name: anything else (a scheme, a port, a path, a space or a
// semicolon) would change what a policy built from it says.
const HOST = /^(?=.{1,253}$)[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)+$/;

type Shape = 'host' | 'hosts' | 'text' | { [key: string]: Shape };

const SHAPE: Shape = {
  productDomain: 'host',
  apiHost: 'host',
  cdnHost: 'host',
  objectStorageDomain: 'host',
  accountPictureDomain: 'host',
  identity: {
    signInHost: 'host',
    tokenHost: 'host',
    providerApiHost: 'host',
    providerApiDomain: 'host',
    databaseDomain: 'host',
    hostingDomain: 'host',
  },
  identityProject: {
    apiKey: 'text',
    authDomain: 'text',
    projectId: 'text',
    appId: 'text',
    messagingSenderId: 'text',
    storageBucket: 'text',
  },
  analytics: {
    collectionDomains: 'hosts',
    tagManagerDomain: 'host',
    adMeasurementDomain: 'host',
    tagScriptHost: 'host',
  },
  updater: { publicKey: 'text' },
  measurement: { apiKey: 'text', projectId: 'text', appId: 'text', measurementId: 'text' },
};

function check(value: unknown, shape: Shape, path: string): void {
  if (shape === 'text') {
    if (typeof value !== 'string') throw new Error(`${path} must be a text`);
  } else if (shape === 'host') {
    if (typeof value !== 'string' || !HOST.test(value)) throw new Error(`${path} is not a host name`);
  } else if (shape === 'hosts') {
    if (!Array.isArray(value) || value.length === 0) throw new Error(`${path} must be a list of host names`);
    value.forEach((v, i) => check(v, 'host', `${path}[${i}]`));
  } else {
    if (typeof value !== 'object' || value === null || Array.isArray(value))
      throw new Error(`${path} must be an object`);
    const record = value as Record<string, unknown>;
    for (const key of Object.keys(record)) {
      if (!(key in shape)) throw new Error(`${path}.${key} is not a deployment setting`);
    }
    for (const [key, inner] of Object.entries(shape)) check(record[key], inner, `${path}.${key}`);
  }
}

export function parseDeployment(value: unknown, name = 'deployment'): Deployment {
  check(value, SHAPE, name);
  return value as Deployment;
}

export function loadDeployment(name: DeploymentName): Deployment {
  const file = fileURLToPath(new URL(`./${name}.json`, import.meta.url));
  return parseDeployment(JSON.parse(readFileSync(file, 'utf8')), name);
}
