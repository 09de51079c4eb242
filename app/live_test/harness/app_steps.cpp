#include "app_steps.hpp"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "quavora/testsupport/eventually.hpp"
#include "quavora/testsupport/http_client.hpp"

namespace quavora::app::live_test {
namespace {

using Json = nlohmann::json;

// The NUL-separated entries of /proc/<pid>/<file>.
std::vector<std::string> proc_entries(pid_t pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> entries;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = std::min(text.find('\0', at), text.size());
    entries.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

}  // namespace

std::string button_enabled(const std::string& name) {
  return "[...document.querySelectorAll('button')].some((b) => (b.getAttribute('aria-label') ?? "
         "b.textContent.replace(/\\s+/g, ' ').trim()) === " +
         Json(name).dump() + " && !b.disabled && b.getAttribute('aria-disabled') !== 'true')";
}

std::string shows_text(const std::string& text) {
  return "[...document.querySelectorAll('body *')].some((e) => e.textContent.replace(/\\s+/g, ' ').trim() === " +
         Json(text).dump() + ")";
}

std::string default_source(testsupport::PulseServer& audio) {
  auto name = audio.pactl({"get-default-source"});
  if (!name) return "(" + name.error() + ")";
  while (!name->empty() && std::isspace(static_cast<unsigned char>(name->back()))) name->pop_back();
  return *name;
}

std::string voice_button(const char* action) { return ui_text("dock.actionAria", {{"action", ui_text(action)}}); }

void AppSteps::press(const std::string& name, std::chrono::milliseconds guard) {
  ASSERT_TRUE(page().wait_for(button_enabled(name), guard)) << "no button " << name << " to press";
  const auto pressed = page().click(by_role("button", name));
  ASSERT_TRUE(pressed) << pressed.error();
}

void AppSteps::see_heading(const std::string& text, std::chrono::milliseconds guard) {
  ASSERT_TRUE(page().wait_for(
      "[...document.querySelectorAll('h1, h2')].some((h) => h.textContent.trim() === " + Json(text).dump() + ")", guard))
      << "no heading " << text;
}

void AppSteps::see_library() {
  ASSERT_TRUE(page().wait_for("document.querySelector('.reveal-overlay') === null && document.querySelector("
                              "'main[aria-label=" + Json(ui_text("nav.voiceLibrary")).dump() + "]') !== null",
                              kStepBound))
      << "the voice library is not shown";
}

void AppSteps::screenshot(const std::string& name) {
  const auto saved = page().screenshot(name);
  ASSERT_TRUE(saved) << saved.error();
}

void AppSteps::sign_in() {
  // The sign-in screen follows the start-up screen.
  ASSERT_NO_FATAL_FAILURE(press(ui_text("auth.alreadyHaveAccount"), kFirstEngineBound));
  ASSERT_NO_FATAL_FAILURE(press(ui_text("auth.continueWithEmail")));
  for (const auto& [label, text] : {std::pair{ui_text("auth.email"), live().seed().email},
                                    std::pair{ui_text("auth.password"), live().seed().password}}) {
    const auto filled = page().fill(label, text);
    ASSERT_TRUE(filled) << filled.error();
  }
  ASSERT_NO_FATAL_FAILURE(press(ui_text("auth.emailSignIn")));
  ASSERT_NO_FATAL_FAILURE(see_heading(ui_text("onboarding.microphoneSetupTitle")));
}

void AppSteps::onboard() {
  ASSERT_NO_FATAL_FAILURE(press(ui_text("common.continue")));
  ASSERT_NO_FATAL_FAILURE(see_heading(ui_text("onboarding.connectAppsTitle")));
  ASSERT_NO_FATAL_FAILURE(press(ui_text("onboarding.installVirtualMic")));
  ASSERT_TRUE(page().wait_for(shows_text(ui_text("onboarding.virtualSuccess")), kStepBound));
  ASSERT_NO_FATAL_FAILURE(press(ui_text("common.continue")));
  ASSERT_NO_FATAL_FAILURE(see_heading(ui_text("onboarding.tryVoiceTitle")));
  ASSERT_NO_FATAL_FAILURE(press(ui_text("onboarding.startVoiceTest"), kFirstEngineBound));
  ASSERT_TRUE(page().wait_for(shows_text(ui_text("onboarding.testRunning")), kFirstEngineBound))
      << "the voice test did not start";
  ASSERT_NO_FATAL_FAILURE(press(ui_text("onboarding.soundsGood")));
  ASSERT_NO_FATAL_FAILURE(see_heading(ui_text("onboarding.readyTitle")));
  ASSERT_NO_FATAL_FAILURE(press(ui_text("onboarding.openLibrary")));
  ASSERT_NO_FATAL_FAILURE(see_library());
}

std::optional<AppSteps::Clock::duration> AppSteps::start_voice(SourceRecording& virtual_mic, bool timed) {
  const std::string start = voice_button("dock.start");
  if (!page().wait_for(button_enabled(start), kStepBound)) return std::nullopt;
  // The virtual microphone is listened to before a timed press, as by a call already running: an
  // idle PulseAudio null sink renders up to 2 s ahead and takes a new listener's latency only at
  // its next wake-up, so audio written before then waits for it.
  if (timed) (void)virtual_mic.next(2.5, kStepBound);
  const auto button = page().find(by_role("button", start));
  if (!button) return std::nullopt;
  const auto pressed_at = Clock::now();
  live().display().click(button->x + button->width / 2, button->y + button->height / 2);
  const auto heard = virtual_mic.wait_for_sound(kSoundLevel, kStepBound);
  if (!heard) return std::nullopt;
  return *heard - pressed_at;
}

std::expected<Json, std::string> AppSteps::engine_get(const std::string& target) {
  const auto engines = live().engine_processes();
  if (engines.size() != 1) return std::unexpected(std::to_string(engines.size()) + " engines run");
  const auto args = proc_entries(engines.front(), "cmdline");
  const auto port = std::ranges::find(args, "--port");
  std::string token;
  for (const auto& entry : proc_entries(engines.front(), "environ")) {
    if (entry.starts_with("QUAVORA_ENGINE_TOKEN=")) token = entry.substr(entry.find('=') + 1);
  }
  if (port == args.end() || std::next(port) == args.end() || token.empty()) {
    return std::unexpected(std::string("the engine's port or token is not in its launch"));
  }
  try {
    const auto answer = testsupport::http_request(static_cast<std::uint16_t>(std::stoi(*std::next(port))),
                                                  {.target = target, .headers = {{"Authorization", "Bearer " + token}}});
    const Json reply = Json::parse(answer.body, nullptr, false);
    if (answer.status != 200 || reply.is_discarded()) {
      return std::unexpected(target + ": " + std::to_string(answer.status) + " " + answer.body);
    }
    return reply;
  } catch (const std::exception& failed) {
    return std::unexpected(target + ": " + failed.what());
  }
}

namespace {

pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line) || line.rfind(')') == std::string::npos) return 0;
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  char state = 0;
  long parent = 0;
  fields >> state >> parent;
  return static_cast<pid_t>(parent);
}

}  // namespace

std::vector<std::string> AppSteps::child_streams() {
  std::vector<std::string> found;
  // Device indexes to names, from the short lists ("index<TAB>name<TAB>…").
  std::map<std::string, std::string> names;
  for (const char* devices : {"sources", "sinks"}) {
    std::istringstream short_list(live().audio().pactl({"list", "short", devices}).value_or(""));
    for (std::string line; std::getline(short_list, line);) {
      const auto tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const auto end = line.find('\t', tab + 1);
      names[std::string(devices) == "sources" ? "Source: " + line.substr(0, tab) : "Sink: " + line.substr(0, tab)] =
          line.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1);
    }
  }
  for (const char* kind : {"source-outputs", "sink-inputs"}) {
    const auto listing = live().audio().pactl({"list", kind});
    if (!listing) {
      found.push_back(std::string("pactl list ") + kind + ": " + listing.error());
      continue;
    }
    // Each stream's block: its head line, then indented lines. A stream of the web process is
    // named with what tells where it records or plays and for whom.
    std::istringstream lines(*listing);
    std::string head, details;
    pid_t pid = 0;
    const auto close_block = [&] {
      if (pid != 0 && parent_of(pid) == live().app_pid())
        found.push_back(head + " of process " + std::to_string(pid) + details);
      details.clear();
      pid = 0;
    };
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line[0] != '\t' && line[0] != ' ') {
        close_block();
        head = line;
        continue;
      }
      const auto at = line.find("application.process.id = \"");
      if (at != std::string::npos) pid = std::atoi(line.c_str() + at + 26);
      const auto from = line.find_first_not_of(" \t");
      if (from == std::string::npos) continue;
      for (const char* key : {"Source:", "Sink:", "Corked:", "media.name = ", "media.role = ", "application.name = "}) {
        if (line.compare(from, std::strlen(key), key) != 0) continue;
        const auto name = names.find(line.substr(from));
        details += "; " + line.substr(from) + (name == names.end() ? "" : " (" + name->second + ")");
      }
    }
    close_block();
  }
  return found;
}

::testing::AssertionResult AppSteps::no_child_streams() {
  std::vector<std::string> last;
  if (testsupport::eventually([&] { return (last = child_streams()).empty(); }, kStepBound)) {
    return ::testing::AssertionSuccess();
  }
  std::string text;
  for (const auto& line : last) text += "\n  " + line;
  return ::testing::AssertionFailure() << "streams of the application's web process:" << text;
}

}  // namespace quavora::app::live_test
