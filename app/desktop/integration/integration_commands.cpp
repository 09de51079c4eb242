#include "desktop/integration/integration_commands.hpp"

#include <exception>

#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "quavora/platform/mic_permission.hpp"

namespace quavora::app {
namespace {

// Runs `work` on the blocking pool and answers the call with its outcome; an exception thrown
// by the work rejects the call with its text.
template <class Work>
void answer_from_blocking_pool(Invocation& call, Work work) {
  call.app.runtime().spawn_blocking([responder = std::move(call.responder), work = std::move(work)]() mutable {
    Outcome outcome = std::unexpected(std::string("The task failed."));
    try {
      outcome = work();
    } catch (const std::exception& error) {
      outcome = std::unexpected(std::string(error.what()));
    }
    responder.answer(std::move(outcome));
  });
}

}  // namespace

void plug_integration_commands(CommandTable& table, IntegrationOptions options) {
  auto microphone = options.microphone ? options.microphone : mic_permission::system_mic_permission();

  table.plug("get_gpu_support", [probe = options.gpu_probe](Invocation call) {
    answer_from_blocking_pool(call, [probe]() -> Outcome {
      GpuSupport support;
      try {
        support = probe();
      } catch (...) {
        support = gpu_support_fallback();
      }
      {
        auto cache = lock_gpu_probe_cache();
        cache.cached = support;
      }
      return Answer(Json(gpu_support_json(support)));
    });
  });

  table.plug("request_microphone_access", [microphone, limits = options.microphone_limits](Invocation call) {
    answer_from_blocking_pool(call, [microphone, limits]() -> Outcome {
      const auto granted = request_microphone_permission(*microphone, limits);
      if (!granted) return std::unexpected(granted.error());
      Json answer;
      answer["granted"] = *granted;
      return Answer(std::move(answer));
    });
  });

  table.plug("prepare_update_install", answering([cleanup = options.exit_cleanup](Invocation& call) -> Outcome {
               if (cleanup) cleanup(call.app);
               return Outcome(std::in_place, Json(nullptr));
             }));
}

}  // namespace quavora::app
