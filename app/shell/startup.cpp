#include "shell/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

#include "core/paths.hpp"
#include "core/uuid.hpp"
#include "desktop/integration/report_hooks.hpp"
#include "engine_control/file_io.hpp"
#include "quavora/common/log.hpp"
#include "quavora/common/named_thread.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app::shell {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInstallIdFile = "sentry-install-id";
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

struct PanicSite {
  std::string message;
  std::source_location where;
};

std::atomic<ErrorReporter*> g_reporter{nullptr};
thread_local std::optional<PanicSite> tl_panic;

[[noreturn]] void on_terminate() noexcept {
  static std::atomic<bool> entered{false};
  if (entered.exchange(true)) std::abort();  // a second fatal error while the first is reported

  std::string message;
  std::optional<std::source_location> where;
  if (tl_panic) {
    message = tl_panic->message;
    where = tl_panic->where;
  } else if (const auto error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& exception) {
      message = std::string("uncaught exception: ") + exception.what();
    } catch (...) {
      message = "uncaught exception of an unknown type";
    }
  } else {
    message = "terminate called without an exception";
  }
  const std::string thread = panic_thread_name();
  std::string line = "quavora-live: thread '" + thread + "' panicked";
  if (where) line += std::string(" at ") + where->file_name() + ":" + std::to_string(where->line());
  log::raw_line(line + ": " + message);

  ErrorReporter* reporter = g_reporter.load();
  run_panic_hook(
      [&] {
        if (reporter == nullptr || !reporter->active()) return;
        ReportScope scope;
        if (where) {
          scope.set_tag("panic.file", where->file_name());
          scope.set_tag("panic.line", std::to_string(where->line()));
        }
        scope.set_tag("panic.thread", thread);
        const auto guard = ErrorReporter::push_scope(std::move(scope));
        reporter->capture_message(message, ReportLevel::fatal);
      },
      reporter);
  std::abort();
}

struct ContextJob {
  const ContextFactory* factory;
  std::optional<AppContext> context;
};

void* make_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  std::string failure;
  try {
    job->context = (*job->factory)();
    return nullptr;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "an error of an unknown type";
  }
  log::raw_line("The generated application context panicked during creation: " + failure);
  std::_Exit(101);
}

}  // namespace

std::optional<std::string> env_value_or_default(const AppPaths::Env& env, const std::string& name,
                                                std::string_view fallback) {
  auto value = env(name);
  const std::string text = value && is_valid_utf8(*value) ? std::move(*value) : std::string(fallback);
  const auto trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string load_or_create_install_id(const AppPaths& paths) {
  if (!paths.data_dir) return new_uuid_v4();
  const fs::path file = *paths.data_dir / kInstallIdFile;
  if (std::ifstream in(file, std::ios::binary); in) {
    const std::string text(std::istreambuf_iterator<char>(in), {});
    if (auto id = parse_uuid(trim(text))) return *id;
  }
  std::string id = new_uuid_v4();
  if (ensure_private_dir(file.parent_path(), FolderLink::followed)) {
    (void)write_then_rename(fs::path(file) += ".tmp", file, id);
  }
  return id;
}

ReporterSetup reporter_setup(const AppPaths::Env& env, std::string_view builtin_dsn, const std::string& install_id) {
  ReporterSetup setup;
  ReporterOptions& options = setup.options;
  if (const auto text = env_value_or_default(env, "SENTRY_DSN", builtin_dsn)) {
    if (auto dsn = parse_dsn(*text)) {
      options.dsn = std::move(*dsn);
    } else {
      setup.complaint = "Sentry is disabled because SENTRY_DSN is invalid: " + dsn.error();
    }
  }
  options.release = "quavora-live@" + std::string(kAppVersion);
  options.environment = env_value_or_default(env, "SENTRY_ENVIRONMENT", "production").value_or("production");
  options.server_name = "quavora-desktop";
  options.own_module_prefix = "quavora_live";
  options.auto_session_tracking = true;
  options.before_send.push_back(report_hook(install_id));
  return setup;
}

void install_panic_hook(ErrorReporter* reporter) {
  g_reporter.store(reporter);
  std::set_terminate(on_terminate);
}

void panic(std::string message, std::source_location where) {
  tl_panic = PanicSite{std::move(message), where};
  std::terminate();
}

std::string panic_thread_name() {
  if (::gettid() == ::getpid()) return "main";
  if (const std::string& named = current_thread_name(); !named.empty()) return named;
  char name[16] = {};
  // Threads that were never named carry the process's name.
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0' &&
      std::string_view(name) != std::string_view(program_invocation_short_name).substr(0, 15)) {
    return name;
  }
  return "unnamed";
}

AppContext build_context(const ContextFactory& factory) {
  ContextJob job{&factory, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread{};
  const int failed = pthread_create(&thread, &attributes, make_context, &job);
  pthread_attr_destroy(&attributes);
  if (failed != 0) panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(failed));
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace quavora::app::shell
