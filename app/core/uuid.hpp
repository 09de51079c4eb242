#pragma once
#include <string>

namespace quavora::app {

// A random (version 4) UUID in canonical form: 36 lower-case hex digits and hyphens.
std::string new_uuid_v4();

}  // namespace quavora::app
