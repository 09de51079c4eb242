#include "engine_control/model_update.hpp"

#include <mutex>

#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "engine_control/engine_log.hpp"
#include "engine_control/model_install.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"

namespace quavora::app {

void start_model_update(AppHandle& app, NativeEngineState& state, ModelUpdateContext context) {
  if (state.model_update_started.exchange(true)) return;
  // On the application's blocking pool, which owns it until it ends.
  (void)app.runtime().spawn_blocking(
      [&app, &state, context = std::move(context)] { install_model_update(app, state, context); });
}

void install_model_update(AppHandle& app, NativeEngineState& state, const ModelUpdateContext& context) {
  const auto give_up = [&](const std::string& why) {
    emit_voice_transform_log(app, "warn", "The voice model upgrade did not finish; the installed model stays active. " + why);
  };
  const auto manifest = download_engine_manifest(state.deployment, state.limits);
  if (!manifest) return give_up(manifest.error());
  if (manifest->schema_version != 1) return give_up(std::string(kInvalidManifest));
  const auto release = select_release_variant(*manifest, kEngineVariant);
  if (!release || release->model_version == context.model_version) return;
  const auto precision = check_model_package_compat(*release, kEngineVariant, engine_base_url(state.deployment.cdn_base));
  if (!precision) return give_up(precision.error());
  if (*precision == context.precision && release->stream_graph == context.stream_graph) return;
  const auto descriptor = bundled_engine_descriptor(app.paths());
  if (!descriptor) return give_up(descriptor.error());

  // A foreground installation always wins: never wait for it.
  const std::unique_lock lock(state.model_installation_lock, std::try_to_lock);
  if (!lock) return;
  const auto data = engine_data_dir(app.paths());
  if (!data) return give_up(data.error());
  const auto model_root = *data / "models" / release->model_version;
  if (!model_files_present(model_root, *precision)) {
    const auto installed = install_model_files(app, state, *release, *descriptor, model_root, std::nullopt, true);
    if (!installed) return give_up(installed.error());
  }
  const auto runtime = activated_runtime(*descriptor, release->model_version, *precision, model_root);
  if (!runtime) return give_up(runtime.error());
  if (auto written = write_active_file(app.paths(), *runtime, *descriptor); !written) return give_up(written.error());
  emit_voice_transform_log(app, "info",
                           "Voice model " + release->model_version + " is installed and starts with the next session.");
}

}  // namespace quavora::app
