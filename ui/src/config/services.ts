// Where the product's services are, fixed by the deployment the pages were built for.
export interface ServiceBases {
  // Origin of the product's REST API; empty when the build has none.
  apiBase: string;
  // Origin of the content delivery network.
  cdnBase: string;
}

export const SERVICE_BASES: ServiceBases = __QUAVORA_SERVICES__;
