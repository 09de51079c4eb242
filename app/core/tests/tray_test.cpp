// The tray's model and commands without a display: a view that records what it is shown.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/dispatcher.hpp"
#include "core/testing/fake_app.hpp"
#include "core/tray_commands.hpp"
#include "core/tray_state.hpp"

namespace quavora::app::tray_test {
namespace {

namespace fs = std::filesystem;
using testing::page_call;

class RecordingView final : public TrayView {
 public:
  RecordingView(std::vector<TrayMenu>& shown, std::vector<AppMenuLabels>& app_menus)
      : shown_(shown), app_menus_(app_menus) {}
  void show(const TrayMenu& menu) override { shown_.push_back(menu); }
  void show_app_menu(const AppMenuLabels& labels) override { app_menus_.push_back(labels); }

 private:
  std::vector<TrayMenu>& shown_;
  std::vector<AppMenuLabels>& app_menus_;
};

// The menu as an outline, one item a line: "[x] " before checked items, " (disabled)" after
// disabled ones, submenu items indented.
std::string outline(const TrayMenu& menu) {
  const auto check = [](const TrayCheckItem& item) { return std::string(item.checked ? "[x] " : "[ ] ") + item.text; };
  std::string text = menu.status + "\n" + menu.voice_title + (menu.voice_enabled ? "" : " (disabled)") + "\n";
  for (const auto& voice : menu.voices) text += "  " + check(voice) + "\n";
  text += menu.quality_title + "\n";
  for (const auto& quality : menu.quality) text += "  " + check(quality) + "\n";
  text += check(menu.monitoring) + "\n---\n" + menu.toggle_text + (menu.toggle_enabled ? "" : " (disabled)") +
          "\n---\n" + menu.quit_text + (menu.visible ? "" : "\n(hidden)");
  return text;
}

const char* const kLabels =
    R"("labels": {"voice": "Stimme", "status": "Status: Aktiv", "pendingStatus": "Status: Stoppt…",
    "pendingAction": "Stoppt…", "start": "Starten", "stop": "Stoppen", "open": "Öffnen", "quit": "Beenden",
    "quality": "extra keys are ignored"})";
const char* const kAudioLabels = R"("labels": {"quality": "Qualität", "adaptive": "Adaptiv", "highQuality": "Hoch",
    "lowLatency": "Schnell", "monitoring": "Mithören"})";

class Tray : public ::testing::Test {
 protected:
  Tray()
      : root(fs::temp_directory_path() / ("quavora-tray-" + std::to_string(::getpid()))),
        app(AppPaths::under(root)),
        dispatcher(app, [] {
          CommandTable table;
          plug_tray_commands(table);
          return table;
        }()) {}
  ~Tray() override { fs::remove_all(root); }

  void build_tray() {
    app.states().tray->init(std::make_unique<RecordingView>(shown, app_menus));
    app.states().tray->mark_ready();
  }

  // The command's answer, given before its change of the tray runs on the main thread.
  Outcome call(const std::string& command, const std::string& arguments) {
    auto [request, answer] = page_call(command, "{" + arguments + "}");
    EXPECT_TRUE(dispatcher.invoke(request));
    return answer->wait();
  }
  // What the view shows once the main thread has run the posted changes.
  std::string view() {
    app.drain_main();
    return shown.empty() ? std::string("(nothing shown)") : outline(shown.back());
  }
  std::string state_call(const std::string& status) {
    EXPECT_EQ(call("set_tray_state", R"("status": ")" + status + R"(", )" + kLabels), Outcome(Answer(Json(nullptr))));
    return view();
  }

  fs::path root;
  testing::FakeApp app;
  Dispatcher dispatcher;
  std::vector<TrayMenu> shown;
  std::vector<AppMenuLabels> app_menus;
};

constexpr const char* kCreated = R"(Status: Ready
Voice (disabled)
Quality: Adaptive
  [x] Adaptive
  [ ] High quality
  [ ] Low latency
[ ] Hear yourself
---
Start Voice Changer
---
Quit Quavora Live)";

TEST_F(Tray, SetTrayStatePicksTheToggleFromTheStatus) {
  build_tray();
  EXPECT_EQ(view(), kCreated);
  struct Case {
    const char* status;
    const char* toggle;  // text, and " (disabled)" when so
  };
  const Case cases[] = {
      {"running", "Stoppen"},
      {"starting", "Stoppen (disabled)"},
      {"stopping", "Starten (disabled)"},
      {"idle", "Starten"},
      {"error", "Starten"},
      {"Running", "Starten"},
      {"", "Starten"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string shown_now = state_call(c.status);
    EXPECT_NE(shown_now.find(std::string("---\n") + c.toggle + "\n---\nBeenden"), std::string::npos) << shown_now;
    EXPECT_TRUE(shown_now.starts_with("Status: Aktiv\n")) << shown_now;
  }
}

TEST_F(Tray, PickingTheToggleShowsThePendingTextsUntilTheNextState) {
  build_tray();
  // Before the pages have sent any texts, the creation's pending texts.
  handle_tray_menu_event(app, "toggle");
  EXPECT_TRUE(view().starts_with("Status: Starting…\n")) << view();
  EXPECT_NE(view().find("\nStarting… (disabled)\n"), std::string::npos) << view();

  state_call("running");
  handle_tray_menu_event(app, "toggle");
  const std::string pending = view();  // shown at once: nothing waits for the pages
  EXPECT_TRUE(pending.starts_with("Status: Stoppt…\n")) << pending;
  EXPECT_NE(pending.find("\nStoppt… (disabled)\n"), std::string::npos) << pending;
  const auto events = app.emitted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].event, "toggle-voice-changer");
  EXPECT_EQ(events[1].payload, Json(nullptr));

  const std::string answered = state_call("stopping");
  EXPECT_TRUE(answered.starts_with("Status: Aktiv\n")) << answered;
  EXPECT_NE(answered.find("\nStarten (disabled)\n"), std::string::npos) << answered;
}

TEST_F(Tray, TheApplicationMenuIsRelabelledWhenItsTextsChange) {
  build_tray();
  const std::string labels = kLabels;
  const auto with_menu = [&](const std::string& menu) {
    return labels.substr(0, labels.size() - 1) + R"(, "menu": )" + menu + "}";
  };
  const std::string arabic =
      R"({"language": "ar", "rtl": true, "about": "حول", "checkForUpdates": "تحقق", "hide": "إخفاء",
      "quit": "إنهاء", "edit": "تحرير", "undo": "تراجع", "redo": "إعادة", "cut": "قص", "copy": "نسخ",
      "paste": "لصق", "selectAll": "تحديد الكل",
      "aboutDialog": {"tagline": "مغيّر صوت", "notices": "إشعارات", "close": "إغلاق", "warranty": "دون ضمان",
      "licence": "الرخصة"}})";
  call("set_tray_state", R"("status": "idle", )" + labels);
  call("set_tray_state", R"("status": "idle", )" + with_menu(arabic));
  call("set_tray_state", R"("status": "running", )" + with_menu(arabic));  // the same texts again
  call("set_tray_state", R"("status": "idle", )" + with_menu("null"));
  view();
  ASSERT_EQ(app_menus.size(), 1u);
  EXPECT_EQ(app_menus[0].language, "ar");
  EXPECT_TRUE(app_menus[0].rtl);
  EXPECT_EQ(app_menus[0].select_all, "تحديد الكل");
  EXPECT_EQ(app_menus[0].about_dialog, (AboutDialogLabels{"مغيّر صوت", "إشعارات", "إغلاق", "دون ضمان", "الرخصة"}));

  // Texts the menu cannot show refuse the call.
  const auto partial = call("set_tray_state", R"("status": "idle", )" + with_menu(R"({"language": "de", "rtl": false})"));
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error(), "invalid args `labels` for command `set_tray_state`: menu: missing field `about`");
  const std::string without_licence = arabic.substr(0, arabic.find(R"(, "warranty")")) + "}}";
  const auto no_licence = call("set_tray_state", R"("status": "idle", )" + with_menu(without_licence));
  ASSERT_FALSE(no_licence.has_value());
  EXPECT_EQ(no_licence.error(),
            "invalid args `labels` for command `set_tray_state`: menu.aboutDialog: missing field `warranty`");
}

TEST_F(Tray, VoiceTitleNamesTheSelectedVoiceOrADash) {
  const std::vector<TrayVoiceOption> voices = {{"v1", "Nova"}, {"v2", "Echo"}, {"v1", "Second v1"}};
  struct Case {
    std::optional<std::string> selected;
    std::vector<TrayVoiceOption> voices;
    const char* title;
  };
  const Case cases[] = {
      {"v2", voices, "Voice: Echo"},      {"v1", voices, "Voice: Nova"},  // the first of equal ids
      {std::nullopt, voices, "Voice: -"}, {"V1", voices, "Voice: -"},     // byte for byte
      {"v9", voices, "Voice: -"},         {"v1", {}, "Voice: -"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_voice_title("Voice", c.selected, c.voices), c.title);
}

TEST_F(Tray, SetTrayVoicesReplacesTheVoiceItems) {
  build_tray();
  const auto voices = [&](const std::string& selected) {
    return call(
        "set_tray_voices",
        selected + R"("voiceLabel": "Stimme", "voices": [{"id": "v1", "name": "Nova_1"}, ["v2", "<b>Echo</b>"]])");
  };
  EXPECT_EQ(voices(R"("selectedVoiceId": "v2", )"), Outcome(Answer(Json(nullptr))));
  EXPECT_TRUE(view().starts_with("Status: Ready\nStimme: <b>Echo</b>\n  [ ] Nova_1\n  [x] <b>Echo</b>\nQuality"))
      << view();
  ASSERT_EQ(shown.back().voices.size(), 2u);
  EXPECT_EQ(shown.back().voices[0].id, "tray-voice:v1");

  // No selected id (absent or null), or one that is not in the list: nothing checked.
  for (const char* selected : {"", R"("selectedVoiceId": null, )", R"("selectedVoiceId": "v3", )"}) {
    voices(selected);
    EXPECT_TRUE(view().starts_with("Status: Ready\nStimme: -\n  [ ] Nova_1\n  [ ] <b>Echo</b>\nQuality")) << view();
  }

  call("set_tray_voices", R"("selectedVoiceId": "v1", "voiceLabel": "Stimme", "voices": [])");
  EXPECT_TRUE(view().starts_with("Status: Ready\nStimme: - (disabled)\nQuality")) << view();
}

TEST_F(Tray, SetTrayAudioControlsChecksTheModeOrRefusesAnUnknownOne) {
  build_tray();
  const auto controls = [&](const std::string& mode, bool monitor) {
    return call("set_tray_audio_controls", R"("qualityMode": ")" + mode + R"(", "monitorEnabled": )" +
                                               (monitor ? "true" : "false") + ", " + kAudioLabels);
  };
  ASSERT_EQ(controls("low-latency", true), Outcome(Answer(Json(nullptr))));
  EXPECT_NE(view().find("Qualität: Schnell\n  [ ] Adaptiv\n  [ ] Hoch\n  [x] Schnell\n[x] Mithören\n"),
            std::string::npos)
      << view();
  ASSERT_EQ(controls("high-quality", false), Outcome(Answer(Json(nullptr))));
  EXPECT_NE(view().find("Qualität: Hoch\n  [ ] Adaptiv\n  [x] Hoch\n  [ ] Schnell\n[ ] Mithören\n"),
            std::string::npos)
      << view();

  const std::string before = view();
  for (const char* mode : {"turbo", "", "Adaptive", "low-latency "}) {
    EXPECT_EQ(controls(mode, true), Outcome(std::unexpected("Unsupported tray quality mode: " + std::string(mode))));
    EXPECT_EQ(app.drain_main(), 0u) << "nothing is posted for " << mode;
  }
  EXPECT_EQ(view(), before);
}

TEST_F(Tray, AHiddenTrayKeepsFollowingThePages) {
  build_tray();
  ASSERT_EQ(call("set_tray_visible", R"("visible": false)"), Outcome(Answer(Json(nullptr))));
  EXPECT_TRUE(view().ends_with("(hidden)"));
  const std::string hidden = state_call("running");
  EXPECT_TRUE(hidden.starts_with("Status: Aktiv\n")) << hidden;
  EXPECT_TRUE(hidden.ends_with("(hidden)")) << hidden;
  call("set_tray_visible", R"("visible": true)");
  EXPECT_EQ(view(), hidden.substr(0, hidden.size() - std::string("\n(hidden)").size()));
}

TEST_F(Tray, CommandsBeforeTheTrayExists) {
  // Before setup: set_tray_state is refused, the others are answered and change nothing.
  EXPECT_EQ(call("set_tray_state", R"("status": "idle", )" + std::string(kLabels)),
            Outcome(std::unexpected(std::string(kTrayNotReady))));
  EXPECT_EQ(call("set_tray_visible", R"("visible": false)"), Outcome(Answer(Json(nullptr))));
  EXPECT_EQ(call("set_tray_voices", R"("voiceLabel": "V", "voices": [{"id": "a", "name": "A"}])"),
            Outcome(Answer(Json(nullptr))));
  EXPECT_EQ(app.drain_main(), 2u);
  EXPECT_FALSE(app.states().tray->exists());
  handle_tray_menu_event(app, "toggle");  // no state to change; the event still goes out
  EXPECT_EQ(app.emitted().size(), 1u);

  // A malformed argument refuses the call before anything is posted.
  EXPECT_EQ(
      call("set_tray_visible", R"("visible": "no")"),
      Outcome(std::unexpected(std::string(
          "invalid args `visible` for command `set_tray_visible`: invalid type: string \"no\", expected a boolean"))));
  EXPECT_EQ(app.drain_main(), 0u);
}

TEST_F(Tray, MenuItemsEmitTheirEvents) {
  build_tray();
  struct Case {
    const char* id;
    std::optional<std::pair<const char*, Json>> event;
  };
  const Case cases[] = {
      {"check_updates", std::pair{"check-for-updates", Json(nullptr)}},
      {"tray-voice:v:1", std::pair{"tray-voice-selected", Json("v:1")}},
      {"tray-voice:", std::pair{"tray-voice-selected", Json("")}},
      {"tray-quality:low-latency", std::pair{"tray-quality-selected", Json("low-latency")}},
      {"tray-monitoring", std::pair{"tray-monitoring-toggled", Json(nullptr)}},
      {"about", std::nullopt},
      {"tray-voice", std::nullopt},
      {"quit", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto before = app.emitted().size();
    handle_tray_menu_event(app, c.id);
    const auto events = app.emitted();
    ASSERT_EQ(events.size(), before + (c.event ? 1 : 0));
    if (c.event) {
      EXPECT_EQ(events.back().event, c.event->first);
      EXPECT_EQ(events.back().payload, c.event->second);
      EXPECT_FALSE(events.back().label.has_value());  // to every page
    }
  }
  EXPECT_EQ(app.exit_requested(), 0);  // quit takes the normal exit path
  EXPECT_EQ(view(), kCreated);         // only the toggle changes the tray itself

  app.fail_emits("the pages are gone");
  handle_tray_menu_event(app, "tray-monitoring");  // a failed emission is ignored
}

}  // namespace
}  // namespace quavora::app::tray_test
