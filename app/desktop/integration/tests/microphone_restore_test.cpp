// The default-microphone restore against a private PulseAudio daemon and a private PipeWire, each
// with the virtual pair.
#include "engine_control/default_microphone.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/app_log.hpp"
#include "core/testing/fake_app.hpp"
#include "quavora/platform/audio_pulse.hpp"
#include "quavora/testsupport/pulse_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app::microphone_restore_test {
namespace {
namespace fs = std::filesystem;
using testsupport::PulseServer;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

AudioHostOpener pulse_at(const std::string& address) {
  return [address]() -> std::expected<std::unique_ptr<audio::AudioHost>, std::string> {
    auto host = audio::open_pulse_host(address);
    if (!host) return std::unexpected(host.error());
    return std::unique_ptr<audio::AudioHost>(std::move(*host));
  };
}

class MicrophoneRestoreTest : public ::testing::TestWithParam<testsupport::ServerKind> {
 protected:
  void SetUp() override {
    auto started = PulseServer::start({
        PulseServer::null_sink("desk", "Desk Speakers"),
        PulseServer::remap_source("desk_mic", "Desk Mic", "desk.monitor"),
        PulseServer::remap_source("headset", "Headset Microphone", "desk.monitor"),
    }, GetParam());
    if (!started) QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER(GetParam(), started.error());
    server_ = std::move(*started);
    ASSERT_TRUE(audio::ensure_virtual_microphone(server_->address()).has_value());
    app_ = std::make_unique<testing::FakeApp>(AppPaths::under(dir_.path()));
    record_ = *default_microphone_state_path(app_->paths());
    fs::create_directories(record_.parent_path());
    open_ = pulse_at(server_->address());
  }

  std::string default_source() {
    const auto name = server_->pactl({"get-default-source"});
    return name ? std::string(name->substr(0, name->find_last_not_of('\n') + 1)) : std::string();
  }
  std::string log() {
    const auto path = log_file_path(app_->paths());
    return path ? read(*path) : std::string();
  }

  testsupport::TempDir dir_;
  std::unique_ptr<PulseServer> server_;
  std::unique_ptr<testing::FakeApp> app_;
  fs::path record_;
  AudioHostOpener open_;
};

TEST_P(MicrophoneRestoreTest, FollowsTheRecordAndTheCurrentDefault) {
  struct Case {
    std::string name;
    std::optional<std::string> record;  // none: no file
    std::string default_before;
    bool record_kept;
    std::string default_after;
    std::string logged;  // empty: nothing logged
  };
  const std::vector<Case> cases = {
      {"no record (the virtual microphone was the default already)", std::nullopt, "Quavora_2_UID", false,
       "Quavora_2_UID", ""},
      {"switched", R"({"previousUid":"desk_mic"})", "Quavora_2_UID", false, "desk_mic",
       "INFO (quavora) This computer's default microphone is desk_mic again."},
      {"the user chose another default meanwhile", R"({"previousUid":"desk_mic"})", "headset", false, "headset", ""},
      {"the previous device is gone", R"({"previousUid":"usb_mic"})", "Quavora_2_UID", true, "Quavora_2_UID",
       "WARNING (quavora) Could not put this computer's default microphone back to usb_mic; it stays Quavora Mic "
       "for now."},
      {"a UID with a NUL", R"({"previousUid":"desk_mic\u0000x"})", "Quavora_2_UID", true, "Quavora_2_UID",
       "WARNING (quavora)"},
      {"not JSON", "previousUid=desk_mic", "Quavora_2_UID", false, "Quavora_2_UID", ""},
      {"not an object", R"(["desk_mic"])", "Quavora_2_UID", false, "Quavora_2_UID", ""},
      {"no text UID", R"({"previousUid":7})", "Quavora_2_UID", false, "Quavora_2_UID", ""},
      {"a repeated name", R"({"previousUid":"desk_mic","previousUid":"headset"})", "Quavora_2_UID", false,
       "Quavora_2_UID", ""},
      {"not UTF-8", "{\"previousUid\":\"desk\xff\"}", "Quavora_2_UID", false, "Quavora_2_UID", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record_);
    if (const auto path = log_file_path(app_->paths())) fs::remove(*path);
    if (c.record) std::ofstream(record_, std::ios::binary) << *c.record;
    ASSERT_TRUE(server_->pactl({"set-default-source", c.default_before}).has_value());
    lock_default_microphone().flag = MicSwitch::switched;

    restore_default_microphone(*app_, open_);

    EXPECT_EQ(lock_default_microphone().flag, MicSwitch::not_attempted);
    EXPECT_EQ(fs::exists(record_), c.record_kept);
    EXPECT_EQ(default_source(), c.default_after);
    if (c.logged.empty()) {
      EXPECT_EQ(log(), "");
    } else {
      EXPECT_THAT(log(), ::testing::HasSubstr(c.logged));
    }
  }
}

TEST_P(MicrophoneRestoreTest, KeepsOrDropsTheRecordWhenTheVirtualMicrophoneCannotBeSeen) {
  ASSERT_TRUE(server_->pactl({"set-default-source", "Quavora_2_UID"}).has_value());
  std::ofstream(record_) << R"({"previousUid":"desk_mic"})";

  // No audio server answers: nothing is known about the devices, the record waits.
  restore_default_microphone(*app_, pulse_at("unix:/nonexistent/native"));
  EXPECT_TRUE(fs::exists(record_));
  if (const auto path = log_file_path(app_->paths())) fs::remove(*path);

  // The pair is gone from a server that answers: the record is moot.
  ASSERT_TRUE(audio::remove_virtual_microphone(server_->address()).has_value());
  restore_default_microphone(*app_, open_);
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_EQ(log(), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, MicrophoneRestoreTest,
                         ::testing::Values(testsupport::ServerKind::pulseaudio, testsupport::ServerKind::pipewire),
                         [](const auto& info) { return testsupport::server_kind_name(info.param); });

}  // namespace
}  // namespace quavora::app::microphone_restore_test
