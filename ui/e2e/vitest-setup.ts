// Vitest's global set-up: one instance of the product-service stand-ins for the suites that
// talk to them (`inject('productServices')`).
import type { TestProject } from 'vitest/node';
import '../src/testing/product-services';
import { startProductServices } from './product-services';

export default async function setup(project: TestProject) {
  const services = await startProductServices();
  project.provide('productServices', { origin: services.origin, seed: services.seed });
  return () => services.stop();
}
