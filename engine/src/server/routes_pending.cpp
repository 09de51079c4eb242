// TEMPORARY: routes whose work lands in later changes. They sit behind the same layers
// and read and check their bodies like the finished routes, then refuse.
#include <string>

#include "server/responses.hpp"
#include "server/routes.hpp"

namespace quavora::engine {
namespace {

http::Response sound_not_built(std::string_view path) {
  return json_reply(409, json_out::Json{{"detail", "This engine build does not serve " + std::string(path) + " yet."},
                                        {"code", "not_available"}});
}

}  // namespace


http::Response handle_sounds_list(ServerState&, http::Exchange&) { return sound_not_built("/product/sounds"); }
http::Response handle_sounds_load(ServerState&, const LoadRequest&) { return sound_not_built("/product/sounds/load"); }
http::Response handle_sounds_unload(ServerState&, const UnloadRequest&) {
  return sound_not_built("/product/sounds/unload");
}
http::Response handle_sounds_waveform(ServerState&, const WaveformRequest&) {
  return sound_not_built("/product/sounds/waveform");
}
http::Response handle_sounds_export(ServerState&, const ExportRequest&) {
  return sound_not_built("/product/sounds/export");
}
http::Response handle_sounds_play(ServerState&, const PlayRequest&) { return sound_not_built("/product/sounds/play"); }
http::Response handle_sounds_stop(ServerState&, const StopRequest&) { return sound_not_built("/product/sounds/stop"); }
http::Response handle_sounds_volume(ServerState&, const VolumeRequest&) {
  return sound_not_built("/product/sounds/volume");
}
http::Response handle_sounds_output(ServerState&, const OutputRequest&) {
  return sound_not_built("/product/sounds/output");
}
http::Response handle_sounds_preview(ServerState&, const PreviewRequest&) {
  return sound_not_built("/product/sounds/preview");
}

}  // namespace quavora::engine
