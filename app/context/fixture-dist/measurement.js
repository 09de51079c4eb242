// Stands in for the measurement page's script where the interface is not built.
