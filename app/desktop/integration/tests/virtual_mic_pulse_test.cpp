// Install, status and uninstall of the virtual microphone on a private PulseAudio daemon, with the
// shipped installer script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <numbers>
#include <sstream>
#include <thread>

#include "core/testing/fake_app.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "desktop/integration/virtual_mic.hpp"
#include "engine_control/default_microphone.hpp"
#include "quavora/platform/audio_pulse.hpp"
#include "quavora/testsupport/pulse_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app {
namespace {

using testsupport::eventually;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::PulseServer;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class VirtualMicPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start({PulseServer::null_sink("desk", "Desk Speakers")});
    if (!started) QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER(::quavora::testsupport::ServerKind::pulseaudio, started.error());
    server_ = std::move(*started);
    server_->export_client_env();
    AppPaths paths = AppPaths::under(dir_.path() / "home with 'quote' and \"double\" \\ back");
    paths.resource_dir = fs::path(QUAVORA_RESOURCE_DIR);
    app_ = std::make_unique<testing::FakeApp>(std::move(paths));
    options_.audio_server = server_->address();
    config_home_ = app_->paths().config_dir->parent_path();
  }

  // The loaded modules whose line in the server's listing holds `fragment`.
  std::size_t modules(const std::string& fragment) {
    std::istringstream lines(server_->pactl({"list", "short", "modules"}).value_or(""));
    std::size_t found = 0;
    for (std::string line; std::getline(lines, line);) found += line.find(fragment) != std::string::npos;
    return found;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<PulseServer> server_;
  std::unique_ptr<testing::FakeApp> app_;
  VirtualMicOptions options_;
  fs::path config_home_;
};

TEST_F(VirtualMicPulseTest, InstallTwiceThenUninstall) {
  const fs::path drop_in = config_home_ / "pulse/default.pa.d/quavora-virtual-mic.pa";
  const fs::path user_script = config_home_ / "pulse/default.pa";
  EXPECT_EQ(get_virtual_mic_status(*app_, options_)["installed"], false);

  const nlohmann::ordered_json done = {{"ok", true}, {"restartRequired", false}};
  ASSERT_EQ(install_virtual_mic(*app_, options_), done);
  const std::string written = read(drop_in);
  EXPECT_EQ(written,
            "# Quavora virtual microphone (written by its installer)\n"
            "# version 1.0.0\n"
            ".nofail\n"
            "load-module module-null-sink sink_name=Quavora_UID sink_properties='device.description=\"Voice Changer "
            "Output\"' format=float32le rate=48000 channels=2 norewinds=1\n"
            "load-module module-remap-source source_name=Quavora_2_UID master=Quavora_UID.monitor "
            "source_properties='device.description=\"Quavora Mic\"'\n"
            ".fail\n");
  const std::string folder = (config_home_ / "pulse/default.pa.d").string();
  EXPECT_EQ(read(user_script),
            ".include /etc/pulse/default.pa\n.ifexists " + folder + "\n.include " + folder + "\n.endif\n");
  const auto status = get_virtual_mic_status(*app_, options_);
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["deviceName"], "Voice Changer Output");
  EXPECT_EQ(status["installedVersion"], "1.0.0");
  EXPECT_EQ(status["bundledVersion"], "1.0.0");
  EXPECT_EQ(status["updateAvailable"], false);
  EXPECT_EQ(status["restartRequired"], false);

  // Again: nothing doubles.
  ASSERT_EQ(install_virtual_mic(*app_, options_), done);
  EXPECT_EQ(modules("sink_name=Quavora_UID"), 1u);
  EXPECT_EQ(modules("source_name=Quavora_2_UID"), 1u);
  EXPECT_EQ(read(drop_in), written);
  const std::string script_again = read(user_script);
  EXPECT_EQ(std::count(script_again.begin(), script_again.end(), '\n'), 4);

  // The drop-in brings the pair up on a server that starts with it.
  {
    auto fresh = PulseServer::start({".include " + drop_in.string()});
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    const auto sources = (*fresh)->pactl({"list", "sources"}).value_or("");
    EXPECT_THAT(sources, ::testing::HasSubstr("Name: Quavora_2_UID"));
    EXPECT_THAT(sources, ::testing::HasSubstr("Description: Quavora Mic"));
    EXPECT_THAT((*fresh)->pactl({"list", "sinks"}).value_or(""),
                ::testing::HasSubstr("Description: Voice Changer Output"));
  }

  ASSERT_EQ(uninstall_virtual_mic(*app_, options_), done);
  EXPECT_EQ(modules("Quavora"), 0u);
  EXPECT_FALSE(fs::exists(drop_in));
  EXPECT_EQ(get_virtual_mic_status(*app_, options_)["installed"], false);
  EXPECT_EQ(uninstall_virtual_mic(*app_, options_), done);

  // A user's own default.pa keeps its lines and gains the include once.
  std::ofstream(user_script, std::ios::trunc) << "load-module module-always-sink\n";
  ASSERT_EQ(install_virtual_mic(*app_, options_), done);
  ASSERT_EQ(install_virtual_mic(*app_, options_), done);
  EXPECT_EQ(read(user_script),
            "load-module module-always-sink\n.ifexists " + folder + "\n.include " + folder + "\n.endif\n");
}

// A run that found no virtual microphone to switch to takes the one installed while it goes on as
// the default at its next running publish, not only after a stop and a start.
TEST_F(VirtualMicPulseTest, InstallDuringARunMakesItTheDefault) {
  ASSERT_TRUE(server_->run_line(PulseServer::remap_source("desk_mic", "Desk Mic", "desk.monitor")));
  ASSERT_TRUE(server_->pactl({"set-default-source", "desk_mic"}));
  const AudioHostOpener opener = [&]() -> std::expected<std::unique_ptr<audio::AudioHost>, std::string> {
    auto host = audio::open_pulse_host(server_->address());
    if (!host) return std::unexpected(host.error());
    return std::unique_ptr<audio::AudioHost>(std::move(*host));
  };
  restore_default_microphone(*app_, opener);
  EXPECT_FALSE(switch_default_microphone(*app_, opener));
  ASSERT_EQ(install_virtual_mic(*app_, options_).value("ok", false), true);
  EXPECT_TRUE(switch_default_microphone(*app_, opener));
  EXPECT_EQ(server_->pactl({"get-default-source"}).value_or(""), "Quavora_2_UID\n");
  restore_default_microphone(*app_, opener);
}

TEST_F(VirtualMicPulseTest, WhatPlaysIntoTheOutputIsRecordedFromTheMicrophone) {
  ASSERT_EQ(install_virtual_mic(*app_, options_).value("ok", false), true);
  auto opened = audio::open_pulse_host();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto& host = **opened;
  const auto output = host.device_for_uid(audio::kVirtualOutputUid);
  const auto mic = host.device_for_uid(audio::kVirtualMicUid);
  ASSERT_TRUE(output && mic);
  const audio::StreamConfig config{2, 48'000, audio::BufferSize::fixed(480), audio::SampleFormat::f32};

  std::int64_t frame = 0;
  auto playing = host.build_output_stream(
      *output, config,
      [frame](std::span<float> buffer, const audio::OutputTimestamps&) mutable {
        for (std::size_t i = 0; i + 1 < buffer.size(); i += 2, ++frame) {
          buffer[i] = buffer[i + 1] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 *
                                                                         static_cast<double>(frame) / 48'000));
        }
      },
      [](const audio::StreamError&) {});
  ASSERT_TRUE(playing.has_value()) << playing.error();
  std::mutex mutex;
  double loudest = 0.0;
  std::size_t heard = 0;
  auto recording = host.build_input_stream(
      *mic, config,
      [&](std::span<const float> buffer, const audio::InputTimestamps&) {
        std::lock_guard lock(mutex);
        for (const float sample : buffer) loudest = std::max(loudest, static_cast<double>(std::abs(sample)));
        heard += buffer.size() / 2;
      },
      [](const audio::StreamError&) {});
  ASSERT_TRUE(recording.has_value()) << recording.error();
  ASSERT_TRUE((*playing)->play().has_value());
  ASSERT_TRUE((*recording)->play().has_value());
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return heard >= 9'600 && loudest > 0.4;
  }));
  recording->reset();
  playing->reset();
  std::lock_guard lock(mutex);
  EXPECT_NEAR(loudest, 0.5, 0.05);
}

}  // namespace
}  // namespace quavora::app
