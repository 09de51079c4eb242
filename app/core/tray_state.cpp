#include "core/tray_state.hpp"

#include <algorithm>

namespace quavora::app {

void TrayCell::init(std::unique_ptr<TrayView> view) {
  state_.emplace();
  view_ = std::move(view);
  if (view_) view_->show(state_->menu);
}

void TrayCell::update(const std::function<void(TrayState&)>& change) {
  if (!state_) return;
  const auto app_menu = state_->app_menu;
  change(*state_);
  if (!view_) return;
  view_->show(state_->menu);
  if (state_->app_menu && state_->app_menu != app_menu) view_->show_app_menu(*state_->app_menu);
}

ToggleLook tray_toggle_look(std::string_view status) {
  if (status == "running") return {.stop_label = true, .enabled = true};
  if (status == "starting") return {.stop_label = true, .enabled = false};
  if (status == "stopping") return {.stop_label = false, .enabled = false};
  return {.stop_label = false, .enabled = true};
}

std::string tray_voice_title(std::string_view label, const std::optional<std::string>& selected,
                             const std::vector<TrayVoiceOption>& voices) {
  std::string title = std::string(label) + ": ";
  const auto found = selected ? std::ranges::find(voices, *selected, &TrayVoiceOption::id) : voices.end();
  return title + (found == voices.end() ? std::string("-") : found->name);
}

bool is_tray_quality_mode(std::string_view mode) {
  return std::ranges::find(kTrayQualityModes, mode) != kTrayQualityModes.end();
}

const std::string& tray_quality_label(const TrayAudioControlLabels& labels, std::string_view mode) {
  if (mode == "low-latency") return labels.low_latency;
  if (mode == "high-quality") return labels.high_quality;
  return labels.adaptive;
}

void apply_tray_state(TrayState& state, std::string_view status, const TrayLabels& labels) {
  const ToggleLook look = tray_toggle_look(status);
  if (!labels.open.empty()) state.menu.open_text = labels.open;
  state.menu.status = labels.status;
  state.menu.toggle_text = look.stop_label ? labels.stop : labels.start;
  state.menu.toggle_enabled = look.enabled;
  state.menu.quit_text = labels.quit;
  state.pending_status = labels.pending_status;
  state.pending_action = labels.pending_action;
  if (labels.menu) state.app_menu = labels.menu;
}

void apply_tray_voices(TrayState& state, const std::optional<std::string>& selected,
                       const std::vector<TrayVoiceOption>& voices, std::string_view voice_label) {
  TrayMenu& menu = state.menu;
  menu.voices.clear();
  menu.voice_title = tray_voice_title(voice_label, selected, voices);
  menu.voice_enabled = !voices.empty();
  for (const TrayVoiceOption& voice : voices) {
    menu.voices.push_back({std::string(kTrayVoicePrefix) + voice.id, voice.name, selected == voice.id});
  }
}

void apply_tray_audio_controls(TrayState& state, std::string_view mode, bool monitor_enabled,
                               const TrayAudioControlLabels& labels) {
  TrayMenu& menu = state.menu;
  menu.quality_title = labels.quality + ": " + tray_quality_label(labels, mode);
  for (std::size_t i = 0; i < kTrayQualityModes.size(); ++i) {
    menu.quality[i].text = tray_quality_label(labels, kTrayQualityModes[i]);
    menu.quality[i].checked = kTrayQualityModes[i] == mode;
  }
  menu.monitoring.text = labels.monitoring;
  menu.monitoring.checked = monitor_enabled;
}

void apply_tray_visible(TrayState& state, bool visible) { state.menu.visible = visible; }

void apply_tray_pending(TrayState& state) {
  state.menu.status = state.pending_status;
  state.menu.toggle_text = state.pending_action;
  state.menu.toggle_enabled = false;
}

}  // namespace quavora::app
