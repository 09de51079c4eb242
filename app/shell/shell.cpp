// Shell: building and running the shell, and the application handle over its windows.
#include "shell/shell.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

#include "core/error_reporter.hpp"
#include "core/origin.hpp"
#include "core/runtime.hpp"
#include "quavora/common/log.hpp"
#include "shell/bridge_script.hpp"
#include "shell/outside_destroy.hpp"
#include "shell/shell_impl.hpp"

namespace quavora::app::shell {
namespace {

class WindowHandle final : public Window {
 public:
  WindowHandle(Shell::Impl& impl, std::string label) : impl_(impl), label_(std::move(label)) {}

  std::expected<void, std::string> show() override {
    return act([](WebviewWindow& w) { gtk_widget_show(w.window); });
  }
  std::expected<void, std::string> unminimize() override {
    return act([](WebviewWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  std::expected<void, std::string> set_focus() override {
    return act([](WebviewWindow& w) { gtk_window_present(GTK_WINDOW(w.window)); });
  }
  std::expected<void, std::string> hide() override {
    return act([](WebviewWindow& w) { gtk_widget_hide(w.window); });
  }
  std::expected<bool, std::string> is_visible() override {
    std::lock_guard lock(impl_.mutex);
    const auto found = impl_.visible.find(label_);
    if (found == impl_.visible.end()) return std::unexpected("The " + label_ + " window is closed.");
    return found->second;
  }
  std::expected<void, std::string> evaluate_script(const std::string& script) override {
    return act([script](WebviewWindow& w) {
      webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }

 private:
  std::expected<void, std::string> act(std::move_only_function<void(WebviewWindow&)> work) {
    return impl_.on_main([label = label_, work = std::move(work)](Shell::Impl& impl) mutable {
      if (WebviewWindow* window = impl.find(label)) work(*window);
    });
  }

  Shell::Impl& impl_;
  std::string label_;
};

gboolean on_exit_signal(gpointer data) {
  (void)static_cast<Shell::Impl*>(data)->self.request_exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

Shell::Shell(ShellParts parts, ShellLimits limits) : impl_(std::make_unique<Impl>(*this, std::move(parts), limits)) {
  impl_->add_builtin_operations();
  impl_->add_menu_operations();
  impl_->add_close_guard_operations();
}

Shell::~Shell() = default;

void Shell::set_command_handler(std::function<bool(Call&)> handler) { impl_->command_handler = std::move(handler); }

void Shell::add_scheme(std::string scheme, SchemeHandler handler) {
  impl_->schemes.insert_or_assign(std::move(scheme), std::move(handler));
}

void Shell::add_operation(std::string name, ShellOperation operation) {
  impl_->operations.insert_or_assign(std::move(name), std::move(operation));
}

bool Shell::has_operation(std::string_view name) const { return impl_->operations.contains(name); }

void Shell::set_menu_handler(std::function<void(std::string_view)> handler) { impl_->menu_handler = std::move(handler); }

void Shell::set_run_event_handler(std::function<void(RunEvent)> handler) {
  impl_->run_event_handler = std::move(handler);
}

std::expected<void, std::string> Shell::build(AppContext context) {
  Impl& impl = *impl_;
  if (impl.web_context != nullptr) return std::unexpected(std::string("The shell is built already."));
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display: ") + (display != nullptr ? display : ""));
  }
  ignore_errors_of_outside_destroys();
  impl.context = std::move(context);
  // The pages are dark: the toolkit's own menus, select lists and dialogs follow them.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  paint_windows_in_page_colour(impl.context.window);

  // The pages' storage holds the local API key: both folders are the user's alone, and what
  // they already hold too. A folder that cannot be made so is not used.
  const auto& data = impl.parts.paths.data_dir;
  const auto& cache = impl.parts.paths.cache_dir;
  bool stored = data && cache;
  for (const auto& root : {data, cache}) {
    if (!stored) break;
    if (auto made = ensure_private_tree(*root / "webview"); !made) {
      log::line("The web view keeps no data between runs: " + made.error());
      stored = false;
    }
  }
  WebKitWebsiteDataManager* manager =
      stored ? webkit_website_data_manager_new("base-data-directory", (*data / "webview").c_str(),
                                               "base-cache-directory", (*cache / "webview").c_str(), nullptr)
             : webkit_website_data_manager_new_ephemeral();
  impl.web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(impl.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  impl.register_schemes();
  return {};
}

std::expected<void, std::string> Shell::start(const std::function<std::expected<void, std::string>()>& setup) {
  Impl& impl = *impl_;
  if (impl.web_context == nullptr) return std::unexpected(std::string("The shell is not built."));
  const WindowDefinition& definition = impl.context.window;
  const WebviewSpec spec{.label = definition.label,
                         .url = std::string(kPageScheme) + "://localhost/",
                         .title = definition.title,
                         .width = definition.width,
                         .height = definition.height};
  if (auto created = impl.create_window(spec, true); !created) return std::unexpected(created.error());
  if (setup) {
    if (auto done = setup(); !done) return done;
  }
  if (impl.run_event_handler) impl.run_event_handler(RunEvent::ready);
  return {};
}

std::expected<int, std::string> Shell::run(const std::function<std::expected<void, std::string>()>& setup) {
  Impl& impl = *impl_;
  impl.loop = g_main_loop_new(nullptr, FALSE);
  const guint interrupt = g_unix_signal_add(SIGINT, on_exit_signal, &impl);
  const guint terminate = g_unix_signal_add(SIGTERM, on_exit_signal, &impl);
  std::expected<void, std::string> started;
  // The main window and setup come once the loop runs; exit requests made meanwhile wait.
  impl.queue->post([&] {
    started = start(setup);
    if (!started) g_main_loop_quit(impl.loop);
  });
  g_main_loop_run(impl.loop);
  g_source_remove(interrupt);
  g_source_remove(terminate);
  if (!started) return std::unexpected(started.error());
  if (impl.run_event_handler) impl.run_event_handler(RunEvent::exit);
  impl.flush_window_states();
  return impl.exit_code;
}

std::expected<void, std::string> Shell::open_window(const WebviewSpec& spec) {
  if (is_main_thread()) {
    auto created = impl_->create_window(spec, false);
    if (!created) return std::unexpected(created.error());
    return {};
  }
  return impl_->on_main([spec](Impl& impl) {
    if (auto created = impl.create_window(spec, false); !created) {
      log::line("Could not open the " + spec.label + " window: " + created.error());
    }
  });
}

void Shell::request_restart() {
  impl_->restart.store(true);
  (void)request_exit(0);
}

bool Shell::restart_requested() const { return impl_->restart.load(); }

std::expected<void, std::string> Shell::emit(std::string_view event, const Json& payload) {
  std::vector<Listener> targets;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [id, entry] : impl_->listeners) {
      if (entry.first == event) targets.push_back(entry.second);
    }
  }
  for (const auto& listener : targets) listener(payload);
  return impl_->on_main([script = event_script(event, payload)](Impl& impl) {
    for (auto& [label, window] : impl.windows) {
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

std::expected<void, std::string> Shell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  const auto target = window(label);
  if (!target) return std::unexpected("No window labelled " + std::string(label) + " is open.");
  return target->evaluate_script(event_script(event, payload));
}

AppHandle::ListenerId Shell::listen(std::string event, Listener listener) {
  std::lock_guard lock(impl_->mutex);
  const ListenerId id = impl_->next_listener++;
  impl_->listeners.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void Shell::unlisten(ListenerId id) {
  std::lock_guard lock(impl_->mutex);
  impl_->listeners.erase(id);
}

std::expected<void, std::string> Shell::post_to_main(std::move_only_function<void()> work) {
  if (!impl_->queue->post(std::move(work))) return std::unexpected(std::string("The application has ended."));
  return {};
}

bool Shell::is_main_thread() const { return impl_->queue->on_main(); }

std::shared_ptr<Window> Shell::window(std::string_view label) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->visible.contains(label)) return nullptr;
  return std::make_shared<WindowHandle>(*impl_, std::string(label));
}

std::expected<void, std::string> Shell::request_exit(int code) {
  return impl_->on_main([code](Impl& impl) {
    if (impl.exiting) return;
    impl.exiting = true;
    impl.exit_code = code;
    // The windows go at once; the cleanup that follows blocks this thread for a moment.
    for (auto& [label, window] : impl.windows) gtk_widget_hide(window->window);
    gdk_display_flush(gdk_display_get_default());
    if (impl.run_event_handler) impl.run_event_handler(RunEvent::exit_requested);
    if (impl.loop != nullptr) g_main_loop_quit(impl.loop);
  });
}

const AppPaths& Shell::paths() const { return impl_->parts.paths; }
SystemOpener& Shell::opener() { return impl_->parts.opener; }
ErrorReporter& Shell::error_reporter() { return impl_->parts.reporter; }
Runtime& Shell::runtime() { return impl_->parts.runtime; }
const ManagedStates& Shell::states() const { return impl_->parts.states; }

}  // namespace quavora::app::shell
