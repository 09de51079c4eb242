#include "core/tray_commands.hpp"

#include "core/app_handle.hpp"
#include "core/managed_states.hpp"
#include "core/tray_state.hpp"

namespace quavora::app {
namespace {

Outcome fail(std::string sentence) { return std::unexpected(std::move(sentence)); }

// Posts a change of the tray to the main thread; the answer does not wait for it.
Outcome post_tray_change(AppHandle& app, std::function<void(TrayState&)> change) {
  auto posted = app.post_to_main([tray = app.states().tray, change = std::move(change)] { tray->update(change); });
  if (!posted) return fail(posted.error());
  return Answer(Json(nullptr));
}

Outcome set_tray_state(Invocation& call) {
  if (!call.app.states().tray->ready()) return fail(std::string(kTrayNotReady));
  return post_tray_change(call.app, [status = call.args.get<std::string>("status"),
                                     labels = call.args.get<TrayLabels>("labels")](TrayState& state) {
    apply_tray_state(state, status, labels);
  });
}

Outcome set_tray_voices(Invocation& call) {
  return post_tray_change(call.app, [selected = call.args.get<std::optional<std::string>>("selectedVoiceId"),
                                     voices = call.args.get<std::vector<TrayVoiceOption>>("voices"),
                                     label = call.args.get<std::string>("voiceLabel")](TrayState& state) {
    apply_tray_voices(state, selected, voices, label);
  });
}

Outcome set_tray_audio_controls(Invocation& call) {
  const auto& mode = call.args.get<std::string>("qualityMode");
  if (!is_tray_quality_mode(mode)) return fail("Unsupported tray quality mode: " + mode);
  return post_tray_change(call.app, [mode, monitor = call.args.get<bool>("monitorEnabled"),
                                     labels = call.args.get<TrayAudioControlLabels>("labels")](TrayState& state) {
    apply_tray_audio_controls(state, mode, monitor, labels);
  });
}

Outcome set_tray_visible(Invocation& call) {
  return post_tray_change(call.app, [visible = call.args.get<bool>("visible")](TrayState& state) {
    apply_tray_visible(state, visible);
  });
}

}  // namespace

void plug_tray_commands(CommandTable& table) {
  table.plug("set_tray_state", answering(set_tray_state));
  table.plug("set_tray_voices", answering(set_tray_voices));
  table.plug("set_tray_audio_controls", answering(set_tray_audio_controls));
  table.plug("set_tray_visible", answering(set_tray_visible));
}

void handle_tray_menu_event(AppHandle& app, std::string_view id) {
  // Failed emissions are ignored: the next pick emits again.
  if (id == "toggle") {
    app.states().tray->update(apply_tray_pending);
    (void)app.emit("toggle-voice-changer", nullptr);
  } else if (id == "check_updates") {
    (void)app.emit("check-for-updates", nullptr);
  } else if (id.starts_with(kTrayVoicePrefix)) {
    (void)app.emit("tray-voice-selected", std::string(id.substr(kTrayVoicePrefix.size())));
  } else if (id.starts_with(kTrayQualityPrefix)) {
    (void)app.emit("tray-quality-selected", std::string(id.substr(kTrayQualityPrefix.size())));
  } else if (id == "tray-monitoring") {
    (void)app.emit("tray-monitoring-toggled", nullptr);
  } else if (id == "quit") {
    (void)app.request_exit(0);
  }
}

}  // namespace quavora::app
