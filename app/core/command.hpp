#pragma once
// What a page call is made of: the call as the shell delivers it, its answer, and the arguments
// the dispatcher reads for a command body.
#include "core/records.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quavora::app {

class AppHandle;

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// A command's value: JSON, or raw bytes for the one command that answers a file.
using Answer = std::variant<Json, Bytes>;
// The value, or the finished sentence the call is rejected with.
using Outcome = std::expected<Answer, std::string>;

// Gives a call its one answer. A responder dropped without answering rejects the call, so a
// page never waits for an answer that cannot come.
class Responder {
 public:
  using Sink = std::move_only_function<void(Outcome)>;

  Responder() = default;
  explicit Responder(Sink sink);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Only the first answer counts; later ones are dropped.
  void answer(Outcome outcome);
  void resolve(Answer value) { answer(std::move(value)); }
  void reject(std::string sentence) { answer(std::unexpected(std::move(sentence))); }
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

// One call from a page.
struct Call {
  std::string command;
  std::string label;                          // the calling webview's label
  std::optional<std::string> page_address;   // none when it could not be read
  std::string arguments;                      // the argument object as JSON text
  Responder responder;
};

// Types of the commands' arguments.
enum class ArgKind {
  text,
  optional_text,
  boolean,
  raw_json,
  byte_array,
  tray_labels,
  tray_voice_options,
  tray_audio_control_labels,
  hardware_context,
  bootstrap,
  log_entries,
  frontend_error_report,
  firebase_auth_fetch_request,
  desktop_auth_start_request,
  app_settings_patch,
  reply,
};

using ArgValue = std::variant<std::string, std::optional<std::string>, bool, nlohmann::json, Bytes, TrayLabels,
                              std::vector<TrayVoiceOption>, TrayAudioControlLabels, HardwareContext, Bootstrap,
                              std::vector<LogEntry>, FrontendErrorReport, FirebaseAuthFetchRequest,
                              DesktopAuthStartRequest, AppSettingsPatch, Reply>;

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  // An absent key reads as none (optional text) or null (raw JSON) instead of failing.
  bool may_be_absent = false;
};

// The arguments of one call, by key, in the order of the command's table row.
class Args {
 public:
  void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

  template <class T>
  const T& get(std::string_view key) const {
    for (const auto& [name, value] : values_) {
      if (name == key) return std::get<T>(value);
    }
    throw std::out_of_range("no argument " + std::string(key));
  }

 private:
  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// Reads one argument value from its JSON text; the error is the reader's reason.
std::expected<ArgValue, std::string> read_argument(ArgKind kind, std::string_view json_text);

// Reads the arguments of `specs` from the argument object in table order. The error is the
// rejection text: "invalid args `KEY` for command `NAME`: REASON".
std::expected<Args, std::string> read_arguments(std::string_view command, std::span<const ArgSpec> specs,
                                                std::string_view arguments);

// What a command body gets: the application, its arguments and the call's responder.
struct Invocation {
  AppHandle& app;
  Args args;
  Responder responder;
};

using CommandBody = std::function<void(Invocation)>;

// A body that computes its answer and lets the dispatcher give it.
CommandBody answering(std::function<Outcome(Invocation&)> body);
// A body that computes its answer on the blocking pool and answers from there; a body that
// throws fails the call with the exception's text.
CommandBody on_blocking_pool(std::function<Outcome(Invocation&)> body);

}  // namespace quavora::app
