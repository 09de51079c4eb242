// An application to kill, for the tests of what a killed application leaves behind.
//   engine_control_probe ROOT MODEL_ROOT [--switch-microphone]: launches the runtime in
//     ROOT/resources with the models of MODEL_ROOT (and then, when asked, makes the virtual
//     microphone the default input of the audio server), prints the watchdog's process id and
//     the engine's base URL, and sleeps.
//   engine_control_probe --switch-microphone ROOT: makes the virtual microphone the default input
//     of the audio server, reports "switched" on standard error, and sleeps.
// QUAVORA_USER_DATA_DIR, when set, is the user-data folder.
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "core/testing/fake_app.hpp"
#include "engine_control/default_microphone.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"

int main(int argc, char** argv) {
  using namespace quavora::app;
  if (argc < 3 || argc > 4) return 2;
  if (std::string_view(argv[1]) == "--switch-microphone") {
    testing::FakeApp app(AppPaths::under(argv[2], AppPaths::process_env));
    if (!switch_default_microphone(app, {})) return 1;
    std::fprintf(stderr, "switched\n");
    std::fflush(stderr);
    for (;;) ::pause();
  }
  const bool switch_microphone = argc == 4 && std::string_view(argv[3]) == "--switch-microphone";
  testing::FakeApp app(AppPaths::under(argv[1], AppPaths::process_env));
  NativeEngineState& state = *app.states().engine;
  const auto descriptor = bundled_engine_descriptor(app.paths());
  if (!descriptor) return 3;
  state.resolved_runtime.replace(*activated_runtime(*descriptor, "fixture", "coreml-fp32", argv[2]));
  const auto endpoint = ensure_engine_started(app, state);
  if (!endpoint) {
    std::fprintf(stderr, "%s\n", endpoint.error().c_str());
    return 1;
  }
  if (switch_microphone && !switch_default_microphone(app, {})) return 4;
  std::printf("%d %s\n", static_cast<int>(state.engine_process.copy()->wrapper->id()), endpoint->base_url.c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
