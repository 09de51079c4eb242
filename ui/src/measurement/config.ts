// The analytics project's web configuration, fixed at build time.
export type MeasurementConfig = typeof __QUAVORA_MEASUREMENT__;
