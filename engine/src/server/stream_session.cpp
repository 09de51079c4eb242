// GET /stream: a WebSocket on which a client streams Float32 PCM and receives the converted
// voice back, frame by frame, with a metrics message per frame.
#include <bit>
#include <boost/beast/websocket.hpp>
#include <cstring>
#include <mutex>

#include "conversion/convert_chunk.hpp"
#include "conversion/keepwarm.hpp"
#include "conversion/lavasr_stage.hpp"
#include "dsp/sinc_resampler.hpp"
#include "models/graph_tails.hpp"
#include "server/responses.hpp"
#include "server/router.hpp"
#include "server/routes.hpp"
#include "server/stream_query.hpp"

namespace quavora::engine {
namespace {

namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;
using boost::beast::http::field;
using json_out::Json;

static_assert(std::endian::native == std::endian::little, "PCM frames are little-endian Float32");

constexpr std::string_view kAuthProtocolPrefix = "quavora-vc-auth.";
// Largest incoming message: 8 MiB, about 11 s of 192 kHz Float32 audio in one frame.
constexpr std::size_t kMaxMessageBytes = 8 * 1024 * 1024;
constexpr std::uint64_t kMinInputRate = 8'000;
constexpr std::uint64_t kMaxInputRate = 192'000;

bool visible_text(std::string_view value) {
  return std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Whether any value of the header lists `token` (comma-separated, any letter case).
bool header_lists(const http::Header& header, field name, std::string_view token) {
  const auto [first, last] = header.equal_range(name);
  for (auto it = first; it != last; ++it) {
    std::string_view rest = it->value();
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (iequals(trim(rest.substr(0, comma)), token)) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return false;
}

// Whether the first Sec-WebSocket-Protocol header offers `expected`.
bool offers_protocol(const http::Header& header, std::string_view expected) {
  const auto it = header.find(field::sec_websocket_protocol);
  std::string_view rest = it == header.end() || !visible_text(it->value()) ? std::string_view() : it->value();
  bool found = false;
  for (;;) {
    const auto comma = rest.find(',');
    found = secret_equals(trim(rest.substr(0, comma)), expected) || found;
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return found;
}

// The connection's socket under the WebSocket. When the WebSocket layer fails the connection (an
// over-long message, a protocol error, the client's close frame) its default teardown reads until
// the client closes; this one drops the connection at once, so the session ends without waiting.
struct SessionSocket {
  tcp::socket& socket;

  using executor_type = tcp::socket::executor_type;
  executor_type get_executor() { return socket.get_executor(); }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    return socket.read_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    return socket.read_some(buffers);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    return socket.write_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return socket.write_some(buffers);
  }
};

void teardown(boost::beast::role_type, SessionSocket& stream, boost::system::error_code& ec) {
  stream.socket.shutdown(tcp::socket::shutdown_both, ec);
  ec = {};
}

double elapsed_or_zero(double ms) { return std::isfinite(ms) ? ms : 0.0; }

Json ready_message(const StreamSettings& s, bool lavasr, bool reuses_lookahead) {
  const std::uint64_t rate = lavasr ? 48'000 : 16'000;
  const std::uint64_t window_ms = lavasr ? 1'280 : 0;
  const std::uint64_t lava_future = lavasr ? s.lava_future : 0;
  const std::uint64_t lava_smooth = lavasr ? s.lava_smooth : 0;
  const std::uint64_t initial = s.current + s.future + s.smooth;
  return Json{
      {"type", "ready"},
      {"protocolVersion", kProtocolVersion},
      {"sampleRate", rate},
      {"inputSampleRate", s.input_rate},
      {"resampler", s.input_rate == 16'000 ? "none" : "ostrel-sinc"},
      {"model", {{"weights", "ema"}, {"maskTargetCondition", false}, {"optimizedReference", true}}},
      {"conditioner", {{"levelerEnabled", s.leveler}, {"targetDbfs", -22.0}, {"phaseAlignEnabled", s.phase_align}}},
      {"vad",
       {{"enabled", s.vad},
        {"thresholdDb", json_out::f32_shortest(s.vad_threshold)},
        {"peakThresholdDb", json_out::f32_shortest(s.vad_threshold + 10.0f)},
        {"hangoverMs", 300},
        {"attackMs", 12},
        {"releaseMs", 40}}},
      {"upsampler",
       {{"kind", s.upsampler},
        {"enabled", lavasr},
        {"sampleRate", rate},
        {"contextMs", 0},
        {"windowMs", window_ms},
        {"futureMs", lava_future},
        {"smoothMs", lava_smooth}}},
      {"lavasr",
       {{"enabled", lavasr},
        {"windowMs", window_ms},
        {"futureMs", lava_future},
        {"smoothMs", lava_smooth},
        {"sampleRate", rate},
        {"reusesQuavoraVcLookahead", reuses_lookahead},
        {"lookaheadSource",
         reuses_lookahead ? "quavora-vc-synthesized" : (lavasr ? "buffered-final-output" : "none")},
        {"additionalBufferMs", lavasr && !reuses_lookahead ? s.current : 0}}},
      {"stream",
       {{"chunkMs", s.chunk},
        {"currentMs", s.current},
        {"futureMs", s.future},
        {"smoothMs", s.smooth},
        {"historyMs", s.chunk > initial ? s.chunk - initial : 0},
        {"initialBufferMs", initial}}},
      {"output",
       {{"enabled", false}, {"device", nullptr}, {"sampleRate", nullptr}, {"channels", nullptr}, {"bufferMs", nullptr}}},
      {"native", true},
  };
}

Json optional_f32(const std::optional<float>& value) {
  return value ? Json(json_out::f32_shortest(*value)) : Json(nullptr);
}

Json metrics_message(const StreamStats& st, std::uint64_t current_ms) {
  Json m{
      {"type", "metrics"},
      {"rtf", st.latency_ms / static_cast<double>(std::max<std::uint64_t>(current_ms, 1))},
      {"latencyMs", st.latency_ms},
      {"quavoraVcLatencyMs", st.quavora_vc_latency_ms},
      {"upsamplerLatencyMs", json_out::optional(st.upsampler_latency_ms)},
      {"lavaLatencyMs", json_out::optional(st.lava_latency_ms)},
      {"flashsrLatencyMs", nullptr},
      {"vadOpen", json_out::optional(st.vad_open)},
      {"vadGain", optional_f32(st.vad_gain)},
      {"inferenceSkipped", st.inference_skipped},
      {"levelerGain", json_out::f32_shortest(st.leveler_gain)},
      {"limitedSamples", st.limited_samples},
      {"alignmentShiftSamples", st.alignment_shift_samples},
      {"alignmentCorrelation", optional_f32(st.alignment_correlation)},
      {"chunks", st.chunks},
      {"output", st.output},
  };
  if (st.acoustic_cache) m["acousticCache"] = *st.acoustic_cache;
  return m;
}

class StreamSession {
 public:
  StreamSession(ServerState& state, StreamSettings settings, tcp::socket& socket)
      : state_(state), settings_(std::move(settings)), ws_(SessionSocket{socket}) {}

  void run(const http::Header& header, const std::optional<std::string>& protocol) {
    if (protocol) {
      ws_.set_option(websocket::stream_base::decorator(
          [protocol = *protocol](websocket::response_type& reply) { reply.set(field::sec_websocket_protocol, protocol); }));
    }
    ws_.read_message_max(kMaxMessageBytes);
    ws_.auto_fragment(false);  // each message leaves as one frame
    boost::beast::error_code ec;
    ws_.accept(boost::beast::http::request<boost::beast::http::empty_body>(header), ec);
    if (ec) return;
    if (auto ready = set_up(); !ready) {
      if (!ready.error().empty()) send_error(ready.error());
      return;
    }
    activity_ = hold_live_activity();
    if (auto ended = loop(); !ended && !ended.error().empty()) send_error(ended.error());
    end_live_activity(activity_);
  }

 private:
  // An empty error text: the peer is gone, nothing more is sent.
  std::expected<void, std::string> set_up() {
    auto models = model_state_error(state_.model_slot);
    if (!models) return std::unexpected(std::move(models.error().message));
    models_ = std::move(*models);
    const StreamSettings& s = settings_;
    if (s.input_rate < kMinInputRate || s.input_rate > kMaxInputRate)
      return std::unexpected(std::string("The microphone sample rate must be between 8 kHz and 192 kHz."));
    if (s.upsampler != "off" && s.upsampler != "lavasr")
      return std::unexpected(std::string("The Ostrel engine supports 'off' or 'lavasr' post upsampling."));
    if (s.upsampler == "lavasr") {
      const auto sum = [](std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
      reuses_lookahead_ = sum(s.lava_future, s.lava_smooth) <= sum(s.future, s.smooth);
      if (!send_text(Json{{"type", "status"}, {"message", "Warming LavaSR"}})) return std::unexpected(std::string());
      auto stage = check_lavasr_window(s.current, s.lava_future, s.lava_smooth, s.phase_align);
      if (!stage) return std::unexpected(std::move(stage.error()));
      lavasr_.emplace(std::move(*stage));
    }
    auto converter = validate_stream_settings(ConverterSettings{.current_ms = s.current,
                                                                .future_ms = s.future,
                                                                .smooth_ms = s.smooth,
                                                                .context_ms = s.chunk,
                                                                .input_gain = s.gain,
                                                                .vad_threshold_db = s.vad_threshold,
                                                                .vad_enabled = s.vad,
                                                                .leveler_enabled = s.leveler,
                                                                .phase_align_enabled = s.phase_align});
    if (!converter) return std::unexpected(std::move(converter.error()));
    converter_.emplace(std::move(*converter));
    {
      std::lock_guard lock(models_->mutex);
      const std::uint64_t chunk[] = {s.current};
      auto levels = select_graph_levels(models_->models.available_tails, chunk, s.future, s.smooth);
      if (!levels) return std::unexpected(std::move(levels.error()));
      if (auto waited = wait_for_tail(models_->models, levels->front()); !waited)
        return std::unexpected(std::move(waited.error()));
    }
    if (s.input_rate != 16'000) resampler_.emplace(s.input_rate, 16'000);
    if (!send_text(ready_message(s, lavasr_.has_value(), reuses_lookahead_))) return std::unexpected(std::string());
    return {};
  }

  std::expected<void, std::string> loop() {
    boost::beast::flat_buffer frame;
    for (;;) {
      frame.clear();
      boost::beast::error_code ec;
      ws_.read(frame, ec);
      if (ec) return std::unexpected(std::string());  // closed, gone or broken
      if (ws_.got_text()) continue;
      const std::size_t bytes = frame.size();
      if (bytes % 4 != 0) return std::unexpected(std::string("PCM packets must contain little-endian Float32 samples."));
      samples_.resize(bytes / 4);
      if (bytes > 0) std::memcpy(samples_.data(), frame.data().data(), bytes);
      std::span<const float> block = samples_;
      if (resampler_) {
        resampled_.clear();
        resampler_->push_into(samples_, resampled_);
        block = resampled_;
      }
      if (auto done = convert(block); !done) return done;
    }
  }

  std::expected<void, std::string> convert(std::span<const float> block) {
    ChunkResult result = convert_chunk(*converter_, block, *models_);
    if (result.status == ChunkStatus::failed) return std::unexpected(std::move(result.error));
    output_.clear();
    std::optional<double> lava_ms;
    if (!lavasr_) {
      output_ = std::move(result.audio);
    } else if (reuses_lookahead_) {
      std::optional<std::string> first_error;
      for (const ConversionStep& step : result.steps) {
        auto up = run_live_lavasr(*lavasr_, step.audio, step.lookahead, step.gate_gains, *models_);
        if (!up) {
          if (!first_error) first_error = std::move(up.error());
          continue;
        }
        output_.insert(output_.end(), up->audio.begin(), up->audio.end());
        lava_ms = up->ms;
      }
      if (first_error) return std::unexpected(std::move(*first_error));
    } else {
      auto items = run_buffered_lavasr(*lavasr_, result.audio, result.gate_gains, *models_);
      if (!items) return std::unexpected(std::move(items.error()));
      for (const LavaSrOutput& item : *items) {
        output_.insert(output_.end(), item.audio.begin(), item.audio.end());
        lava_ms = item.ms;
      }
    }
    if (result.stats) {
      result.stats->output = !output_.empty();
      if (lava_ms) {
        result.stats->latency_ms += elapsed_or_zero(*lava_ms);
        result.stats->upsampler_latency_ms = result.stats->lava_latency_ms = *lava_ms;
      }
    }
    if (!output_.empty()) {
      boost::beast::error_code ec;
      ws_.binary(true);
      ws_.write(boost::asio::buffer(output_.data(), output_.size() * sizeof(float)), ec);
      if (ec) return std::unexpected(std::string());
    }
    if (result.stats && !send_text(metrics_message(*result.stats, settings_.current)))
      return std::unexpected(std::string());
    return {};
  }

  bool send_text(const Json& message) {
    boost::beast::error_code ec;
    ws_.text(true);
    ws_.write(boost::asio::buffer(json_out::dump(message)), ec);
    return !ec;
  }

  void send_error(const std::string& text) { (void)send_text(Json{{"type", "error"}, {"message", text}}); }

  ServerState& state_;
  StreamSettings settings_;
  websocket::stream<SessionSocket> ws_;
  std::shared_ptr<ModelSet> models_;
  std::optional<StreamConverter> converter_;
  std::optional<SincResampler> resampler_;
  std::optional<LavaSrStage> lavasr_;
  bool reuses_lookahead_ = false;
  LiveActivity activity_;
  std::vector<float> samples_, resampled_, output_;
};

}  // namespace

http::Response handle_stream(ServerState& state, http::Exchange& exchange) {
  auto settings = parse_stream_query(exchange.query());
  if (!settings) return plain_text_reply(400, settings.error());
  const http::Header& header = exchange.header();
  if (header.method() != boost::beast::http::verb::get) return plain_text_reply(405, "Request method must be `GET`");
  if (!header_lists(header, field::connection, "upgrade"))
    return plain_text_reply(400, "Connection header did not include 'upgrade'");
  if (!header_lists(header, field::upgrade, "websocket"))
    return plain_text_reply(400, "`Upgrade` header did not include 'websocket'");
  if (header.find(field::sec_websocket_key) == header.end())
    return plain_text_reply(400, "`Sec-WebSocket-Key` header missing");
  const auto version = header.find(field::sec_websocket_version);
  if (version == header.end() || version->value() != "13")
    return plain_text_reply(400, "`Sec-WebSocket-Version` header did not include '13'");
  if (header.version() < 11)
    return plain_text_reply(426, "WebSocket request couldn't be upgraded since no upgrade state was present");

  std::optional<std::string> protocol;
  if (!state.token.empty()) {
    std::string expected = std::string(kAuthProtocolPrefix) + state.token;
    if (!offers_protocol(header, expected)) return engine_error_reply(401, "Unauthorized local engine stream.");
    protocol = std::move(expected);
  }
  auto models = model_state_error(state.model_slot);
  if (!models) return engine_error_reply(models.error().status, models.error().message);
  {
    std::lock_guard lock((*models)->mutex);
    if (!(*models)->models.reference_id) return engine_error_reply(409, "Upload a target voice reference first.");
  }
  exchange.upgrade([&state, settings = std::move(*settings), header = header, protocol = std::move(protocol)](
                       tcp::socket& socket, boost::beast::flat_buffer&) mutable {
    StreamSession(state, std::move(settings), socket).run(header, protocol);
  });
  return plain_text_reply(101, "");
}

}  // namespace quavora::engine
