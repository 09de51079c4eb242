#pragma once
#include <string_view>

namespace quavora::engine {

// The single exit path of a failure: "quavora-coreml-runner: " + text on standard error, status 1.
[[noreturn]] void exit_with_failure(std::string_view text);

}  // namespace quavora::engine
