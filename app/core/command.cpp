#include "core/command.hpp"

#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "quavora/common/strict_json.hpp"

#include <exception>
#include <utility>

namespace quavora::app {
namespace sj = strict_json;

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}

Responder::Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) reject("Command ended without an answer");
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) reject("Command ended without an answer");
}

void Responder::answer(Outcome outcome) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(outcome));
}

namespace {

constexpr auto kAboutDialogLabels = sj::shape<AboutDialogLabels>(
    "AboutDialogLabels", sj::required<&AboutDialogLabels::tagline, sj::String>("tagline"),
    sj::required<&AboutDialogLabels::notices, sj::String>("notices"),
    sj::required<&AboutDialogLabels::close, sj::String>("close"),
    sj::required<&AboutDialogLabels::warranty, sj::String>("warranty"),
    sj::required<&AboutDialogLabels::licence, sj::String>("licence"));

constexpr auto kAppMenuLabels = sj::shape<AppMenuLabels>(
    "AppMenuLabels", sj::required<&AppMenuLabels::language, sj::String>("language"),
    sj::required<&AppMenuLabels::rtl, sj::Boolean>("rtl"), sj::required<&AppMenuLabels::about, sj::String>("about"),
    sj::required<&AppMenuLabels::check_for_updates, sj::String>("checkForUpdates"),
    sj::required<&AppMenuLabels::hide, sj::String>("hide"), sj::required<&AppMenuLabels::quit, sj::String>("quit"),
    sj::required<&AppMenuLabels::edit, sj::String>("edit"), sj::required<&AppMenuLabels::undo, sj::String>("undo"),
    sj::required<&AppMenuLabels::redo, sj::String>("redo"), sj::required<&AppMenuLabels::cut, sj::String>("cut"),
    sj::required<&AppMenuLabels::copy, sj::String>("copy"), sj::required<&AppMenuLabels::paste, sj::String>("paste"),
    sj::required<&AppMenuLabels::select_all, sj::String>("selectAll"),
    sj::optional<&AppMenuLabels::about_dialog, sj::Nested<kAboutDialogLabels>>("aboutDialog"));

constexpr auto kTrayLabels = sj::shape<TrayLabels>(
    "TrayLabels", sj::required<&TrayLabels::voice, sj::String>("voice"),
    sj::required<&TrayLabels::status, sj::String>("status"),
    sj::required<&TrayLabels::pending_status, sj::String>("pendingStatus"),
    sj::required<&TrayLabels::pending_action, sj::String>("pendingAction"),
    sj::required<&TrayLabels::start, sj::String>("start"), sj::required<&TrayLabels::stop, sj::String>("stop"),
    sj::required<&TrayLabels::open, sj::String>("open"), sj::required<&TrayLabels::quit, sj::String>("quit"),
    sj::optional<&TrayLabels::menu, sj::Nested<kAppMenuLabels>>("menu"));

constexpr auto kTrayVoiceOption =
    sj::shape<TrayVoiceOption>("TrayVoiceOption", sj::required<&TrayVoiceOption::id, sj::String>("id"),
                               sj::required<&TrayVoiceOption::name, sj::String>("name"));

constexpr auto kTrayAudioControlLabels = sj::shape<TrayAudioControlLabels>(
    "TrayAudioControlLabels", sj::required<&TrayAudioControlLabels::quality, sj::String>("quality"),
    sj::required<&TrayAudioControlLabels::adaptive, sj::String>("adaptive"),
    sj::required<&TrayAudioControlLabels::high_quality, sj::String>("highQuality"),
    sj::required<&TrayAudioControlLabels::low_latency, sj::String>("lowLatency"),
    sj::required<&TrayAudioControlLabels::monitoring, sj::String>("monitoring"));

constexpr auto kHardwareContext = sj::shape<HardwareContext>(
    "HardwareContext", sj::required<&HardwareContext::status, sj::String>("status"),
    sj::required<&HardwareContext::reason, sj::String>("reason"),
    sj::required<&HardwareContext::vendor, sj::String>("vendor"),
    sj::required<&HardwareContext::vram_bucket, sj::String>("vramBucket"),
    sj::required<&HardwareContext::overridden, sj::Boolean>("overridden"));

constexpr auto kBootstrap = sj::refusing_unknown(sj::shape<Bootstrap>(
    "Bootstrap", sj::required<&Bootstrap::client_id, sj::String>("clientId"),
    sj::required<&Bootstrap::session_id, sj::U64>("sessionId"),
    sj::required<&Bootstrap::app_version, sj::String>("appVersion"),
    sj::required<&Bootstrap::platform, sj::String>("platform"),
    sj::optional<&Bootstrap::development, sj::Boolean>("development")));

constexpr auto kLogEntry = sj::shape<LogEntry>(
    "LogEntry", sj::required<&LogEntry::timestamp, sj::F64>("timestamp"),
    sj::required<&LogEntry::level, sj::String>("level"), sj::required<&LogEntry::source, sj::String>("source"),
    sj::required<&LogEntry::message, sj::String>("message"));

constexpr auto kFrontendErrorReport = sj::shape<FrontendErrorReport>(
    "FrontendErrorReport", sj::required<&FrontendErrorReport::message, sj::String>("message"),
    sj::optional<&FrontendErrorReport::stack, sj::String>("stack"),
    sj::optional<&FrontendErrorReport::component_stack, sj::String>("componentStack"),
    sj::optional<&FrontendErrorReport::source, sj::String>("source"),
    sj::optional<&FrontendErrorReport::code, sj::String>("code"),
    sj::optional<&FrontendErrorReport::diagnostics, sj::Value>("diagnostics"),
    sj::optional<&FrontendErrorReport::detail, sj::String>("detail"));

constexpr auto kFirebaseAuthFetchRequest = sj::shape<FirebaseAuthFetchRequest>(
    "FirebaseAuthFetchRequest", sj::required<&FirebaseAuthFetchRequest::url, sj::String>("url"),
    sj::required<&FirebaseAuthFetchRequest::method, sj::String>("method"),
    sj::required<&FirebaseAuthFetchRequest::headers, sj::Map<sj::String>>("headers"),
    sj::optional<&FirebaseAuthFetchRequest::body, sj::String>("body"));

constexpr auto kDesktopAuthStartRequest = sj::shape<DesktopAuthStartRequest>(
    "DesktopAuthStartRequest", sj::required<&DesktopAuthStartRequest::provider, sj::String>("provider"),
    sj::optional<&DesktopAuthStartRequest::reuse_brenmoor_session, sj::Boolean>("reuseBrenmoorSession"),
    sj::required<&DesktopAuthStartRequest::auth_broker_url, sj::String>("authBrokerUrl"),
    sj::optional<&DesktopAuthStartRequest::locale, sj::String>("locale"));

constexpr auto kAppSettingsPatch = sj::shape<AppSettingsPatch>(
    "AppSettingsPatch", sj::optional<&AppSettingsPatch::launch_at_login, sj::Boolean>("launchAtLogin"),
    sj::optional<&AppSettingsPatch::show_menu_bar_item, sj::Boolean>("showMenuBarItem"),
    sj::optional<&AppSettingsPatch::auto_start_voice_changer, sj::Boolean>("autoStartVoiceChanger"),
    sj::optional<&AppSettingsPatch::sound_effects, sj::Boolean>("soundEffects"),
    sj::optional<&AppSettingsPatch::global_shortcut_enabled, sj::Boolean>("globalShortcutEnabled"),
    sj::optional<&AppSettingsPatch::global_shortcut_key, sj::String>("globalShortcutKey"),
    sj::optional<&AppSettingsPatch::onboarding_completed, sj::Boolean>("onboardingCompleted"),
    sj::optional<&AppSettingsPatch::auto_pitch_enabled, sj::Boolean>("autoPitchEnabled"),
    sj::optional<&AppSettingsPatch::api_enabled, sj::Boolean>("apiEnabled"),
    sj::optional<&AppSettingsPatch::api_port, sj::U16>("apiPort"),
    sj::optional<&AppSettingsPatch::api_key, sj::String>("apiKey"));

constexpr std::array<std::string_view, 2> kPlans = {"annual", "monthly"};
constexpr std::array<std::string_view, 3> kErrorCodes = {"initialization", "remote_config",
                                                         "measurement_id_mismatch"};

constexpr auto kReplyConfig = sj::variant_of(
    sj::shape<ReplyConfig>("variant Reply::Config", sj::required<&ReplyConfig::plan, sj::OneOf<kPlans>>("plan")),
    "type");
constexpr auto kReplyError = sj::variant_of(
    sj::shape<ReplyError>("variant Reply::Error", sj::required<&ReplyError::code, sj::OneOf<kErrorCodes>>("code")),
    "type");

struct ReplyVariants {
  using value_type = Reply;
  static constexpr std::string_view name = "Reply";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 3> variants = {"ready", "config", "error"};

  static sj::detail::Step read_variant(sj::detail::Reader& reader, std::size_t index, Reply& out) {
    switch (index) {
      case 1: {
        ReplyConfig config;
        if (auto step = sj::detail::read_record(reader, kReplyConfig.view(), &config); !step) return step;
        out = std::move(config);
        return {};
      }
      case 2: {
        ReplyError error;
        if (auto step = sj::detail::read_record(reader, kReplyError.view(), &error); !step) return step;
        out = std::move(error);
        return {};
      }
      default:
        out = ReplyReady{};
        return sj::detail::skip(reader);
    }
  }
};

template <class Kind>
std::expected<ArgValue, std::string> read_as(std::string_view text) {
  auto value = sj::read_value<Kind>(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  if (!value) {
    const auto& error = value.error();
    return std::unexpected(error.path ? *error.path + ": " + error.reason : error.reason);
  }
  return ArgValue(std::in_place_type<typename Kind::value_type>, std::move(*value));
}

// An optional text member read on its own: null is none.
struct OptionalText {
  using value_type = std::optional<std::string>;
  static sj::detail::Step read(sj::detail::Reader& reader, std::optional<std::string>& out) {
    const auto null = sj::detail::take_null(reader);
    if (!null) return std::unexpected(null.error());
    if (*null) {
      out.reset();
      return {};
    }
    std::string text;
    if (auto step = sj::String::read(reader, text); !step) return step;
    out = std::move(text);
    return {};
  }
};

}  // namespace

std::expected<ArgValue, std::string> read_argument(ArgKind kind, std::string_view text) {
  switch (kind) {
    case ArgKind::text: return read_as<sj::String>(text);
    case ArgKind::optional_text: return read_as<OptionalText>(text);
    case ArgKind::boolean: return read_as<sj::Boolean>(text);
    case ArgKind::raw_json: return read_as<sj::Value>(text);
    case ArgKind::byte_array: return read_as<sj::List<sj::U8>>(text);
    case ArgKind::tray_labels: return read_as<sj::Nested<kTrayLabels>>(text);
    case ArgKind::tray_voice_options: return read_as<sj::List<sj::Nested<kTrayVoiceOption>>>(text);
    case ArgKind::tray_audio_control_labels: return read_as<sj::Nested<kTrayAudioControlLabels>>(text);
    case ArgKind::hardware_context: return read_as<sj::Nested<kHardwareContext>>(text);
    case ArgKind::bootstrap: return read_as<sj::Nested<kBootstrap>>(text);
    case ArgKind::log_entries: return read_as<sj::List<sj::Nested<kLogEntry>>>(text);
    case ArgKind::frontend_error_report: return read_as<sj::Nested<kFrontendErrorReport>>(text);
    case ArgKind::firebase_auth_fetch_request: return read_as<sj::Nested<kFirebaseAuthFetchRequest>>(text);
    case ArgKind::desktop_auth_start_request: return read_as<sj::Nested<kDesktopAuthStartRequest>>(text);
    case ArgKind::app_settings_patch: return read_as<sj::Nested<kAppSettingsPatch>>(text);
    case ArgKind::reply: return read_as<sj::Tagged<ReplyVariants>>(text);
  }
  return std::unexpected("unknown argument kind");
}

std::expected<Args, std::string> read_arguments(std::string_view command, std::span<const ArgSpec> specs,
                                                std::string_view arguments) {
  const auto invalid = [&](std::string_view key, const std::string& reason) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                           "`: " + reason);
  };
  Args args;
  if (specs.empty()) return args;
  const auto members =
      sj::object_members(std::span(reinterpret_cast<const unsigned char*>(arguments.data()), arguments.size()));
  if (!members) return invalid(specs.front().key, members.error().reason);
  for (const ArgSpec& spec : specs) {
    const sj::RawMember* found = nullptr;
    for (const auto& member : *members) {
      if (member.name != spec.key) continue;
      if (found) return invalid(spec.key, "duplicate field `" + std::string(spec.key) + '`');
      found = &member;
    }
    if (!found) {
      if (!spec.may_be_absent) return invalid(spec.key, "missing field `" + std::string(spec.key) + '`');
      if (spec.kind == ArgKind::raw_json) {
        args.add(spec.key, nlohmann::json(nullptr));
      } else {
        args.add(spec.key, std::optional<std::string>());
      }
      continue;
    }
    auto value = read_argument(
        spec.kind, std::string_view(reinterpret_cast<const char*>(found->value.data()), found->value.size()));
    if (!value) return invalid(spec.key, value.error());
    args.add(spec.key, std::move(*value));
  }
  return args;
}

CommandBody answering(std::function<Outcome(Invocation&)> body) {
  return [body = std::move(body)](Invocation invocation) {
    Outcome outcome = body(invocation);
    invocation.responder.answer(std::move(outcome));
  };
}

CommandBody on_blocking_pool(std::function<Outcome(Invocation&)> body) {
  return [body = std::move(body)](Invocation call) {
    Runtime& runtime = call.app.runtime();
    // A runtime that is stopping drops the task, and its responder answers.
    runtime.spawn_blocking([body, call = std::move(call)]() mutable {
      Outcome outcome;
      try {
        outcome = body(call);
      } catch (const std::exception& error) {
        outcome = std::unexpected(std::string(error.what()));
      }
      call.responder.answer(std::move(outcome));
    });
  };
}

}  // namespace quavora::app
