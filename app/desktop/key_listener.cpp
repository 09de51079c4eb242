#include "desktop/key_listener.hpp"

#include <algorithm>
#include <condition_variable>

#include "core/app_handle.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace {

using platform::kModCommand;
using platform::kModControl;
using platform::kModOption;
using platform::kModShift;

constexpr std::string_view kNotStarted = "The key listener didn't start.";
constexpr std::string_view kUnsupported = "Unsupported shortcut: ";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return out;
}

// The flag of an accelerator word (lower-cased), or none for a key part.
std::optional<std::uint8_t> word_flag(std::string_view word, CommandOrControl words) {
  if (word == "ctrl" || word == "control") return kModControl;
  if (word == "alt" || word == "option") return kModOption;
  if (word == "shift") return kModShift;
  if (word == "meta" || word == "super" || word == "cmd" || word == "command") return kModCommand;
  if (word == "cmdorctrl" || word == "cmdorcontrol" || word == "commandorctrl" || word == "commandorcontrol") {
    return words == CommandOrControl::command ? kModCommand : kModControl;
  }
  return std::nullopt;
}

// The key name of a key part: a letter or a digit, or any longer part as written.
std::optional<std::string> key_name(std::string_view part) {
  const auto code_points = std::ranges::count_if(part, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  if (code_points > 1) return std::string(part);
  const char c = part[0];
  if (c >= 'a' && c <= 'z') return "Key" + std::string(1, char(c - 'a' + 'A'));
  if (c >= 'A' && c <= 'Z') return "Key" + std::string(1, c);
  if (c >= '0' && c <= '9') return "Digit" + std::string(1, c);
  return std::nullopt;
}

KeyListenerStatus available() { return KeyListenerStatus{.available = true}; }

}  // namespace

std::optional<KeyShortcut> parse_accelerator(std::string_view accelerator, CommandOrControl words) {
  KeyShortcut shortcut;
  bool has_key = false;
  std::size_t begin = 0;
  while (begin <= accelerator.size()) {
    const std::size_t plus = std::min(accelerator.find('+', begin), accelerator.size());
    const std::string_view part = trim_white_space(accelerator.substr(begin, plus - begin));
    begin = plus + 1;
    if (part.empty()) continue;
    if (const auto flag = word_flag(lower_ascii(part), words)) {
      shortcut.modifiers |= *flag;
      continue;
    }
    auto key = key_name(part);
    if (has_key || !key) return std::nullopt;
    shortcut.key = std::move(*key);
    has_key = true;
  }
  if (!has_key) return std::nullopt;
  return shortcut;
}

void ShortcutTable::set(const std::string& owner, std::optional<KeyShortcut> shortcut) {
  std::lock_guard lock(mutex_);
  if (shortcut) {
    shortcuts_.insert_or_assign(owner, std::move(*shortcut));
  } else {
    shortcuts_.erase(owner);
  }
}

std::vector<KeyShortcutEvent> ShortcutTable::on_key(const platform::KeyEvent& event) {
  if (event.code.empty() || (event.down && event.repeat) || platform::modifier_of_key(event.code) != 0) return {};
  std::vector<KeyShortcutEvent> events;
  std::lock_guard lock(mutex_);
  if (event.down) {
    if (!held_.emplace(event.code).second) return {};
    std::vector<std::string> owners;
    // The map keeps its owners in byte order.
    for (const auto& [owner, shortcut] : shortcuts_) {
      if (shortcut.key == event.code && shortcut.modifiers == event.modifiers) owners.push_back(owner);
    }
    if (owners.empty()) return {};
    for (const auto& owner : owners) events.push_back({owner, true});
    pressed_.insert_or_assign(std::string(event.code), std::move(owners));
    return events;
  }
  if (const auto held = held_.find(event.code); held != held_.end()) held_.erase(held);
  if (const auto pressed = pressed_.find(event.code); pressed != pressed_.end()) {
    for (auto& owner : pressed->second) events.push_back({std::move(owner), false});
    pressed_.erase(pressed);
  }
  return events;
}

nlohmann::ordered_json key_listener_status_json(const KeyListenerStatus& status) {
  nlohmann::ordered_json out;
  out["available"] = status.available;
  out["canRequest"] = status.can_request;
  out["restartNeeded"] = status.restart_needed;
  out["error"] = status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json(nullptr);
  return out;
}

// What the listener thread uses: the shortcut table and the application the events go to.
struct KeyListener::Shared {
  ShortcutTable table;
  std::atomic<AppHandle*> app{nullptr};  // set once, by the first status call

  void on_key(const platform::KeyEvent& event) {
    const auto events = table.on_key(event);
    if (events.empty()) return;
    AppHandle* target = app.load(std::memory_order_acquire);
    if (target == nullptr) return;
    for (const auto& e : events) {
      (void)target->emit("key-shortcut", AppHandle::Json{{"owner", e.owner}, {"pressed", e.pressed}});
    }
  }
};

// One start of the listener thread and its report. A status call that stops waiting abandons
// it: a success reported later ends that listener at once.
struct KeyListener::Attempt {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::expected<void, std::string>> report;
  bool ended = false;
  bool abandoned = false;
  // Set by an accepted success: keys reach the pages only from then on, so an abandoned
  // listener that sees keys before its stop lands sends nothing.
  std::atomic<bool> listening{false};

  bool put(std::expected<void, std::string> started) {
    std::lock_guard lock(mutex);
    if (abandoned) return false;
    if (started) listening.store(true, std::memory_order_release);
    report = std::move(started);
    changed.notify_all();
    return true;
  }

  void end() {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }
};

KeyListener::KeyListener(SourceFactory make_source, KeyListenerLimits limits, CommandOrControl words)
    : make_source_(std::move(make_source)), limits_(limits), words_(words), shared_(std::make_shared<Shared>()) {}

KeyListener::~KeyListener() {
  std::lock_guard lock(start_mutex_);
  if (source_) source_->stop();
  if (thread_.joinable()) thread_.join();
}

KeyListenerStatus KeyListener::status(AppHandle& app) {
  AppHandle* none = nullptr;
  shared_->app.compare_exchange_strong(none, &app, std::memory_order_acq_rel);
  if (started_.load(std::memory_order_acquire)) return available();
  std::lock_guard lock(start_mutex_);
  if (started_.load(std::memory_order_acquire)) return available();
  if (auto error = start_locked()) {
    // Linux asks no permission for listening, so neither a request nor a restart helps.
    return KeyListenerStatus{.error = std::move(error)};
  }
  return available();
}

std::optional<std::string> KeyListener::start_locked() {
  std::shared_ptr<platform::KeySource> source = make_source_();
  auto attempt = std::make_shared<Attempt>();
  auto thread = NamedThread::spawn("quavora-key-listener", [source, attempt, shared = shared_] {
    source->run([&attempt](std::expected<void, std::string> started) { return attempt->put(std::move(started)); },
                [&attempt, &shared](const platform::KeyEvent& event) {
                  if (attempt->listening.load(std::memory_order_acquire)) shared->on_key(event);
                });
    attempt->end();
  });
  if (!thread) return thread.error();

  std::unique_lock wait(attempt->mutex);
  attempt->changed.wait_for(wait, limits_.start_wait, [&] { return attempt->report || attempt->ended; });
  if (attempt->report && *attempt->report) {
    source_ = std::move(source);
    thread_ = std::move(*thread);
    started_.store(true, std::memory_order_release);
    return std::nullopt;
  }
  if (attempt->report || attempt->ended) {
    // The thread has reported its failure or is ending; it ends at once.
    std::string error = attempt->report ? attempt->report->error() : std::string(kNotStarted);
    wait.unlock();
    thread->join();
    return error;
  }
  // No report in time: a source still starting is told to end, and its thread ends on its own.
  attempt->abandoned = true;
  wait.unlock();
  source->stop();
  thread->detach();
  return std::string(kNotStarted);
}

std::expected<void, std::string> KeyListener::set_shortcut(const std::string& owner,
                                                           const std::optional<std::string>& accelerator) {
  const std::string_view trimmed = accelerator ? trim_white_space(*accelerator) : std::string_view();
  if (trimmed.empty()) {
    shared_->table.set(owner, std::nullopt);
    return {};
  }
  auto shortcut = parse_accelerator(trimmed, words_);
  if (!shortcut) return std::unexpected(std::string(kUnsupported) + std::string(trimmed));
  shared_->table.set(owner, std::move(*shortcut));
  return {};
}

void plug_key_listener_commands(CommandTable& table, std::shared_ptr<KeyListener> listener) {
  table.plug("key_listener_status", answering([listener](Invocation& call) -> Outcome {
               return Answer(Json(key_listener_status_json(listener->status(call.app))));
             }));
  table.plug("request_key_listener_access",
             answering([](Invocation&) -> Outcome { return Answer(Json(platform::request_listen_access())); }));
  table.plug("set_key_shortcut", answering([listener](Invocation& call) -> Outcome {
               auto set = listener->set_shortcut(call.args.get<std::string>("owner"),
                                                 call.args.get<std::optional<std::string>>("accelerator"));
               if (!set) return std::unexpected(std::move(set.error()));
               return Answer(Json(nullptr));
             }));
}

}  // namespace quavora::app
