#pragma once

namespace quavora {

// Wall-clock seconds since the Unix epoch, with the sub-second part; 0.0 before the epoch.
double now_unix_seconds();

}  // namespace quavora
