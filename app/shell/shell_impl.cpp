// The main-thread queue and the shell's state: its windows by label and view, work run on the
// main thread, visibility, and the main window's close.
#include "core/tray_state.hpp"
#include "shell/shell_impl.hpp"

namespace quavora::app::shell {
namespace {

struct Posted {
  std::shared_ptr<MainQueue> queue;
  std::move_only_function<void()> work;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  if (!posted->queue->closed()) posted->work();
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

bool MainQueue::post(std::move_only_function<void()> work) {
  if (closed()) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{shared_from_this(), std::move(work)}, drop_posted);
  return true;
}

Shell::Impl::Impl(Shell& shell, ShellParts shell_parts, ShellLimits shell_limits)
    : self(shell), parts(std::move(shell_parts)), limits(shell_limits) {}

Shell::Impl::~Impl() {
  queue->close();
  close_menu();
  flush_window_states();
  for (auto& [label, window] : windows) {
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    g_signal_handlers_disconnect_by_data(window->content, window.get());
    gtk_widget_destroy(window->window);
  }
  windows.clear();
  if (web_context != nullptr) g_object_unref(web_context);
  if (loop != nullptr) g_main_loop_unref(loop);
}

WebviewWindow* Shell::Impl::find(std::string_view label) {
  const auto found = windows.find(label);
  return found == windows.end() ? nullptr : found->second.get();
}

WebviewWindow* Shell::Impl::find(WebKitWebView* view) {
  for (auto& [label, window] : windows) {
    if (window->view == view) return window.get();
  }
  return nullptr;
}

std::expected<void, std::string> Shell::Impl::on_main(std::move_only_function<void(Impl&)> work) {
  if (queue->on_main()) {
    if (queue->closed()) return std::unexpected(std::string("The application has ended."));
    work(*this);
    return {};
  }
  if (!queue->post([this, work = std::move(work)]() mutable { work(*this); })) {
    return std::unexpected(std::string("The application has ended."));
  }
  return {};
}

bool Shell::Impl::tray_on_desktop() const {
  const TrayView* view = parts.states.tray ? parts.states.tray->view() : nullptr;
  return view != nullptr && view->on_desktop();
}

// The main window hides on close while a tray can bring it back; without one, closing it quits as
// the menu's Quit does.
void Shell::Impl::close_now(WebviewWindow& window) {
  if (tray_on_desktop()) {
    gtk_widget_hide(window.window);
  } else {
    (void)self.request_exit(0);
  }
}

void Shell::Impl::set_visible(const std::string& label, bool shown) {
  std::lock_guard lock(mutex);
  if (const auto found = visible.find(label); found != visible.end()) found->second = shown;
}

}  // namespace quavora::app::shell
