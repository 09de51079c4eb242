#pragma once
// The tray's menu as a model that the pages keep current, and the cell that holds it. The model
// knows no toolkit: a view mirrors it after every change. Everything here is read and written on
// the main thread only.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"

namespace quavora::app {

inline constexpr std::string_view kTrayVoicePrefix = "tray-voice:";
inline constexpr std::string_view kTrayQualityPrefix = "tray-quality:";
inline constexpr std::array<std::string_view, 3> kTrayQualityModes = {"adaptive", "high-quality", "low-latency"};

struct TrayCheckItem {
  std::string id;
  std::string text;
  bool checked = false;

  bool operator==(const TrayCheckItem&) const = default;
};

// The menu's texts and states, top to bottom, as created.
struct TrayMenu {
  std::string open_text = "Open Quavora Live";  // shows and focuses the window
  std::string status = "Status: Ready";  // the section header
  std::string voice_title = "Voice";
  bool voice_enabled = false;
  std::vector<TrayCheckItem> voices;  // ids "tray-voice:" + the voice's id
  std::string quality_title = "Quality: Adaptive";
  std::array<TrayCheckItem, 3> quality = {{
      {"tray-quality:adaptive", "Adaptive", true},
      {"tray-quality:high-quality", "High quality", false},
      {"tray-quality:low-latency", "Low latency", false},
  }};  // in the order of kTrayQualityModes
  TrayCheckItem monitoring{"tray-monitoring", "Hear yourself", false};
  std::string toggle_text = "Start Voice Changer";
  bool toggle_enabled = true;
  std::string quit_text = "Quit Quavora Live";
  bool visible = true;  // whether the tray shows in the panel

  bool operator==(const TrayMenu&) const = default;
};

struct TrayState {
  TrayMenu menu;
  // Shown from a click on the toggle until the pages answer with set_tray_state.
  std::string pending_status = "Status: Starting…";
  std::string pending_action = "Starting…";
  // The application menu's texts as the pages last sent them; none before that.
  std::optional<AppMenuLabels> app_menu;
};

// Mirrors the model into the toolkit's menu; called on the main thread after each change.
class TrayView {
 public:
  virtual ~TrayView() = default;
  virtual void show(const TrayMenu& menu) = 0;
  // Relabels the application menu; called when the pages' texts for it change.
  virtual void show_app_menu(const AppMenuLabels&) {}
  // Whether the desktop shows the tray now, so that a user can come back through it: the pages
  // have not hidden it and something on the desktop displays it. A view that cannot tell says no.
  virtual bool on_desktop() const { return false; }
};

// The tray's state: absent until setup builds the tray, then kept for the process. The ready
// flag (set once setup has built the tray) is the only member read off the main thread.
class TrayCell {
 public:
  // Records the created tray with its creation texts and shows them through `view`.
  void init(std::unique_ptr<TrayView> view);
  bool exists() const { return state_.has_value(); }
  const TrayState* state() const { return state_ ? &*state_ : nullptr; }
  TrayView* view() const { return view_.get(); }
  // Applies `change` and shows the result (the application menu's texts when they changed);
  // nothing when the tray does not exist.
  void update(const std::function<void(TrayState&)>& change);

  void mark_ready() { ready_.store(true); }
  bool ready() const { return ready_.load(); }

 private:
  std::optional<TrayState> state_;
  std::unique_ptr<TrayView> view_;
  std::atomic<bool> ready_{false};
};

// The toggle's look for a voice-changer state: the stop label while running or starting, and
// disabled while starting or stopping.
struct ToggleLook {
  bool stop_label;
  bool enabled;
};
ToggleLook tray_toggle_look(std::string_view status);

// `label` + ": " + the name of the first voice whose id is `selected`, or "-".
std::string tray_voice_title(std::string_view label, const std::optional<std::string>& selected,
                             const std::vector<TrayVoiceOption>& voices);

bool is_tray_quality_mode(std::string_view mode);
// The label for a mode; "adaptive"'s for any mode it does not know.
const std::string& tray_quality_label(const TrayAudioControlLabels& labels, std::string_view mode);

void apply_tray_state(TrayState& state, std::string_view status, const TrayLabels& labels);
void apply_tray_voices(TrayState& state, const std::optional<std::string>& selected,
                       const std::vector<TrayVoiceOption>& voices, std::string_view voice_label);
void apply_tray_audio_controls(TrayState& state, std::string_view mode, bool monitor_enabled,
                               const TrayAudioControlLabels& labels);
void apply_tray_visible(TrayState& state, bool visible);
// A click on the toggle: the pending texts, the toggle disabled.
void apply_tray_pending(TrayState& state);

}  // namespace quavora::app
