// The settings screen in the application's window on a virtual display, with the application's
// backend on a private PulseAudio server and the built engine with the fixture models: the
// virtual microphone installed from the Audio tab, the global shortcut recorded on the Shortcuts
// tab and pressed on the keyboard, the local API's key regenerated on the Integrations tab.
// The window shows the test build's page set (ui/dist-test, read from disk) with the window's
// generated context (identity, permissions, policies); the page opens signed in with an account
// the identity SDK restores from the page's storage, whose voice library holds one voice with its
// sample on disk, and the test goes to the settings through the sidebar.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "context/generated_context.hpp"
#include "core/core_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/error_reporter.hpp"
#include "core/native_api_state.hpp"
#include "core/native_engine_state.hpp"
#include "core/runtime.hpp"
#include "core/testing/fake_app.hpp"
#include "desktop/app_settings.hpp"
#include "desktop/integration/virtual_mic.hpp"
#include "desktop/key_listener.hpp"
#include "desktop/store_commands.hpp"
#include "engine_control/voice_files.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/engine_methods.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/platform/audio.hpp"
#include "quavora/platform/key_source.hpp"
#include "quavora/testsupport/http_client.hpp"
#include "quavora/testsupport/loopback.hpp"
#include "quavora/testsupport/pulse_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "services/backend_request.hpp"
#include "services/local_api.hpp"
#include "services/voice_methods.hpp"
#include "shell/app_main.hpp"
#include "shell/shell.hpp"
#include "shell/testing/gui_probe.hpp"
#include "typist.hpp"

namespace quavora::app::context {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::PulseServer;

const fs::path kTestPages = fs::path(QUAVORA_UI_DIR) / "dist-test";
// The voice the window's library holds; its sample is the fixture's demo recording.
constexpr const char* kVoiceId = "fixture-voice";

std::string content_type(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".woff2", "font/woff2"},
      {".mp3", "audio/mpeg"},                {".json", "application/json"}};
  const auto found = types.find(file.extension().string());
  return found == types.end() ? "application/octet-stream" : found->second;
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The test build's files, read from disk at each request.
std::optional<shell::PageFile> test_page(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find("..") != std::string_view::npos) return std::nullopt;
  const fs::path file = kTestPages / path.substr(1);
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  return shell::PageFile{content_type(file), file_bytes(file)};
}

// The voice's sample as a finished download leaves it: the audio and its description.
std::string store_voice_sample(const AppPaths& paths, const fs::path& audio) {
  const std::string bytes = file_bytes(audio);
  Sha256 digest;
  digest.update(bytes);
  const std::string checksum = digest.hex();
  const auto dir = voice_model_dir(paths, kVoiceId);
  if (!dir) return {};
  fs::create_directories(*dir);
  std::ofstream(*dir / "sample.bin", std::ios::binary) << bytes;
  std::ofstream(*dir / "sample.meta.json")
      << json{{"version", 1}, {"checksum", checksum}, {"ext", ".wav"}, {"originalName", audio.filename().string()}}.dump();
  return checksum;
}

// Runs at document start: the identity SDK finds a signed-in account in the page's storage (the
// identity service is out of reach here, so it keeps it), and the account store a library with
// the voice.
std::string signed_in_page_script(const std::string& checksum) {
  const json deployment = json::parse(file_bytes(fs::path(QUAVORA_UI_DIR) / "deploy" / "test.json"));
  const std::string api_key = deployment["identityProject"]["apiKey"].get<std::string>();
  const json library = {{"state",
                         {{"serverUser", nullptr},
                          {"serverUserFetchedAt", nullptr},
                          {"voiceLibrary", json::array({{{"id", kVoiceId}, {"name", "Fixture"}, {"realtime_sample_checksum", checksum}}})},
                          {"voiceLibraryFetchedAt", nullptr},
                          {"favouriteVoiceIds", json::array()}}},
                        {"version", 0}};
  return "const user = {uid: 'settings-window', email: 'settings@quavora.test', emailVerified: true, isAnonymous: false,\n"
         "  providerData: [], apiKey: " + json(api_key).dump() + ", appName: '[DEFAULT]',\n"
         "  stsTokenManager: {refreshToken: 'refresh', accessToken: 'header.payload.signature', expirationTime: Date.now() + 3600000}};\n"
         "localStorage.setItem('firebase:authUser:' + " + json(api_key).dump() + " + ':[DEFAULT]', JSON.stringify(user));\n"
         "localStorage.setItem('quavora-native-store:quavora-app-store', " + json(library.dump()).dump() + ");\n";
}

// The key the settings store holds now.
std::string stored_api_key(const AppPaths& paths) {
  const auto settings = load_app_settings(paths);
  return settings ? settings->api_key : std::string();
}

unsigned status_with_key(std::uint16_t port, const std::string& key) {
  return testsupport::http_request(port, {.target = "/v1/status", .headers = {{"Authorization", "Bearer " + key}}}).status;
}

class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kTestPages / "index.html")) {
      GTEST_SKIP() << "no test page build: run `npm run build:test` in ui/ first";
    }
    auto started = PulseServer::start({PulseServer::null_sink("desk", "Desk Speakers"),
                                       PulseServer::sine_source("mic", "Desk Mic", 220), "set-default-sink desk",
                                       "set-default-source mic"});
    if (!started) QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER(::quavora::testsupport::ServerKind::pulseaudio, started.error());
    pulse = std::move(*started);
    // Before any thread: the engine and the installer reach this server.
    pulse->export_client_env();

    paths.resource_dir = fs::path(QUAVORA_RESOURCE_DIR);
    // The local API on a port of its own, not the default one other programs may hold.
    ASSERT_TRUE(apply_app_settings(paths, {.onboarding_completed = true, .api_port = api_port}));
    const std::string checksum = store_voice_sample(paths, fs::path(QUAVORA_FIXTURES_DIR) / "demo/reference.wav");
    ASSERT_EQ(checksum.size(), 64u);

    NativeEngineState& engine = *states.engine;
    engine.limits.readiness_poll = 20ms;
    engine.limits.monitor_interval = 100ms;
    // The server's default microphone stays as it is.
    engine.audio_host = [] { return std::unexpected(std::string("not switched in this test")); };
    const auto descriptor = bundled_engine_descriptor(paths);
    ASSERT_TRUE(descriptor) << descriptor.error();
    const auto runtime_files = activated_runtime(*descriptor, "fixture", "coreml-fp32", fs::path(QUAVORA_FIXTURES_DIR) / "models");
    ASSERT_TRUE(runtime_files) << runtime_files.error();
    engine.resolved_runtime.replace(*runtime_files);

    shell = std::make_unique<shell::Shell>(shell::ShellParts{paths, states, reporter, *runtime, opener});
    shell::add_plugin_operations(*shell, paths);
    CommandTable table;
    plug_core_commands(table);
    plug_desktop_commands(table);
    plug_key_listener_commands(table, key_listener);
    auto methods = std::make_shared<BackendMethods>();
    register_service_methods(*methods, {.app_version = "2.12.2"});
    register_engine_methods(*methods);
    register_local_api_methods(*methods);
    connect_local_api_engine(states.api->engine);
    register_virtual_mic_methods(*methods, {.audio_server = pulse->address()});
    register_voice_methods(*methods);
    plug_backend_request(table, methods);
    dispatcher = std::make_unique<Dispatcher>(*shell, std::move(table));
    shell->set_command_handler([this](Call& call) { return dispatcher->invoke(call); });

    shell::AppContext context = generate_app_context();
    context.find_page = test_page;
    const auto built = shell->build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    probe = std::make_unique<shell::testing::GuiProbe>(*shell);
    probe->add_document_script(signed_in_page_script(checksum));
    ASSERT_TRUE(shell->start([this]() -> std::expected<void, std::string> {
      activate_main_window(*shell);
      return {};
    }));
    ASSERT_TRUE(probe->wait_loaded("main"));
    // Signed in: the frame with its dock, with the library's voice selected and its sample found.
    ASSERT_EQ(until("document.querySelector('.dock-voice-button:not([aria-disabled=true])')"
                    "?.textContent.includes('Fixture')"),
              true)
        << text();
    press("Settings");
    // The screen is up once the virtual microphone's status and the devices are known.
    ASSERT_EQ(until("document.querySelector('.settings-mic-card') !== null && "
                    "document.querySelector('.settings-select option:not([disabled])') !== null"),
              true)
        << text();
  }

  void TearDown() override {
    probe.reset();
    if (shell && states.engine) {
      states.engine->monitor_generation.fetch_add(1);
      (void)stop_engine_locked(*shell, *states.engine);
    }
    key_listener.reset();
    runtime.reset();
    shell.reset();
  }

  json run(std::string_view body) {
    auto result = probe->run_js("main", body);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : json();
  }

  // The value of a page expression once it is truthy, polled for up to 50 s; null if never.
  json until(std::string_view expression) {
    return run("for (let i = 0; i < 500; i += 1) {\n"
               "  const value = " + std::string(expression) + ";\n"
               "  if (value) return value;\n"
               "  await new Promise((next) => setTimeout(next, 100));\n"
               "}\nreturn null;");
  }

  // Runs the window until the local API answers `status` to a request with `key`.
  bool api_answers(const std::string& key, unsigned status) {
    return probe->spin_until([&] { return status_with_key(api_port, key) == status; });
  }

  // Presses the button whose text (or label) is `text`, the first of them or the one at `index`.
  void press(std::string_view text, int index = 0) {
    EXPECT_EQ(run("const buttons = [...document.querySelectorAll('button')].filter((b) => "
                  "b.textContent.trim() === " + json(text).dump() + " || b.getAttribute('aria-label') === " +
                  json(text).dump() + " || (b.getAttribute('aria-label') ?? '').startsWith(" + json(std::string(text) + ":").dump() +
                  "));\nconst button = buttons[" + std::to_string(index) + "];\nif (!button) return false;\n"
                  "button.click();\nreturn true;"),
              true)
        << text;
  }

  std::string text() { return run("return document.body.innerText;").get<std::string>(); }

  void screenshot(const std::string& name) {
    const fs::path file = fs::path(QUAVORA_TEST_ARTIFACTS) / "settings" / (name + ".png");
    fs::create_directories(file.parent_path());
    EXPECT_TRUE(probe->save_screenshot("main", file));
  }

  std::string pactl_short(const std::string& what) { return pulse->pactl({"list", "short", what}).value_or(""); }

  testsupport::TempDir root{"quavora-settings-gui"};
  AppPaths paths = AppPaths::under(root.path());
  const ManagedStates states = make_managed_states();
  ErrorReporter reporter;
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>();
  app::testing::FakeOpener opener;
  std::uint16_t api_port = testsupport::free_loopback_port();
  std::shared_ptr<KeyListener> key_listener = std::make_shared<KeyListener>([] { return platform::x11_key_source(); });
  std::unique_ptr<PulseServer> pulse;
  std::unique_ptr<shell::Shell> shell;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<shell::testing::GuiProbe> probe;
};

TEST_F(SettingsWindow, TheAudioTabsInstallCreatesTheVirtualMicrophoneAndSendsTheVoiceToIt) {
  EXPECT_NE(text().find("Use your voice in other apps"), std::string::npos);
  EXPECT_EQ(pactl_short("sinks").find("Quavora_UID"), std::string::npos);
  screenshot("audio-before-install");

  press("Install");
  ASSERT_NE(until("document.body.innerText.includes('Quavora Mic is ready')"), nullptr) << text();
  EXPECT_NE(pactl_short("sinks").find("Quavora_UID"), std::string::npos) << pactl_short("sinks");
  EXPECT_NE(pactl_short("sources").find("Quavora_2_UID"), std::string::npos) << pactl_short("sources");
  EXPECT_NE(pulse->pactl({"list", "sinks"}).value_or("").find("Description: Voice Changer Output"), std::string::npos);
  EXPECT_NE(pulse->pactl({"list", "sources"}).value_or("").find("Description: Quavora Mic"), std::string::npos);

  // The engine lists the new pair, and the voice goes to its output.
  press("More options");
  EXPECT_EQ(until("[...document.querySelectorAll('.settings-select')].some((list) => "
                  "list.selectedOptions[0]?.textContent === 'Voice Changer Output')"),
            true)
      << text();
  screenshot("audio-installed");
}

TEST_F(SettingsWindow, TheGlobalShortcutRecordedOnTheShortcutsTabTogglesTheVoiceChanger) {
  press("Shortcuts");
  // The voice changer's "Turn on or off" is the first of its name; the key goes in as a press.
  press("Turn on or off");
  EXPECT_EQ(run(R"(
      const field = document.querySelector('[aria-pressed="true"]');
      field.dispatchEvent(new KeyboardEvent('keydown', {code: 'KeyK', key: 'k', ctrlKey: true, altKey: true, bubbles: true}));
      return true;)"),
            true);
  EXPECT_EQ(until("document.body.innerText.includes('Ctrl + Alt + K')"), true);
  const auto settings = load_app_settings(paths);
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->global_shortcut_enabled);
  EXPECT_EQ(settings->global_shortcut_key, "CommandOrControl+Alt+KeyK");
  screenshot("shortcuts-recorded");

  platform::testing::Typist typist;
  ASSERT_TRUE(typist.open());
  // The dock shows what the voice changer does.
  const std::string dock_state = "document.querySelector('.dock-voice-button')?.dataset.state";
  ASSERT_TRUE(typist.chord({"Control_L", "Alt_L", "k"}));
  EXPECT_EQ(until(dock_state + " === 'running'"), true) << text();
  screenshot("voice-changer-running");
  ASSERT_TRUE(typist.chord({"Control_L", "Alt_L", "k"}));
  EXPECT_EQ(until(dock_state + " === 'idle'"), true) << text();

  // While another field records, the key is the field's: the voice changer does not start. (Had
  // it, the next press would stop it again.)
  probe->focus_keyboard("main");
  press("Turn on");
  ASSERT_EQ(until("document.querySelector('[aria-pressed=\"true\"]') !== null"), true);
  ASSERT_TRUE(typist.chord({"Control_L", "Alt_L", "k"}));
  EXPECT_EQ(until("document.body.innerText.includes('This shortcut is already used in Quavora Live.')"), true)
      << text();
  ASSERT_TRUE(typist.chord({"Control_L", "Alt_L", "k"}));
  EXPECT_EQ(until(dock_state + " === 'running'"), true) << text();
  screenshot("shortcut-taken-while-recording");
}

TEST_F(SettingsWindow, TheRegeneratedKeyIsTheOnlyOneTheLocalApiAccepts) {
  const std::string before = stored_api_key(paths);
  ASSERT_EQ(before.size(), 36u);
  // The page started the local API with the stored settings.
  EXPECT_TRUE(api_answers(before, 200));

  press("Integrations");
  const std::string masked = before.substr(0, 4) + "••••••••••••" + before.substr(32);
  EXPECT_EQ(until("document.querySelector('[data-testid=\"api-key\"]')?.textContent"), masked);
  screenshot("integrations");
  press("Regenerate");
  press("Regenerate", 1);  // the dialog's button
  EXPECT_EQ(until("document.querySelector('[data-testid=\"api-key\"]')?.textContent !== " + json(masked).dump()), true);

  const std::string after = stored_api_key(paths);
  EXPECT_TRUE(std::regex_match(after, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << after;
  EXPECT_EQ(run("return document.querySelector('[data-testid=\"api-key\"]').textContent;"),
            after.substr(0, 4) + "••••••••••••" + after.substr(32));
  // The page hands the new key to the local API; from then on only it is accepted.
  EXPECT_TRUE(api_answers(after, 200));
  EXPECT_EQ(status_with_key(api_port, before), 401u);
}

}  // namespace
}  // namespace quavora::app::context
