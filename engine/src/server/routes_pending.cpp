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

http::Response handle_sounds_waveform(ServerState&, const WaveformRequest&) {
  return sound_not_built("/product/sounds/waveform");
}
http::Response handle_sounds_export(ServerState&, const ExportRequest&) {
  return sound_not_built("/product/sounds/export");
}

}  // namespace quavora::engine
