#include "quavora/tools/stream_client.hpp"

#include <bit>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <cstring>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

namespace quavora::tools {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

static_assert(std::endian::native == std::endian::little, "PCM frames are little-endian Float32");

// The "type" member of a JSON object's text; empty when it has none.
std::string message_type(std::string_view text) {
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object()) return {};
  const auto it = parsed.find("type");
  return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string pcm_bytes(std::span<const float> samples) {
  std::string bytes(samples.size() * sizeof(float), '\0');
  if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

struct StreamClient::Impl {
  explicit Impl(std::chrono::milliseconds t) : timeout(t) {}

  std::chrono::milliseconds timeout;
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  std::string protocol;
  std::vector<std::string> setup;
  std::optional<std::string> ready;
  std::optional<std::string> ended;
  bool reading = false;  // an async_read is in progress
  bool writing = false;  // a frame or its ping is being written
  std::deque<ClientFrame> outbox;
  std::uint64_t markers_sent = 0;
  std::uint64_t markers_seen = 0;
  std::vector<ServerMessage> inbox;  // since the last marker
  std::vector<FrameReply> answered;  // one per marker of the current send

  std::string describe(const beast::error_code& ec) const {
    if (ec != websocket::error::closed) return ec.message();
    const auto& reason = ws.reason();
    return reason.code == websocket::close_code::none ? std::string("closed by the server")
                                                      : "closed by the server (" + std::to_string(reason.code) + ")";
  }

  void end(std::string why) {
    if (!ended) ended = std::move(why);
  }

  // Ends the connection here: later completions only report aborts, and none is left pending.
  void drop(std::string why) {
    end(std::move(why));
    beast::error_code ignored;
    ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws.next_layer().close(ignored);
    io.restart();
    io.run();
  }

  void on_pong(std::string_view payload) {
    std::uint64_t marker = 0;
    const auto [end_ptr, ec] = std::from_chars(payload.data(), payload.data() + payload.size(), marker);
    if (ec != std::errc() || end_ptr != payload.data() + payload.size() || marker != markers_seen) return;
    ++markers_seen;
    answered.push_back(FrameReply{std::exchange(inbox, {})});
  }

  void read_next() {
    if (reading || ended) return;
    reading = true;
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      reading = false;
      if (ec) return end(describe(ec));
      ServerMessage message{.binary = ws.got_binary()};
      const auto data = buffer.cdata();
      if (message.binary) {
        message.samples.resize(data.size() / sizeof(float));
        std::memcpy(message.samples.data(), data.data(), message.samples.size() * sizeof(float));
      } else {
        message.text.assign(static_cast<const char*>(data.data()), data.size());
      }
      buffer.consume(buffer.size());
      inbox.push_back(std::move(message));
      read_next();
    });
  }

  // Writes the next frame of the outbox, then its ping marker.
  void write_next() {
    if (writing || ended || outbox.empty()) return;
    writing = true;
    ws.binary(outbox.front().binary);
    ws.async_write(asio::buffer(outbox.front().payload), [this](beast::error_code ec, std::size_t) {
      if (ec) {
        writing = false;
        return end(describe(ec));
      }
      const std::string marker = std::to_string(markers_sent++);
      websocket::ping_data payload;
      payload.assign(marker.data(), marker.size());
      ws.async_ping(payload, [this](beast::error_code ping_ec) {
        writing = false;
        if (ping_ec) return end(describe(ping_ec));
        outbox.pop_front();
        write_next();
      });
    });
  }

  // Runs handlers until `done` holds or nothing is pending; false on time-out.
  bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (io.stopped()) io.restart();
      if (io.run_one_until(deadline) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!reading && !writing) return true;
      }
    }
    return true;
  }
};

StreamClient::StreamClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StreamClient::StreamClient(StreamClient&&) noexcept = default;
StreamClient& StreamClient::operator=(StreamClient&&) noexcept = default;

StreamClient::~StreamClient() {
  if (impl_) impl_->drop("client gone");
}

std::expected<StreamClient, std::string> StreamClient::connect(const StreamClientOptions& options) {
  auto impl = std::make_unique<Impl>(options.timeout);
  Impl& c = *impl;
  beast::error_code ec;
  c.ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), options.port), ec);
  if (ec) return std::unexpected(ec.message());
  if (!options.token.empty()) {
    c.ws.set_option(websocket::stream_base::decorator(
        [protocol = std::string(kStreamAuthProtocolPrefix) + options.token](websocket::request_type& request) {
          request.set(beast::http::field::sec_websocket_protocol, protocol);
        }));
  }

  websocket::response_type response;
  std::optional<beast::error_code> handshake;
  c.ws.async_handshake(response, "127.0.0.1:" + std::to_string(options.port),
                       options.query.empty() ? std::string("/stream") : "/stream?" + options.query,
                       [&](beast::error_code result) { handshake = result; });
  if (!c.run_until([&] { return handshake.has_value(); }) || !handshake) {
    c.drop("timed out");
    return std::unexpected(std::string("timed out waiting for the handshake"));
  }
  if (*handshake == websocket::error::upgrade_declined)
    return std::unexpected("HTTP " + std::to_string(response.result_int()) + ": " + response.body());
  if (*handshake) return std::unexpected(handshake->message());
  if (const auto it = response.find(beast::http::field::sec_websocket_protocol); it != response.end())
    c.protocol = std::string(it->value());

  c.ws.control_callback([&c](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) c.on_pong(payload);
  });
  c.read_next();
  bool settled = false;
  const bool in_time = c.run_until([&] {
    for (auto& message : std::exchange(c.inbox, {})) {
      if (message.binary) continue;
      const std::string type = message_type(message.text);
      if (type == "ready") c.ready = message.text;
      settled = settled || type == "ready" || type == "error";
      c.setup.push_back(std::move(message.text));
    }
    return settled || c.ended.has_value();
  });
  if (!in_time) {
    c.drop("timed out");
    return std::unexpected(std::string("timed out waiting for the ready message"));
  }
  return StreamClient(std::move(impl));
}

const std::vector<std::string>& StreamClient::setup_messages() const { return impl_->setup; }
std::optional<std::string> StreamClient::ready() const { return impl_->ready; }
const std::string& StreamClient::protocol() const { return impl_->protocol; }
std::optional<std::string> StreamClient::ended() const { return impl_->ended; }

std::expected<std::vector<FrameReply>, std::string> StreamClient::send(std::span<const ClientFrame> frames) {
  Impl& c = *impl_;
  if (c.ended) return std::unexpected("the connection has ended: " + *c.ended);
  c.outbox.insert(c.outbox.end(), frames.begin(), frames.end());
  c.write_next();
  c.read_next();
  if (!c.run_until([&] { return c.answered.size() >= frames.size() || c.ended.has_value(); })) {
    c.drop("timed out");
    return std::unexpected(std::string("timed out waiting for the replies"));
  }
  std::vector<FrameReply> replies = std::exchange(c.answered, {});
  if (c.ended) {
    if (!c.inbox.empty() && replies.size() < frames.size()) replies.push_back(FrameReply{std::exchange(c.inbox, {})});
    c.outbox.clear();
  }
  return replies;
}

std::expected<std::vector<FrameReply>, std::string> StreamClient::stream(std::span<const float> samples,
                                                                         std::size_t frame_samples) {
  std::vector<ClientFrame> frames;
  const std::size_t step = std::max<std::size_t>(frame_samples, 1);
  for (std::size_t at = 0; at < samples.size(); at += step)
    frames.push_back(ClientFrame{.payload = pcm_bytes(samples.subspan(at, std::min(step, samples.size() - at)))});
  return send(frames);
}

void StreamClient::close() {
  Impl& c = *impl_;
  if (c.ended) return;
  if (!c.run_until([&] { return !c.writing || c.ended.has_value(); })) return c.drop("timed out");
  if (c.ended) return;
  bool closed = false;
  c.ws.async_close(websocket::close_code::normal, [&](beast::error_code ec) {
    closed = true;
    c.end(ec ? c.describe(ec) : std::string("closed"));
  });
  if (!c.run_until([&] { return closed; })) return c.drop("timed out");
  c.drop("closed");
}

void StreamClient::abort() { impl_->drop("aborted"); }

}  // namespace quavora::tools
