// GET /stream: a WebSocket on which a client streams Float32 PCM and receives the converted
// voice back, frame by frame, with a metrics message per frame.
#include <bit>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket.hpp>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "conversion/convert_chunk.hpp"
#include "conversion/keepwarm.hpp"
#include "conversion/lavasr_stage.hpp"
#include "dsp/sinc_resampler.hpp"
#include "models/graph_tails.hpp"
#include "server/http_syntax.hpp"
#include "server/responses.hpp"
#include "server/router.hpp"
#include "server/routes.hpp"
#include "server/stream_query.hpp"

namespace quavora::engine {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;
using boost::beast::http::field;
using json_out::Json;

static_assert(std::endian::native == std::endian::little, "PCM frames are little-endian Float32");

constexpr std::string_view kAuthProtocolPrefix = "quavora-vc-auth.";
// Largest incoming message, in seconds of audio at the session's input rate.
constexpr std::size_t kMaxMessageSeconds = 5;
// Input samples converted at a time within one message.
constexpr std::size_t kSliceSamples = 16'384;
constexpr std::uint64_t kMinInputRate = 8'000;
constexpr std::uint64_t kMaxInputRate = 192'000;

// Whether any value of the header lists `token` (comma-separated, any letter case).
bool header_lists(const http::Header& header, field name, std::string_view token) {
  const auto [first, last] = header.equal_range(name);
  for (auto it = first; it != last; ++it) {
    std::string_view rest = it->value();
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (http::iequals(http::trim_ows(rest.substr(0, comma)), token)) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return false;
}

// Whether the first Sec-WebSocket-Protocol header offers `expected`.
bool offers_protocol(const http::Header& header, std::string_view expected) {
  const auto it = header.find(field::sec_websocket_protocol);
  std::string_view rest = it == header.end() || !http::is_visible_ascii(it->value()) ? std::string_view() : it->value();
  bool found = false;
  for (;;) {
    const auto comma = rest.find(',');
    found = secret_equals(http::trim_ows(rest.substr(0, comma)), expected) || found;
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return found;
}

// The connection's stream under the WebSocket. When the WebSocket layer fails the connection (an
// over-long message, a protocol error, the client's close frame) its default teardown reads until
// the client closes; this one drops the connection at once, so the session ends without waiting.
class SessionStream {
 public:
  explicit SessionStream(std::shared_ptr<http::Upgraded> connection) : connection_(std::move(connection)) {}

  using executor_type = beast::tcp_stream::executor_type;
  executor_type get_executor() { return connection_->stream().get_executor(); }
  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return connection_->stream().async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return connection_->stream().async_write_some(buffers, std::forward<Handler>(handler));
  }

  http::Upgraded& connection() { return *connection_; }

 private:
  std::shared_ptr<http::Upgraded> connection_;
};

template <class Handler>
void async_teardown(beast::role_type, SessionStream& stream, Handler&& handler) {
  beast::error_code ec;
  stream.connection().stream().socket().shutdown(tcp::socket::shutdown_both, ec);
  asio::post(stream.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code()));
}

void beast_close_socket(SessionStream& stream) { stream.connection().stream().close(); }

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

// One /stream connection after its handshake. The WebSocket work runs on the connection's strand;
// the setup steps that may wait (the LavaSR stage, the model lock, a tail load) and the
// conversion of each frame run on a worker thread, one at a time, so the session state is only
// ever touched by one thread at a time.
class StreamSession : public std::enable_shared_from_this<StreamSession> {
  template <class F>
  auto bind(F f) {
    return beast::bind_front_handler(f, shared_from_this());
  }

 public:
  StreamSession(std::shared_ptr<ModelSlot> model_slot, StreamSettings settings, StreamSessionSlots::Slot slot,
                std::shared_ptr<http::Upgraded> connection)
      : model_slot_(std::move(model_slot)),
        settings_(std::move(settings)),
        slot_(std::move(slot)),
        ws_(SessionStream(std::move(connection))) {}

  void start(const http::Header& header, const std::optional<std::string>& protocol) {
    if (protocol) {
      ws_.set_option(websocket::stream_base::decorator([protocol = *protocol](websocket::response_type& reply) {
        reply.set(field::sec_websocket_protocol, protocol);
      }));
    }
    ws_.auto_fragment(false);  // each message leaves as one frame
    request_ = beast::http::request<beast::http::empty_body>(header);
    expire_for_write();
    ws_.async_accept(request_, bind(&StreamSession::on_accepted));
  }

 private:
  struct Outgoing {
    bool binary = false;  // the output buffer; else `text`
    std::string text;
  };

  http::Upgraded& connection() { return ws_.next_layer().connection(); }
  void expire_for_write() { connection().stream().expires_after(connection().limits().write_timeout); }

  // Runs `work` on a worker thread, then `then` back on the strand.
  void off_strand(void (StreamSession::*work)(), void (StreamSession::*then)()) {
    connection().run_blocking([self = shared_from_this(), work, then] {
      ((*self).*work)();
      asio::post(self->ws_.get_executor(), [self, then] { ((*self).*then)(); });
    });
  }

  void on_accepted(beast::error_code ec) {
    if (ec) return end();
    auto models = model_state_error(model_slot_);
    if (!models) return fail(std::move(models.error().message));
    models_ = std::move(*models);
    const StreamSettings& s = settings_;
    if (s.input_rate < kMinInputRate || s.input_rate > kMaxInputRate)
      return fail("The microphone sample rate must be between 8 kHz and 192 kHz.");
    if (s.upsampler != "off" && s.upsampler != "lavasr")
      return fail("The Ostrel engine supports 'off' or 'lavasr' post upsampling.");
    if (s.upsampler == "lavasr") {
      const auto sum = [](std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
      reuses_lookahead_ = sum(s.lava_future, s.lava_smooth) <= sum(s.future, s.smooth);
      outgoing_.push_back({.text = json_out::dump(Json{{"type", "status"}, {"message", "Warming LavaSR"}})});
      return send([this] { off_strand(&StreamSession::set_up, &StreamSession::on_set_up); });
    }
    off_strand(&StreamSession::set_up, &StreamSession::on_set_up);
  }

  // The setup steps after the first checks; a failure leaves its text in `error_`.
  void set_up() {
    const StreamSettings& s = settings_;
    if (s.upsampler == "lavasr") {
      auto stage = check_lavasr_window(s.current, s.lava_future, s.lava_smooth, s.phase_align);
      if (!stage) return void(error_ = std::move(stage.error()));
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
    if (!converter) return void(error_ = std::move(converter.error()));
    converter_.emplace(std::move(*converter));
    {
      std::lock_guard lock(models_->mutex);
      const std::uint64_t chunk[] = {s.current};
      auto levels = select_graph_levels(models_->models.available_tails, chunk, s.future, s.smooth);
      if (!levels) return void(error_ = std::move(levels.error()));
      if (auto waited = wait_for_tail(models_->models, levels->front()); !waited)
        return void(error_ = std::move(waited.error()));
    }
    if (s.input_rate != 16'000) resampler_.emplace(s.input_rate, 16'000);
  }

  void on_set_up() {
    if (error_) return fail(std::move(*error_));
    ws_.read_message_max(kMaxMessageSeconds * settings_.input_rate * sizeof(float));
    outgoing_.push_back({.text = json_out::dump(ready_message(settings_, lavasr_.has_value(), reuses_lookahead_))});
    send([this] {
      activity_ = hold_live_activity();
      read_frame();
    });
  }

  void read_frame() {
    frame_.clear();
    connection().stream().expires_never();  // a client may pause between frames
    ws_.async_read(frame_, bind(&StreamSession::on_frame));
  }

  void on_frame(beast::error_code ec, std::size_t) {
    if (ec) return end();  // closed, gone or broken
    if (ws_.got_text()) return read_frame();
    if (frame_.size() % 4 != 0) return fail("PCM packets must contain little-endian Float32 samples.");
    off_strand(&StreamSession::convert_frame, &StreamSession::on_converted);
  }

  // Converts the frame kSliceSamples input samples at a time, so that the converter's working
  // memory stays that of one slice: the audio is what the slices give as frames of their own, the
  // statistics are the last step's with the leveler's gain after the whole frame and every sample
  // it limited in it.
  void convert_frame() {
    output_.clear();
    metrics_.reset();
    const auto* bytes = static_cast<const unsigned char*>(frame_.cdata().data());
    const std::size_t total = frame_.size() / 4;
    std::optional<StreamStats> stats;
    std::optional<double> lava_ms;
    std::uint64_t limited = 0;
    std::size_t at = 0;
    do {
      const std::size_t count = std::min(kSliceSamples, total - at);
      samples_.resize(count);
      if (count > 0) std::memcpy(samples_.data(), bytes + at * 4, count * 4);
      std::span<const float> block = samples_;
      if (resampler_) {
        resampled_.clear();
        resampler_->push_into(samples_, resampled_);
        block = resampled_;
      }
      ChunkResult result = convert_chunk(*converter_, block, *models_);
      if (result.status == ChunkStatus::failed) return void(error_ = std::move(result.error));
      limited += converter_->leveler.limited_samples;
      if (auto failed = upsample(result, lava_ms)) return void(error_ = std::move(*failed));
      if (result.stats) stats = std::move(result.stats);
      at += count;
    } while (at < total);
    if (!stats) return;
    const ConverterSettings& settings = converter_->settings;
    stats->leveler_gain = settings.leveler_enabled ? converter_->leveler.gain : settings.input_gain;
    stats->limited_samples = settings.leveler_enabled ? limited : 0;
    stats->output = !output_.empty();
    if (lava_ms) {
      stats->latency_ms += elapsed_or_zero(*lava_ms);
      stats->upsampler_latency_ms = stats->lava_latency_ms = *lava_ms;
    }
    metrics_ = json_out::dump(metrics_message(*stats, settings_.current));
  }

  // Appends the slice's output (16 kHz, or LavaSR's 48 kHz) to the reply; the first failure's text.
  std::optional<std::string> upsample(ChunkResult& result, std::optional<double>& lava_ms) {
    if (!lavasr_) {
      output_.insert(output_.end(), result.audio.begin(), result.audio.end());
      return std::nullopt;
    }
    if (reuses_lookahead_) {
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
      return first_error;
    }
    auto items = run_buffered_lavasr(*lavasr_, result.audio, result.gate_gains, *models_);
    if (!items) return std::move(items.error());
    for (const LavaSrOutput& item : *items) {
      output_.insert(output_.end(), item.audio.begin(), item.audio.end());
      lava_ms = item.ms;
    }
    return std::nullopt;
  }

  void on_converted() {
    if (error_) return fail(std::move(*error_));
    if (!output_.empty()) outgoing_.push_back({.binary = true});
    if (metrics_) outgoing_.push_back({.text = std::move(*metrics_)});
    send([this] { read_frame(); });
  }

  // Sends the queued messages one at a time, then runs `then`; a failed send ends the session.
  void send(std::move_only_function<void()> then) {
    after_send_ = std::move(then);
    send_next();
  }

  void send_next() {
    if (outgoing_.empty()) return std::exchange(after_send_, nullptr)();
    const Outgoing& next = outgoing_.front();
    ws_.binary(next.binary);
    expire_for_write();
    const asio::const_buffer buffer = next.binary ? asio::const_buffer(output_.data(), output_.size() * sizeof(float))
                                                  : asio::const_buffer(next.text.data(), next.text.size());
    ws_.async_write(buffer, bind(&StreamSession::on_sent));
  }

  void on_sent(beast::error_code ec, std::size_t) {
    if (ec) return end();
    outgoing_.pop_front();
    send_next();
  }

  // Sends the error message, then ends the session.
  void fail(std::string text) {
    error_.reset();
    outgoing_.push_back({.text = json_out::dump(Json{{"type", "error"}, {"message", std::move(text)}})});
    send([this] { end(); });
  }

  // Drops the connection without a closing handshake; the session goes with its last handler.
  void end() {
    if (ended_) return;
    ended_ = true;
    end_live_activity(activity_);
    beast::error_code ignored;
    connection().stream().socket().shutdown(tcp::socket::shutdown_both, ignored);
    connection().stream().close();
  }

  std::shared_ptr<ModelSlot> model_slot_;
  StreamSettings settings_;
  StreamSessionSlots::Slot slot_;
  websocket::stream<SessionStream> ws_;
  beast::http::request<beast::http::empty_body> request_;
  std::shared_ptr<ModelSet> models_;
  std::optional<StreamConverter> converter_;
  std::optional<SincResampler> resampler_;
  std::optional<LavaSrStage> lavasr_;
  bool reuses_lookahead_ = false;
  LiveActivity activity_;
  beast::flat_buffer frame_;
  std::vector<float> samples_, resampled_, output_;
  std::optional<std::string> metrics_;
  std::optional<std::string> error_;  // of the last step run off the strand
  std::deque<Outgoing> outgoing_;
  std::move_only_function<void()> after_send_;
  bool ended_ = false;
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
  auto slot = state.stream_sessions.try_take();
  if (!slot) return engine_error_reply(503, "Too many stream sessions are open; close one and try again.");
  exchange.upgrade([model_slot = state.model_slot, settings = std::move(*settings), slot = std::move(*slot),
                    header = header,
                    protocol = std::move(protocol)](std::shared_ptr<http::Upgraded> connection) mutable {
    auto session = std::make_shared<StreamSession>(std::move(model_slot), std::move(settings), std::move(slot),
                                                   std::move(connection));
    session->start(header, protocol);
  });
  return plain_text_reply(101, "");
}

}  // namespace quavora::engine
