#include "shell/app_main.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/command_table.hpp"
#include "core/core_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/opener.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "desktop/auth/auth_commands.hpp"
#include "desktop/integration/integration_commands.hpp"
#include "desktop/integration/update_check.hpp"
#include "desktop/integration/virtual_mic.hpp"
#include "desktop/integration/web_capture_sweeper.hpp"
#include "desktop/key_listener.hpp"
#include "core/tray_commands.hpp"
#include "desktop/store_commands.hpp"
#include "core/native_api_state.hpp"
#include "core/native_engine_state.hpp"
#include "engine_control/default_microphone.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/engine_methods.hpp"
#include "quavora/platform/audio_pulse.hpp"
#include "quavora/platform/mic_permission.hpp"
#include "services/api_broadcast.hpp"
#include "services/backend_request.hpp"
#include "services/local_api.hpp"
#include "services/soundboard_methods.hpp"
#include "services/voice_methods.hpp"
#include "quavora/common/log.hpp"
#include "shell/audio_device_changes.hpp"
#include "shell/desktop_files.hpp"
#include "shell/measurement_window.hpp"
#include "shell/single_instance.hpp"
#include "shell/tray_view.hpp"

#ifndef QUAVORA_BUILTIN_DSN
#define QUAVORA_BUILTIN_DSN ""
#endif

namespace quavora::app::shell {
namespace fs = std::filesystem;

namespace {

constexpr auto kReportFlushWait = std::chrono::seconds(2);
// A sweep takes a few milliseconds; a server held up longer does not hold the give-back longer.
constexpr auto kCaptureSweepLimit = std::chrono::milliseconds(500);
constexpr std::string_view kNoGlobalShortcuts = "Global shortcuts are not available on this desktop.";
constexpr std::string_view kNothingToDownload =
    "Updates are not downloaded on this platform: get them from the download page.";
constexpr std::string_view kNothingToInstall =
    "Updates are not installed on this platform: get them from the download page.";

fs::path executable_path() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path("quavora-live") : path;
}

Json null_json() { return Json(nullptr); }

void answer(Responder& responder, const std::expected<void, std::string>& done) {
  if (done) {
    responder.resolve(null_json());
  } else {
    responder.reject(done.error());
  }
}

}  // namespace

void add_plugin_operations(Shell& shell, const AppPaths& paths, std::string update_endpoint) {
  std::optional<LaunchAtLogin> autostart;
  if (paths.config_dir) autostart.emplace(paths.config_dir->parent_path() / "autostart", executable_path());
  const auto with_autostart = [autostart](auto body) {
    return [autostart, body](OperationCall call) {
      if (!autostart) {
        call.responder.reject("Launch at login is unavailable: the configuration folder is unknown.");
        return;
      }
      body(*autostart, call.responder);
    };
  };
  shell.add_operation("autostart.is_enabled", with_autostart([](const LaunchAtLogin& login, Responder& responder) {
                        const auto enabled = login.is_enabled();
                        if (enabled) {
                          responder.resolve(Json(*enabled));
                        } else {
                          responder.reject(enabled.error());
                        }
                      }));
  shell.add_operation("autostart.enable", with_autostart([](const LaunchAtLogin& login, Responder& responder) {
                        answer(responder, login.enable());
                      }));
  shell.add_operation("autostart.disable", with_autostart([](const LaunchAtLogin& login, Responder& responder) {
                        answer(responder, login.disable());
                      }));
  shell.add_operation("process.restart", [&shell](OperationCall call) {
    call.responder.resolve(null_json());
    shell.request_restart();
  });
  // Shortcuts reach the pages through the key listener; the desktop offers no registration.
  shell.add_operation("global_shortcut.register",
                      [](OperationCall call) { call.responder.reject(std::string(kNoGlobalShortcuts)); });
  shell.add_operation("global_shortcut.unregister", [](OperationCall call) { call.responder.resolve(null_json()); });
  shell.add_operation("global_shortcut.unregister_all",
                      [](OperationCall call) { call.responder.resolve(null_json()); });
  // A check reads this platform's update manifest (on a blocking thread) and answers the newer
  // version it names; the pages offer its download page, since nothing is downloaded or installed
  // here.
  shell.add_operation("updater.check", [&shell, endpoint = std::move(update_endpoint)](OperationCall call) {
    shell.runtime().spawn_blocking([responder = std::move(call.responder), endpoint]() mutable {
      const auto found = check_for_update(endpoint, kAppVersion);
      if (!found) {
        responder.reject(found.error());
      } else if (*found) {
        responder.resolve(Json{{"version", **found}});
      } else {
        responder.resolve(null_json());
      }
    });
  });
  shell.add_operation("updater.download",
                      [](OperationCall call) { call.responder.reject(std::string(kNothingToDownload)); });
  shell.add_operation("updater.install",
                      [](OperationCall call) { call.responder.reject(std::string(kNothingToInstall)); });
}

namespace {

std::string https_origin(const std::string& host) { return "https://" + host; }

// The engine's downloads and the local API's calls and links.
void use_service_hosts(const ManagedStates& states, const ServiceHosts& hosts) {
  states.engine->deployment.cdn_base = https_origin(hosts.cdn_host);
  states.api->product_api_base = https_origin(hosts.api_host);
  states.api->content_delivery_base = https_origin(hosts.cdn_host);
}

Deployment identity_deployment(const ServiceHosts& hosts) {
  return {.identity = {.scheme = "https", .hosts = hosts.identity_hosts, .port = 443}};
}

void register_deep_link_scheme(const AppPaths& paths, const std::string& scheme) {
  if (!paths.data_dir || scheme.empty()) return;
  if (auto registered = register_deep_link(paths.data_dir->parent_path() / "applications", executable_path(), scheme);
      !registered) {
    log::line("Could not register the " + scheme + " link scheme: " + registered.error());
  }
}

}  // namespace

std::expected<void, std::string> setup_app(Shell& shell, std::unique_ptr<AudioDeviceWatcher>& device_watcher) {
  remove_reference_temp_dir(shell.paths());
  auto watcher = AudioDeviceWatcher::start(shell, audio_system_device_changes());
  if (!watcher) return std::unexpected(watcher.error());
  device_watcher = std::move(*watcher);
  shell.install_app_menu();
  shell.set_menu_handler([&shell](std::string_view id) { handle_tray_menu_event(shell, id); });
  create_tray(shell);
  activate_main_window(shell);
  return {};
}

void handle_run_event(AppHandle& app, const ExitCleanup& cleanup, RunEvent event) {
  switch (event) {
    case RunEvent::ready:
      activate_main_window(app);
      break;
    case RunEvent::exit_requested:
    case RunEvent::exit:
      run_exit_cleanup(app, cleanup);
      break;
  }
}

void on_second_instance(AppHandle& app, const Launch&) { activate_main_window(app); }

// Called before any thread reads the engine state; the sweeper lives as long as its hook.
void start_capture_sweeper(NativeEngineState& engine) {
  const std::string mic(audio::kVirtualMicName);
  auto started = WebCaptureSweeper::start({
      .on_ended = [mic](const EndedCapture& stream) {
        log::line("Ended a recording stream of the web process " + std::to_string(stream.pid) + " on " + mic + ".");
      },
      .on_lost = [mic](const std::string& cause) {
        log::line("Recording streams left on " + mic + " are not ended until the audio server connection is made "
                  "again (" + cause + ").");
      }});
  if (!started) {
    log::line("Recording streams left on " + mic + " are not ended: " + started.error());
    return;
  }
  engine.before_microphone_restore = [sweeper = std::shared_ptr<WebCaptureSweeper>(std::move(*started)), mic] {
    if (!sweeper->sweep_now(kCaptureSweepLimit)) {
      log::line("Recording streams of the web process on " + mic +
                " were not all ended before the default microphone went back; they may follow it.");
    }
  };
}

namespace {

// Every descriptor the system lets this process have (a desktop's soft limit is often 1,024): the
// local API takes a descriptor per connection, the web engine many of its own. Nothing here waits
// with select(), whose sets stop at 1,024.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int app_main(int argc, char** argv, const ContextFactory& make_context, const AppHooks& hooks) {
  log::set_prefix("quavora-live: ");
  raise_descriptor_limit();
  // The interface language sets LANGUAGE later (toolkit_language.hpp); present from the start, the
  // variable is then replaced in place instead of added while other threads read the environment.
  ::setenv("LANGUAGE", "", 0);
  const AppPaths paths = AppPaths::from_environment();
  // The user's data and logs are the user's alone, also where an earlier version left them wider.
  if (auto made = ensure_private_user_folders(paths); !made) {
    log::line("The user's folders stay open to others: " + made.error());
  }

  // Error reporting with the installation identifier, then the panic hook.
  const std::string install_id = load_or_create_install_id(paths);
  auto reporting = reporter_setup(paths.env, QUAVORA_BUILTIN_DSN, install_id);
  if (reporting.complaint) log::raw_line(*reporting.complaint);
  std::unique_ptr<ReportTransport> transport;
  if (reporting.options.dsn) {
    transport = http_report_transport(*reporting.options.dsn, "quavora-live/" + std::string(kAppVersion));
  }
  const auto reporter = std::make_unique<ErrorReporter>(std::move(reporting.options), std::move(transport));
  install_panic_hook(reporter.get());
  const struct PanicHookScope {
    ~PanicHookScope() { install_panic_hook(nullptr); }
  } panic_hook_scope;

  // Built first: the backend reaches the product's services at the deployment's hosts.
  AppContext context = build_context(make_context);
  const ManagedStates states = make_managed_states();
  use_service_hosts(states, context.services);
  auto runtime = std::make_unique<Runtime>();
  const auto opener = xdg_opener();
  Shell shell(ShellParts{paths, states, *reporter, *runtime, *opener});

  // Single instance: a later launch hands itself to the running one and ends.
  std::unique_ptr<InstanceLock> instance;
  if (paths.temp_dir) {
    Launch launch{.args = std::vector<std::string>(argv + std::min(argc, 1), argv + argc), .cwd = {}};
    std::error_code ignored;
    launch.cwd = fs::current_path(ignored).string();
    auto claimed = claim_instance(*paths.temp_dir, launch,
                                  [&shell](Launch later) { on_second_instance(shell, later); });
    if (!claimed) {
      log::line(claimed.error());
      return 1;
    }
    if (*claimed == nullptr) return 0;
    instance = std::move(*claimed);
  } else {
    log::line("Running without the single-instance check: " + paths.temp_dir.error());
  }
  // Recording streams that the web engine leaves on "Quavora Mic" are ended as they appear, and
  // all at once before the default input goes back, which would take them along.
  start_capture_sweeper(*states.engine);
  // A process that ended without its cleanup (killed, say) may have left the virtual microphone
  // as the default input: the previous one comes back before the window shows.
  restore_default_microphone(shell, states.engine->audio_host);
  add_plugin_operations(shell, paths, linux_update_endpoint(context.updater.endpoint));

  const ExitCleanup cleanup{
      .end_runs = [engine = states.engine](AppHandle&) { end_runs_on_exit(*engine); },
      .shutdown_engine = [engine = states.engine](AppHandle& app) { shutdown_engine_on_exit(app, *engine); },
      .restore_default_microphone = [engine = states.engine](AppHandle& app) {
        restore_default_microphone(app, engine->audio_host, engine->before_microphone_restore);
      }};
  shell.set_run_event_handler([&shell, &cleanup](RunEvent event) { handle_run_event(shell, cleanup, event); });
  const auto microphone = mic_permission::system_mic_permission();
  // The key listener stops with the process.
  const auto key_listener = std::make_shared<KeyListener>([] { return platform::x11_key_source(); });
  CommandTable table;
  plug_core_commands(table, {.microphone_permission_status = [microphone] { return microphone->status(); }});
  plug_desktop_commands(table);
  plug_auth_commands(table, {.deployment = identity_deployment(context.services)});
  plug_integration_commands(table, {.microphone = microphone,
                                    .exit_cleanup = [&cleanup](AppHandle& app) { run_exit_cleanup(app, cleanup); }});
  plug_key_listener_commands(table, key_listener);
  plug_measurement_commands(table, [&shell](const WebviewSpec& spec) { return shell.open_window(spec); });
  plug_tray_commands(table);
  auto methods = std::make_shared<BackendMethods>();
  register_service_methods(*methods, {.app_version = std::string(kAppVersion)});
  register_engine_methods(*methods);
  register_voice_methods(*methods, {.images = {.link_prefix = https_origin(context.services.cdn_host) + "/"}});
  register_soundboard_methods(*methods, {.deployment = {.scheme = "https",
                                                        .cdn_host = context.services.cdn_host,
                                                        .object_storage_domain = context.services.object_storage_domain}});
  register_local_api_methods(*methods);
  connect_local_api_engine(states.api->engine);
  register_virtual_mic_methods(*methods);
  plug_backend_request(table, methods);
  connect_api_broadcast(*states.api);
  Dispatcher dispatcher(shell, std::move(table));
  shell.set_command_handler([&dispatcher](Call& call) { return dispatcher.invoke(call); });

  // The measurement page's scripts come from the context's page set.
  shell.add_scheme(std::string(kMeasurementLabel), [find_page = context.find_page](const SchemeRequest& request) {
    return measurement_response(request, find_page);
  });
  register_deep_link_scheme(paths, context.deep_link_scheme);
  if (auto built = shell.build(std::move(context)); !built) {
    log::raw_line("error while running Quavora Live: " + built.error());
    return 1;
  }
  if (hooks.shell_built) {
    if (auto added = hooks.shell_built(shell); !added) {
      log::raw_line("error while running Quavora Live: " + added.error());
      return 1;
    }
  }
  // Set up by setup_app; it goes before the shell it emits to.
  std::unique_ptr<AudioDeviceWatcher> device_watcher;
  const auto status = shell.run([&shell, &device_watcher] { return setup_app(shell, device_watcher); });
  if (!status) {
    log::raw_line("error while running Quavora Live: " + status.error());
    return 1;
  }

  instance.reset();
  reporter->flush(kReportFlushWait);
  if (shell.restart_requested()) {
    ::execv("/proc/self/exe", argv);
    log::line(std::string("Could not start Quavora Live again: ") + std::strerror(errno));
    return 1;
  }
  // Tasks of the runtime may still be waiting on the network; the process ends without them.
  std::fflush(nullptr);
  std::_Exit(*status);
}

}  // namespace quavora::app::shell
