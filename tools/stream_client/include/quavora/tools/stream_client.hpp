#pragma once
// A client of the engine's /stream WebSocket: handshake (optionally with the token subprotocol),
// the setup messages up to "ready", Float32 frames out, converted audio and metrics back.
// Every call blocks until it is done or the client's time-out has passed; one thread per client.
//
// Each frame sent is followed by a ping. The engine handles a connection's frames in order, so
// the pong arrives after everything the frame produced, which attributes every reply to its frame.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quavora::tools {

inline constexpr std::string_view kStreamAuthProtocolPrefix = "quavora-vc-auth.";

struct StreamClientOptions {
  std::uint16_t port = 0;                     // on 127.0.0.1
  std::string query;                          // without the '?'
  std::string token;                          // non-empty: offers the protocol kStreamAuthProtocolPrefix + token
  std::chrono::milliseconds timeout{30'000};  // for each call
};

// One message of the server.
struct ServerMessage {
  bool binary = false;
  std::vector<float> samples;  // binary: the Float32 samples
  std::string text;            // text: the JSON text
};

// Everything the server sent in reply to one client frame, in order.
struct FrameReply {
  std::vector<ServerMessage> messages;
};

// A frame to send: binary (PCM) or text.
struct ClientFrame {
  bool binary = true;
  std::string payload;
};

// Little-endian Float32 bytes of `samples`.
std::string pcm_bytes(std::span<const float> samples);

class StreamClient {
 public:
  // Opens the WebSocket and reads the setup messages until "ready" or "error" (or the end of the
  // connection). A refused handshake is an error "HTTP <status>: <body>"; other errors carry the
  // transport's text.
  static std::expected<StreamClient, std::string> connect(const StreamClientOptions& options);

  StreamClient(StreamClient&&) noexcept;
  StreamClient& operator=(StreamClient&&) noexcept;
  ~StreamClient();

  // Texts of the setup messages, in order ("status" messages, then "ready" or "error").
  const std::vector<std::string>& setup_messages() const;
  // The ready message's text, when setup succeeded.
  std::optional<std::string> ready() const;
  // The Sec-WebSocket-Protocol of the 101 reply; empty when none was selected.
  const std::string& protocol() const;

  // Sends the frames (each followed by its ping marker) while reading the replies, and returns
  // one reply per frame that was answered. When the connection ends first, a last entry holds what
  // arrived for the frame in progress (if anything) and ended() tells why. The error is a time-out
  // or a connection that had already ended.
  std::expected<std::vector<FrameReply>, std::string> send(std::span<const ClientFrame> frames);
  // `samples` as binary frames of `frame_samples` samples (the last one may be shorter).
  std::expected<std::vector<FrameReply>, std::string> stream(std::span<const float> samples, std::size_t frame_samples);

  // The WebSocket closing handshake, then the connection is closed.
  void close();
  // Drops the TCP connection without a closing handshake, as a vanishing client would.
  void abort();

  // Why the connection ended, once it has.
  std::optional<std::string> ended() const;

 private:
  struct Impl;
  explicit StreamClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quavora::tools
