#pragma once
// Structured command arguments sent by the pages, and the writers of the two records that travel
// back (the measurement bootstrap and the measurement reply).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quavora::app {

// The About dialog's texts in the interface language: the line under the product's name, the
// label of the button that opens the third-party notices and the title of their window, that
// window's Close, and the licence's two sentences (no warranty; where the licence says more).
struct AboutDialogLabels {
  std::string tagline;
  std::string notices;
  std::string close;
  std::string warranty;
  std::string licence;

  bool operator==(const AboutDialogLabels&) const = default;
};

// The application menu's texts in the interface language, and that language (a page language code
// such as "ar" or "zh-CN") with its direction.
struct AppMenuLabels {
  std::string language;
  bool rtl = false;
  std::string about;
  std::string check_for_updates;
  std::string hide;
  std::string quit;
  std::string edit;
  std::string undo;
  std::string redo;
  std::string cut;
  std::string copy;
  std::string paste;
  std::string select_all;
  std::optional<AboutDialogLabels> about_dialog;  // none: the About dialog keeps its texts

  bool operator==(const AppMenuLabels&) const = default;
};

struct TrayLabels {
  std::string voice;
  std::string status;
  std::string pending_status;
  std::string pending_action;
  std::string start;
  std::string stop;
  std::string open;
  std::string quit;
  std::optional<AppMenuLabels> menu;  // the application menu's, sent with the tray's
};

struct TrayVoiceOption {
  std::string id;
  std::string name;
};

struct TrayAudioControlLabels {
  std::string quality;
  std::string adaptive;
  std::string high_quality;
  std::string low_latency;
  std::string monitoring;
};

struct HardwareContext {
  std::string status;
  std::string reason;
  std::string vendor;
  std::string vram_bucket;
  bool overridden = false;
};

struct Bootstrap {
  std::string client_id;
  std::uint64_t session_id = 0;
  std::string app_version;
  std::string platform;
  std::optional<bool> development;  // false when absent
};

struct LogEntry {
  double timestamp = 0.0;  // milliseconds since the Unix epoch
  std::string level;
  std::string source;
  std::string message;
};

struct FrontendErrorReport {
  std::string message;
  std::optional<std::string> stack;
  std::optional<std::string> component_stack;
  std::optional<std::string> source;
  std::optional<std::string> code;
  std::optional<nlohmann::json> diagnostics;
  std::optional<std::string> detail;
};

struct FirebaseAuthFetchRequest {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::optional<std::string> body;
};

struct DesktopAuthStartRequest {
  std::string provider;
  std::optional<bool> reuse_brenmoor_session;
  std::string auth_broker_url;
  std::optional<std::string> locale;
};

struct AppSettingsPatch {
  std::optional<bool> launch_at_login;
  std::optional<bool> show_menu_bar_item;
  std::optional<bool> auto_start_voice_changer;
  std::optional<bool> sound_effects;
  std::optional<bool> global_shortcut_enabled;
  std::optional<std::string> global_shortcut_key;
  std::optional<bool> onboarding_completed;
  std::optional<bool> auto_pitch_enabled;
  std::optional<bool> api_enabled;
  std::optional<std::uint16_t> api_port;
  std::optional<std::string> api_key;
};

// What the measurement page answers: ready, a remote configuration value, or a failure.
struct ReplyReady {};
struct ReplyConfig {
  std::string plan;  // "annual" or "monthly"
};
struct ReplyError {
  std::string code;  // "initialization", "remote_config" or "measurement_id_mismatch"
};
using Reply = std::variant<ReplyReady, ReplyConfig, ReplyError>;

// {"clientId", "sessionId", "appVersion", "platform", "development"} in this order.
nlohmann::ordered_json bootstrap_json(const Bootstrap& bootstrap);
std::string serialize_bootstrap(const Bootstrap& bootstrap);

// {"type":"ready"}, {"type":"config","plan":...} or {"type":"error","code":...}.
nlohmann::ordered_json reply_json(const Reply& reply);

}  // namespace quavora::app
