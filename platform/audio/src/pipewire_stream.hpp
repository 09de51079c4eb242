#pragma once
// A Float32 stream on one PipeWire node through PipeWire's own protocol, for devices that
// pipewire-pulse serves: its data callbacks run in the graph's cycle, one quantum at a time, so
// no pulse-protocol buffer (768 frames of playback and a recording fragment) lies between the
// engine and the device.
#include <memory>
#include <string>
#include <string_view>

#include "pulse_connection.hpp"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_stream;

namespace quavora::audio::pipewire {

class PipeWireStream final : public Stream {
 public:
  // Connects an inactive stream to the node named like the device on the PipeWire socket
  // `remote` (empty: PipeWire's default), once the server lists that node. Fails when there is no
  // such server or node; the caller then takes the pulse protocol. A fixed buffer size asks the
  // graph for that quantum as the power of two the server runs, never below the floor in the
  // source. The callbacks are taken only when the stream is built.
  static std::expected<std::unique_ptr<PipeWireStream>, std::string> build(const std::string& remote,
                                                                           const pulse::DeviceFacts& device,
                                                                           const StreamConfig& config,
                                                                           InputCallback& on_input,
                                                                           OutputCallback& on_output,
                                                                           ErrorCallback& on_error);
  ~PipeWireStream() override;
  std::expected<void, std::string> play() override;
  std::uint64_t underruns() const override;

  struct Impl;

 private:
  explicit PipeWireStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The PipeWire socket of the server behind a pulse-protocol address: "<dir>/pipewire-0" for
// "unix:<dir>/pulse/native" when that socket exists; empty (PipeWire's own default) otherwise.
std::string remote_for(std::string_view pulse_server);

}  // namespace quavora::audio::pipewire
