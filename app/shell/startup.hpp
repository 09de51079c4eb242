#pragma once
// Start-up pieces that need no display: texts from the environment, the installation
// identifier, the error reporter's options, the panic hook and the context thread.
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "core/app_version.hpp"
#include "core/error_reporter.hpp"
#include "core/paths.hpp"
#include "shell/app_context.hpp"

namespace quavora::app::shell {

// The variable's value, or `fallback` when it is unset or not UTF-8; trimmed of surrounding
// white space; none when that leaves nothing (so a blank variable does not fall back).
std::optional<std::string> env_value_or_default(const AppPaths::Env& env, const std::string& name,
                                                std::string_view fallback);

// The installation identifier in "sentry-install-id" in the data folder: read (any UUID form,
// surrounding white space ignored) and returned in canonical form, or made anew and written
// (0600, the folder 0700) when the file is missing or holds no UUID. Failures only mean a fresh
// identifier.
std::string load_or_create_install_id(const AppPaths& paths);

struct ReporterSetup {
  ReporterOptions options;
  // "Sentry is disabled because SENTRY_DSN is invalid: …" when the DSN text is no DSN.
  std::optional<std::string> complaint;
};

// The application's error-reporting options: the DSN from SENTRY_DSN or else `builtin_dsn`
// (none disables sending), release, environment (SENTRY_ENVIRONMENT, else "production"),
// server name, own-code prefix, session tracking, and a hook that names the installation as
// the user of reports that name none.
ReporterSetup reporter_setup(const AppPaths::Env& env, std::string_view builtin_dsn, const std::string& install_id);

// Fatal errors: what std::terminate does for an uncaught exception and for `panic`. The message
// goes to standard error and, when `reporter` is active, out as a fatal report tagged with
// panic.file, panic.line (when known) and panic.thread; then the reports are flushed (2 s at
// most) and the process aborts. `reporter` must outlive the process's last panic.
void install_panic_hook(ErrorReporter* reporter);

[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// The calling thread as panic.thread names it: "main", its own name, or "unnamed".
std::string panic_thread_name();

using ContextFactory = std::function<AppContext()>;

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. A factory
// that throws ends the process with status 101 after a line on standard error.
AppContext build_context(const ContextFactory& factory);

}  // namespace quavora::app::shell
