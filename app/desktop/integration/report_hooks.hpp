#pragma once
// The error-reporting hooks: the report hook every outgoing report passes, and the panic hook's
// bounded flush.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/error_reporter.hpp"

namespace quavora::app {

// ASCII letters, digits and underscores of `value`, in order, at most the first 32.
std::string sanitize_tag_value(std::string_view value);

// Names the installation as the user of a report whose user has no id, and stamps the hardware
// context the pages last sent as the tags gpu.status, gpu.reason, gpu.vendor, gpu.vram and
// gpu.override. Never drops a report.
BeforeSend report_hook(std::string installation_id);

struct PanicHookLimits {
  std::chrono::milliseconds flush_wait{2'000};
};

// The panic hook's body: `report_panic` records the panic for the reporter and calls the
// previous hook; then a bound reporter flushes its queue, waiting at most `flush_wait`.
void run_panic_hook(const std::function<void()>& report_panic, ErrorReporter* reporter,
                    const PanicHookLimits& limits = {});

}  // namespace quavora::app
