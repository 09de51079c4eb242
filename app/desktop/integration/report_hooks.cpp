#include "desktop/integration/report_hooks.hpp"

#include <optional>

#include "core/measurement.hpp"

namespace quavora::app {

std::string sanitize_tag_value(std::string_view value) {
  constexpr std::size_t kMaxLength = 32;
  std::string out;
  for (const char c : value) {
    if (out.size() == kMaxLength) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (keep) out.push_back(c);
  }
  return out;
}

BeforeSend report_hook(std::string installation_id) {
  return [installation_id = std::move(installation_id)](ReportEvent event) -> std::optional<ReportEvent> {
    if (!event.user) event.user.emplace();
    if (!event.user->id) event.user->id = installation_id;
    std::optional<HardwareContext> context;
    {
      auto measurement = lock_measurement_state();
      context = measurement.state.hardware_context;
    }
    if (context) {
      event.set_tag("gpu.status", sanitize_tag_value(context->status));
      event.set_tag("gpu.reason", sanitize_tag_value(context->reason));
      event.set_tag("gpu.vendor", sanitize_tag_value(context->vendor));
      event.set_tag("gpu.vram", sanitize_tag_value(context->vram_bucket));
      event.set_tag("gpu.override", context->overridden ? "true" : "false");
    }
    return event;
  };
}

void run_panic_hook(const std::function<void()>& report_panic, ErrorReporter* reporter,
                    const PanicHookLimits& limits) {
  if (report_panic) report_panic();
  if (reporter != nullptr && reporter->active()) (void)reporter->flush(limits.flush_wait);
}

}  // namespace quavora::app
