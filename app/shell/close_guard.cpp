// Closing the main window while its page holds unsaved input.
//
// The page says whether it holds some with window.set_close_guard {guarded}, whenever that
// changes. While it does, a close that would quit (no tray on the desktop to hide the window to,
// which keeps the page and its input) goes to the page as the event "close-requested" and the
// window stays. The page answers with window.answer_close {answer}:
//   "asking"  its question is on screen: the close waits for the user, however long;
//   "close"   the close goes on;
//   "keep"    the close is dropped.
// The window always stays closable: a page that has not answered "asking" within
// ShellLimits::close_answer_wait, a page process that ends and a page that loads anew let the
// close go on; a close while the question is on screen asks again, under the same wait. The
// tray's and the menu's Quit never ask.
#include <optional>
#include <string>

#include "quavora/common/log.hpp"
#include "shell/bridge_script.hpp"
#include "shell/shell_impl.hpp"

namespace quavora::app::shell {
namespace {

constexpr std::string_view kCloseRequested = "close-requested";

enum class CloseAnswer { asking, close, keep };

std::optional<CloseAnswer> close_answer(const nlohmann::json& args) {
  const auto answer = args.find("answer");
  if (answer == args.end() || !answer->is_string()) return std::nullopt;
  const auto& text = answer->get_ref<const std::string&>();
  if (text == "asking") return CloseAnswer::asking;
  if (text == "close") return CloseAnswer::close;
  if (text == "keep") return CloseAnswer::keep;
  return std::nullopt;
}

void stop_close_wait(WebviewWindow& window) {
  if (window.close_wait_source == 0) return;
  g_source_remove(window.close_wait_source);
  window.close_wait_source = 0;
}

gboolean on_close_wait_over(gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  window.close_wait_source = 0;
  window.close_pending = false;
  log::line("The page did not answer the close of the " + window.label + " window in time; it closes.");
  window.impl->close_now(window);
  return G_SOURCE_REMOVE;
}

}  // namespace

void Shell::Impl::request_close(WebviewWindow& window) {
  if (!window.close_guarded || tray_on_desktop()) {
    close_now(window);
    return;
  }
  window.close_pending = true;
  // A close while the page is already being waited for keeps the first wait.
  if (window.close_wait_source != 0) return;
  window.close_wait_source =
      g_timeout_add(static_cast<guint>(limits.close_answer_wait.count()), on_close_wait_over, &window);
  const std::string script = event_script(kCloseRequested, nullptr);
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void Shell::Impl::drop_close_guard(WebviewWindow& window) {
  window.close_guarded = false;
  if (!window.close_pending) return;
  window.close_pending = false;
  stop_close_wait(window);
  close_now(window);
}

void Shell::Impl::add_close_guard_operations() {
  operations.insert_or_assign("window.set_close_guard", [this](OperationCall call) {
    const auto guarded = call.args.find("guarded");
    if (guarded == call.args.end() || !guarded->is_boolean()) {
      call.responder.reject("invalid args `guarded` for command `window.set_close_guard`: expected a boolean");
      return;
    }
    if (WebviewWindow* window = find(call.label)) window->close_guarded = guarded->get<bool>();
    call.responder.resolve(Json(nullptr));
  });
  operations.insert_or_assign("window.answer_close", [this](OperationCall call) {
    const auto answer = close_answer(call.args);
    if (!answer) {
      call.responder.reject(
          "invalid args `answer` for command `window.answer_close`: expected \"asking\", \"close\" or \"keep\"");
      return;
    }
    WebviewWindow* window = find(call.label);
    // An answer with no close waiting for it (the wait ran out, or it came twice) changes nothing.
    if (window != nullptr && window->close_pending) {
      stop_close_wait(*window);
      if (*answer != CloseAnswer::asking) {
        window->close_pending = false;
        if (*answer == CloseAnswer::close) close_now(*window);
      }
    }
    call.responder.resolve(Json(nullptr));
  });
}

}  // namespace quavora::app::shell
