#pragma once
// Route handlers of the engine API.
#include <string>

#include "server/http_server.hpp"
#include "server/requests.hpp"
#include "server/server_state.hpp"

namespace quavora::engine {

// The status record of the pipeline in the live-audio slot, or the idle record.
LiveStats product_state(ServerState& state);

http::Response handle_health(ServerState& state, http::Exchange& exchange);
// The same reply when none of the locks held across long work (starts and stops, model calls) is
// taken elsewhere; nothing otherwise. Never waits but for the short status locks.
std::optional<http::Response> try_health(ServerState& state, http::Exchange& exchange);
http::Response handle_devices(ServerState& state, http::Exchange& exchange);
http::Response handle_product_status(ServerState& state, http::Exchange& exchange);
// The same reply when no start, stop or change holds the pipeline's slot; nothing otherwise.
std::optional<http::Response> try_product_status(ServerState& state, http::Exchange& exchange);
http::Response handle_configure(ServerState& state, const ConfigureRequest& request);
http::Response handle_product_levels(ServerState& state, const LevelsRequest& request);

http::Response handle_product_prewarm(ServerState& state, http::Exchange& exchange);
http::Response handle_product_start(ServerState& state, const ProductStartRequest& request);
http::Response handle_product_stop(ServerState& state, http::Exchange& exchange);
http::Response handle_product_monitor(ServerState& state, const MonitorRequest& request);
http::Response handle_product_effect(ServerState& state, const EffectRequest& request);
// The first rule a latency override breaks, if any.
std::optional<std::string> validate_latency_override(const LatencyOverride& override_);

// Reference uploads: the body is the WAV file.
http::Response handle_product_reference(ServerState& state, const http::Header& header, std::string body);
http::Response handle_reference(ServerState& state, const http::Header& header, std::string body);

// GET /stream: the handshake checks, then the WebSocket session on the upgraded connection.
http::Response handle_stream(ServerState& state, http::Exchange& exchange);

// Routes whose work is not in this build yet; they still read and check their bodies.

http::Response handle_sounds_list(ServerState& state, http::Exchange& exchange);
http::Response handle_sounds_load(ServerState& state, const LoadRequest& request);
http::Response handle_sounds_unload(ServerState& state, const UnloadRequest& request);
http::Response handle_sounds_waveform(ServerState& state, const WaveformRequest& request);
http::Response handle_sounds_export(ServerState& state, const ExportRequest& request);
http::Response handle_sounds_play(ServerState& state, const PlayRequest& request);
// Without a Content-Type header the request counts as having no body.
http::Response handle_sounds_stop(ServerState& state, const std::optional<StopRequest>& request);
http::Response handle_sounds_volume(ServerState& state, const VolumeRequest& request);
http::Response handle_sounds_output(ServerState& state, const OutputRequest& request);
http::Response handle_sounds_preview(ServerState& state, const PreviewRequest& request);

}  // namespace quavora::engine
