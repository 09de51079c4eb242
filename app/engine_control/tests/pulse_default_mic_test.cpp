// The default-microphone switch and restore on a private audio server with the virtual
// microphone pair loaded.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "core/app_log.hpp"
#include "core/paths.hpp"
#include "core/testing/fake_app.hpp"
#include "engine_control/default_microphone.hpp"
#include "engine_testing.hpp"
#include "quavora/platform/audio_pulse.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "quavora/testsupport/process.hpp"
#include "quavora/testsupport/pulse_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;

class PulseDefaultMicTest : public ::testing::TestWithParam<testsupport::ServerKind> {
 protected:
  void SetUp() override {
    auto server =
        testsupport::PulseServer::start({testsupport::PulseServer::sine_source("desk", "Desk Mic", 440)}, GetParam());
    if (!server) QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER(::quavora::testsupport::ServerKind::pulseaudio, server.error());
    server_ = std::move(*server);
    ASSERT_TRUE(audio::ensure_virtual_microphone(server_->address()));
    ASSERT_TRUE(server_->pactl({"set-default-source", "desk"}));
    opener_ = [address = server_->address()]() -> std::expected<std::unique_ptr<audio::AudioHost>, std::string> {
      auto host = audio::open_pulse_host(address);
      if (!host) return std::unexpected(host.error());
      return std::unique_ptr<audio::AudioHost>(std::move(*host));
    };
    restore_default_microphone(app_, opener_);  // a fresh switch flag
  }

  std::string default_source() { return server_->pactl({"get-default-source"}).value_or("?"); }
  fs::path record() { return *default_microphone_state_path(app_.paths()); }

  testsupport::TempDir dir_;
  testing::FakeApp app_{AppPaths::under(dir_.path(), testing::env_of({}))};
  std::unique_ptr<testsupport::PulseServer> server_;
  AudioHostOpener opener_;
};

TEST_P(PulseDefaultMicTest, SwitchesAndRestores) {
  ASSERT_EQ(default_source(), "desk\n");
  EXPECT_TRUE(switch_default_microphone(app_, opener_));
  EXPECT_EQ(default_source(), "Quavora_2_UID\n");
  EXPECT_EQ(testing::read_text(record()), R"({"previousUid":"desk"})");
  // What must not follow the default back is ended first, while the virtual microphone is it.
  std::vector<std::string> defaults_before;
  const auto before = [&] { defaults_before.push_back(default_source()); };
  restore_default_microphone(app_, opener_, before);
  EXPECT_EQ(defaults_before, std::vector<std::string>{"Quavora_2_UID\n"});
  EXPECT_EQ(default_source(), "desk\n");
  EXPECT_FALSE(fs::exists(record()));

  // Already the default: nothing written, nothing switched, nothing to put back.
  ASSERT_TRUE(server_->pactl({"set-default-source", "Quavora_2_UID"}));
  EXPECT_FALSE(switch_default_microphone(app_, opener_));
  EXPECT_FALSE(fs::exists(record()));
  restore_default_microphone(app_, opener_, before);
  EXPECT_EQ(defaults_before.size(), 1u);
  ASSERT_TRUE(server_->pactl({"set-default-source", "desk"}));

  // A record left over from an earlier process keeps its device through the switch.
  testing::write_text(record(), R"({"previousUid":"older-mic"})");
  EXPECT_TRUE(switch_default_microphone(app_, opener_));
  EXPECT_EQ(default_source(), "Quavora_2_UID\n");
  EXPECT_EQ(testing::read_text(record()), R"({"previousUid":"older-mic"})");
}

TEST_P(PulseDefaultMicTest, GoneDeviceKeepsTheRecord) {
  ASSERT_TRUE(server_->pactl({"load-module", "module-remap-source", "source_name=usb", "master=desk"}));
  ASSERT_TRUE(server_->pactl({"set-default-source", "usb"}));
  EXPECT_TRUE(switch_default_microphone(app_, opener_));
  const auto modules = server_->pactl({"list", "short", "modules"});
  ASSERT_TRUE(modules);
  // Unload only the "usb" remap source (the virtual microphone is a remap source too).
  for (std::size_t at = 0; (at = modules->find("source_name=usb", at)) != std::string::npos; ++at) {
    const std::size_t line = modules->rfind('\n', at) + 1;
    ASSERT_TRUE(server_->pactl({"unload-module", modules->substr(line, modules->find('\t', line) - line)}));
  }
  restore_default_microphone(app_, opener_);
  EXPECT_EQ(default_source(), "Quavora_2_UID\n");
  EXPECT_EQ(testing::read_text(record()), R"({"previousUid":"usb"})");
}

// An application killed while its voice changer had switched the microphone: the watchdog of its
// engine puts the previous default back and logs it, though the engine ignores SIGTERM (it is
// killed after the watchdog's stop wait).
TEST(PulseWatchdog, AKilledApplicationsMicrophoneIsPutBackByItsWatchdog) {
  auto server = testsupport::PulseServer::start({testsupport::PulseServer::sine_source("desk", "Desk Mic", 440)});
  if (!server) QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER(::quavora::testsupport::ServerKind::pulseaudio, server.error());
  ASSERT_TRUE(audio::ensure_virtual_microphone((*server)->address()));
  ASSERT_TRUE((*server)->pactl({"set-default-source", "desk"}));
  testsupport::TempDir root;
  testing::install_engine_runtime(root.path(), QUAVORA_BIN_DIR "/quavora-fake-engine");
  testing::write_placeholder_models(root.path() / "models");
  const fs::path user_data = root.path() / "user-data";
  const AppPaths paths = AppPaths::under(root.path(), testing::env_of({{"QUAVORA_USER_DATA_DIR", user_data.string()}}));

  auto env = (*server)->client_env();  // its audio server, not the simulated devices
  env["QUAVORA_FAKE_ENGINE"] = "ignore-term";
  env["QUAVORA_USER_DATA_DIR"] = user_data.string();
  testsupport::ChildProcess probe({.executable = QUAVORA_TEST_BIN_DIR "/engine_control_probe",
                                   .args = {root.path().string(), (root.path() / "models").string(), "--switch-microphone"},
                                   .env = env});
  // Its line: the watchdog's process id and the engine's address, once the microphone is switched.
  ASSERT_TRUE(testsupport::eventually([&] { return probe.out().find('\n') != std::string::npos || !probe.running(); }))
      << probe.err();
  ASSERT_NE(probe.out().find('\n'), std::string::npos) << "the probe did not launch the engine and switch the microphone: "
                                                        << probe.err();
  const pid_t watchdog = std::stoi(probe.out());
  const auto default_source = [&] { return (*server)->pactl({"get-default-source"}).value_or("?"); };
  ASSERT_EQ(default_source(), "Quavora_2_UID\n");

  probe.send_signal(SIGKILL);
  ASSERT_TRUE(probe.wait(std::chrono::seconds(30)));
  EXPECT_TRUE(testsupport::eventually([&] { return default_source() == "desk\n"; }));
  EXPECT_FALSE(fs::exists(*default_microphone_state_path(paths)));
  EXPECT_NE(testing::read_text(*log_file_path(paths)).find("This computer's default microphone is desk again."),
            std::string::npos);
  EXPECT_TRUE(testing::group_ends(watchdog, std::chrono::seconds(30)));
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseDefaultMicTest,
                         ::testing::Values(testsupport::ServerKind::pulseaudio, testsupport::ServerKind::pipewire),
                         [](const auto& info) { return testsupport::server_kind_name(info.param); });

}  // namespace
}  // namespace quavora::app
