// The default-microphone switch and restore on a private audio server with the virtual
// microphone pair loaded.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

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
    if (!server) QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER(GetParam(), server.error());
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

  // A recorder named `name` of `device` (none: the default input): mono Float32 at 48 kHz, 20 ms blocks.
  testsupport::ProcessSpec recorder(const std::string& name, const std::string& device = {}) const {
    std::vector<std::string> args{"--stream-name=" + name, "--raw",        "--format=float32le",
                                  "--channels=1",          "--rate=48000", "--latency-msec=20"};
    if (!device.empty()) args.push_back("--device=" + device);
    return server_->client("parec", std::move(args));
  }
  // The source that the recorder `name` records; empty while it records none.
  std::string source_of(const std::string& name) const {
    const auto listed = [&](const char* what) {
      return nlohmann::json::parse(server_->pactl({"--format=json", "list", what}).value_or(""), nullptr, false);
    };
    const auto sources = listed("sources");
    const auto streams = listed("source-outputs");
    if (!sources.is_array() || !streams.is_array()) return {};
    for (const auto& stream : streams) {
      if (stream.value("/properties/media.name"_json_pointer, "") != name) continue;
      for (const auto& source : sources) {
        if (source.value("index", -1) == stream.value("source", -2)) return source.value("name", "");
      }
    }
    return {};
  }
  bool source_of_uid_missing() const {
    const auto sources = server_->pactl({"list", "short", "sources"});
    return sources && sources->find(audio::kVirtualMicUid) == std::string::npos;
  }
  // Whether the recorder `name` records `source` (PipeWire links a stream a moment after it is listed).
  bool records(const std::string& name, const std::string& source) const {
    return testsupport::eventually([&] { return source_of(name) == source; }, std::chrono::seconds(10));
  }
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

// The loudest sample of a mono Float32 recording.
float peak(const std::string& bytes) {
  float loudest = 0.0f;
  for (std::size_t at = 0; at + sizeof(float) <= bytes.size(); at += sizeof(float)) {
    float sample = 0.0f;
    std::memcpy(&sample, bytes.data() + at, sizeof sample);
    loudest = std::max(loudest, std::fabs(sample));
  }
  return loudest;
}

// A program that picked "Quavora Mic" stays on it when the default input goes back, and never hears
// the microphone (its tone) on the way; one that followed the default goes back with it. Which
// device a program named the server tells only on PipeWire: on PulseAudio a recorder of the default
// that opened while the virtual microphone was it cannot be told from one that named it, and stays.
TEST_P(PulseDefaultMicTest, RecordersThatChoseTheVirtualMicrophoneStayOnIt) {
  const std::string mic(audio::kVirtualMicUid);
  testsupport::ChildProcess chosen_before(recorder("chosen before", mic));
  testsupport::ChildProcess follower_before(recorder("follower before"));
  ASSERT_TRUE(records("chosen before", mic));
  ASSERT_TRUE(records("follower before", "desk"));
  // A null sink that nothing asks for a short latency renders two seconds at a time.
  const std::size_t tenth = 48'000u * sizeof(float) / 10;
  const auto heard = [&](testsupport::ChildProcess& process) {
    return testsupport::eventually([&] { return process.out().size() > tenth; }, std::chrono::seconds(10));
  };
  ASSERT_TRUE(heard(chosen_before) && heard(follower_before));

  ASSERT_TRUE(switch_default_microphone(app_, opener_));
  ASSERT_TRUE(records("follower before", mic));
  testsupport::ChildProcess chosen_during(recorder("chosen during", mic));
  testsupport::ChildProcess follower_during(recorder("follower during"));
  ASSERT_TRUE(records("chosen during", mic));
  ASSERT_TRUE(records("follower during", mic));

  const std::string follower_stays = GetParam() == testsupport::ServerKind::pipewire ? "desk" : mic;
  for (int round = 0; round < 2; ++round) {
    if (round > 0) {
      ASSERT_TRUE(switch_default_microphone(app_, opener_));
    }
    restore_default_microphone(app_, opener_);
    EXPECT_EQ(default_source(), "desk\n");
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_TRUE(records("chosen before", mic)) << source_of("chosen before");
    EXPECT_TRUE(records("chosen during", mic)) << source_of("chosen during");
    EXPECT_TRUE(records("follower before", "desk")) << source_of("follower before");
    EXPECT_TRUE(records("follower during", follower_stays)) << source_of("follower during");
  }
  ASSERT_TRUE(heard(chosen_during));
  const auto stopped = {&chosen_before, &chosen_during, &follower_before};
  for (auto* process : stopped) process->send_signal(SIGINT);
  for (auto* process : stopped) ASSERT_TRUE(process->wait(std::chrono::seconds(10)));
  // The tone's amplitude is 0.5; the virtual microphone carries silence.
  EXPECT_GT(peak(follower_before.out()), 0.4f);
  EXPECT_LT(peak(chosen_before.out()), 0.01f);
  EXPECT_LT(peak(chosen_during.out()), 0.01f);
}

// A server that came back without "Quavora Mic" (its half of the pair failed to load, say): a run
// to the virtual output makes it again, and then switches to it.
TEST_P(PulseDefaultMicTest, AMissingHalfOfThePairIsMadeAgain) {
  const auto modules = server_->pactl({"list", "short", "modules"});
  ASSERT_TRUE(modules);
  const auto at = modules->find("source_name=Quavora_2_UID");
  ASSERT_NE(at, std::string::npos) << *modules;
  const std::size_t line = modules->rfind('\n', at) + 1;
  ASSERT_TRUE(server_->pactl({"unload-module", modules->substr(line, modules->find('\t', line) - line)}));
  ASSERT_TRUE(testsupport::eventually([&] { return source_of_uid_missing(); }));
  EXPECT_FALSE(switch_default_microphone(app_, opener_));

  EXPECT_TRUE(ensure_virtual_pair(opener_));
  restore_default_microphone(app_, opener_);  // the next run's switch
  EXPECT_TRUE(switch_default_microphone(app_, opener_));
  EXPECT_EQ(default_source(), "Quavora_2_UID\n");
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
  // The record goes, and the line is logged, once the recorders that chose "Quavora Mic" are back on it.
  EXPECT_TRUE(testsupport::eventually([&] { return !fs::exists(*default_microphone_state_path(paths)); }));
  EXPECT_TRUE(testsupport::eventually([&] {
    return testing::read_text(*log_file_path(paths)).find("This computer's default microphone is desk again.") !=
           std::string::npos;
  }));
  EXPECT_TRUE(testing::group_ends(watchdog, std::chrono::seconds(30)));
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseDefaultMicTest,
                         ::testing::Values(testsupport::ServerKind::pulseaudio, testsupport::ServerKind::pipewire),
                         [](const auto& info) { return testsupport::server_kind_name(info.param); });

}  // namespace
}  // namespace quavora::app
