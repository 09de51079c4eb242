// Microphone capture in the window on a virtual display, with a private PulseAudio server whose
// default source hears a sine: the main window's own page records it; another document is
// refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/core_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/error_reporter.hpp"
#include "core/runtime.hpp"
#include "core/testing/fake_app.hpp"
#include "quavora/testsupport/pulse_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "shell/fixture_context.hpp"
#include "shell/shell.hpp"
#include "shell/testing/gui_probe.hpp"

namespace quavora::app::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::PulseServer;

// What a capture request gives the page: the error's name, or the peak level the analyser saw in
// the stream until it passes 0.1, how many audio contexts that took, and the labels of the audio
// inputs listed afterwards.
constexpr std::string_view kCapture = R"js(
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia(CONSTRAINTS);
  } catch (error) {
    return {error: error.name};
  }
  // A loaded machine can leave an audio context's rendering stalled from its start: a new one
  // takes over after three seconds, three times at most.
  let peak = 0;
  let contexts = 0;
  for (; contexts < 3 && peak < 0.1; contexts += 1) {
    const context = new AudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = 512;
    context.createMediaStreamSource(stream).connect(analyser);
    const samples = new Float32Array(512);
    for (let i = 0; i < 60 && peak < 0.1; i += 1) {
      await new Promise((next) => setTimeout(next, 50));
      analyser.getFloatTimeDomainData(samples);
      for (const sample of samples) peak = Math.max(peak, Math.abs(sample));
    }
    await context.close();
  }
  stream.getTracks().forEach((track) => track.stop());
  const inputs = (await navigator.mediaDevices.enumerateDevices()).filter((device) => device.kind === 'audioinput');
  return {peak, contexts, labels: inputs.map((device) => device.label)};
)js";

std::string capture(std::string_view constraints) {
  std::string script(kCapture);
  script.replace(script.find("CONSTRAINTS"), 11, constraints);
  return script;
}

class MicrophoneWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start({PulseServer::null_sink("desk", "Desk Speakers"),
                                       PulseServer::sine_source("mic", "Desk Mic", 440), "set-default-sink desk",
                                       "set-default-source mic"});
    if (!started) QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER(::quavora::testsupport::ServerKind::pulseaudio, started.error());
    pulse = std::move(*started);
    // Before the page process starts: its capture reaches this server.
    pulse->export_client_env();

    shell = std::make_unique<Shell>(ShellParts{paths, states, reporter, *runtime, opener});
    CommandTable table;
    plug_core_commands(table);
    dispatcher = std::make_unique<Dispatcher>(*shell, std::move(table));
    shell->set_command_handler([this](Call& call) { return dispatcher->invoke(call); });
    shell->add_scheme("measurement", [](const SchemeRequest&) {
      return PageResponse{.content_type = "text/html", .body = "<!doctype html><title>measurement</title>"};
    });
    const auto built = shell->build(fixture_app_context());
    ASSERT_TRUE(built) << built.error();
    probe = std::make_unique<testing::GuiProbe>(*shell);
    ASSERT_TRUE(shell->start([this]() -> std::expected<void, std::string> {
      activate_main_window(*shell);
      return {};
    }));
    ASSERT_TRUE(probe->wait_loaded("main"));
  }

  void TearDown() override {
    probe.reset();
    runtime.reset();
    shell.reset();
  }

  json run(std::string_view body, std::string_view label = "main") {
    auto result = probe->run_js(label, body);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : json();
  }

  testsupport::TempDir root{"quavora-microphone-gui"};
  const AppPaths paths = AppPaths::under(root.path());
  const ManagedStates states = make_managed_states();
  ErrorReporter reporter;
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(RuntimeLimits{.async_workers = 1});
  app::testing::FakeOpener opener;
  std::unique_ptr<PulseServer> pulse;
  std::unique_ptr<Shell> shell;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<testing::GuiProbe> probe;
};

TEST_F(MicrophoneWindow, TheMainPageRecordsTheDefaultMicrophone) {
  const json heard = run(capture("{audio: {echoCancellation: false, noiseSuppression: false, autoGainControl: false}}"));
  ASSERT_FALSE(heard.contains("error")) << heard.dump();
  // The sine's amplitude is 0.5.
  EXPECT_GT(heard["peak"].get<double>(), 0.1) << heard.dump();
  // Once capture was granted the inputs carry their names, which is how a microphone is matched.
  EXPECT_NE(heard["labels"].dump().find("Desk Mic"), std::string::npos) << heard.dump();
}

TEST_F(MicrophoneWindow, AnotherDocumentIsRefused) {
  // Shown: WebKit holds capture requests of a page that is not on screen.
  ASSERT_TRUE(shell->open_window({.label = "measurement", .url = "measurement://localhost/", .visible = true}));
  ASSERT_TRUE(probe->wait_loaded("measurement"));
  EXPECT_EQ(run(capture("{audio: true}"), "measurement"), json({{"error", "NotAllowedError"}}));
}

}  // namespace
}  // namespace quavora::app::shell
