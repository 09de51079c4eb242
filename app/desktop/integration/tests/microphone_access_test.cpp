#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "core/testing/fake_app.hpp"
#include "desktop/integration/integration_commands.hpp"
#include "desktop/integration/microphone_access.hpp"
#include "quavora/platform/mic_permission.hpp"
#include "quavora/platform/mic_permission_fake.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app {
namespace {

namespace mp = mic_permission;
using Prompt = mp::FakeMicPermission::Prompt;
using namespace std::chrono_literals;
using testing::page_call;

constexpr std::string_view kUnfinished = "macOS did not finish the microphone permission request: ";

TEST(MicrophoneAccess, AnswersFromTheStatusOrAsksTheSystem) {
  struct Case {
    const char* name;
    int status;
    Prompt prompt;
    bool capture_device = true;
    bool media_type = true;
    std::expected<bool, std::string> result;
    int requests;  // prompts shown
  } cases[] = {
      {"denied: no prompt", mp::kDenied, Prompt::grant, true, true, false, 0},
      {"restricted: no prompt", mp::kRestricted, Prompt::grant, true, true, false, 0},
      {"authorised", mp::kAuthorized, Prompt::deny, true, true, true, 0},
      {"first request, allowed", mp::kNotDetermined, Prompt::grant, true, true, true, 1},
      {"first request, refused", mp::kNotDetermined, Prompt::deny, true, true, false, 1},
      {"service status unavailable, still asked", mp::kUnavailable, Prompt::grant, true, true, true, 1},
      {"no capture class", mp::kUnavailable, Prompt::grant, false, true,
       std::unexpected("AVCaptureDevice is unavailable."), 0},
      {"no audio media type", mp::kNotDetermined, Prompt::grant, true, false,
       std::unexpected("AVMediaTypeAudio is unavailable."), 0},
      {"prompt left open", mp::kNotDetermined, Prompt::hang, true, true,
       std::unexpected(std::string(kUnfinished) + "timed out waiting on channel"), 1},
      {"answer dropped", mp::kNotDetermined, Prompt::drop, true, true,
       std::unexpected(std::string(kUnfinished) + "channel is empty and sending half is closed"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mp::FakeMicPermission microphone;
    microphone.set_status(c.status);
    microphone.set_prompt(c.prompt);
    microphone.set_available(c.capture_device, c.media_type);
    EXPECT_EQ(request_microphone_permission(microphone, {.request_wait = 20ms}), c.result);
    EXPECT_EQ(microphone.requests(), c.requests);
  }
}

TEST(MicrophoneAccess, LateAnswerIsDroppedAndGrantingChangesTheStatus) {
  mp::FakeMicPermission microphone;
  microphone.set_prompt(Prompt::hang);
  EXPECT_FALSE(request_microphone_permission(microphone, {.request_wait = 1ms}).has_value());
  EXPECT_TRUE(microphone.answer_pending(true));  // nobody listens any more; nothing breaks

  microphone.set_prompt(Prompt::grant);
  EXPECT_EQ(request_microphone_permission(microphone, {}), true);
  EXPECT_EQ(microphone.status(), mp::kAuthorized);
  EXPECT_EQ(mp::system_mic_permission()->status(), mp::kAuthorized);
}

TEST(MicrophoneAccess, CommandAnswersGrantedOrRejectsWithTheFailure) {
  testsupport::TempDir dir;
  testing::FakeApp app(AppPaths::under(dir.path()));
  auto microphone = std::make_shared<mp::FakeMicPermission>();
  CommandTable table;
  plug_integration_commands(table, {.microphone = microphone, .microphone_limits = {.request_wait = 1ms}});
  Dispatcher dispatcher(app, std::move(table));
  const auto call = [&] {
    auto [request, answer] = page_call("request_microphone_access", "{}");
    EXPECT_TRUE(dispatcher.invoke(request));
    return answer->wait();
  };

  microphone->set_status(mp::kDenied);
  EXPECT_EQ(std::get<Json>(call().value()).dump(), R"({"granted":false})");
  microphone->set_status(mp::kNotDetermined);
  EXPECT_EQ(std::get<Json>(call().value()).dump(), R"({"granted":true})");
  microphone->set_status(mp::kNotDetermined);
  microphone->set_prompt(Prompt::drop);
  EXPECT_EQ(call().error(), std::string(kUnfinished) + "channel is empty and sending half is closed");
}

}  // namespace
}  // namespace quavora::app
