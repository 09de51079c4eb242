#pragma once
// Ends the recording streams that this application's web processes hold on the virtual
// microphone. The pages never record "Quavora Mic"; WebKitGTK can move a capture it keeps after
// the page stopped it to the new default input, and start it, once the default becomes
// "Quavora Mic" (app/README.md, "Captures the web engine leaves"). The sweeper follows the audio
// server's recording streams and its default devices through its events, never by polling, and
// ends every stream on the virtual microphone whose process is a web process child of this one. Other
// programs' streams, and the pages' captures of other sources, are left alone.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quavora::app {

struct EndedCapture {
  std::uint32_t index = 0;  // the server's source-output index
  pid_t pid = 0;
  std::string application;  // the stream's application name
};

struct WebCaptureSweeperOptions {
  std::string server;  // libpulse's address syntax; empty: the server the environment names
  std::string source;  // the device name of the source to keep free; empty: "Quavora Mic"
  pid_t parent = 0;    // whose children's streams are ended; 0: this process
  // Of those children, the program (its /proc comm, which Linux cuts to 15 bytes): the web
  // engine's, never the audio engine's.
  std::string program = "WebKitWebProces";
  // Run on the sweeper's thread after a stream was ended, and each time the connection is lost
  // (it is made again after a pause of a quarter second that doubles, up to ten seconds).
  std::function<void(const EndedCapture&)> on_ended;
  std::function<void(const std::string&)> on_lost;
};

// The parent process of `pid` as /proc tells it; 0 when there is no such process.
pid_t parent_of(pid_t pid);
// The program name of `pid` (/proc comm); empty when there is no such process.
std::string program_of(pid_t pid);

class WebCaptureSweeper {
 public:
  // Connects without waiting for the server (the first sweep runs once the connection is ready,
  // and again whenever it is made anew after the server went); fails only when the connection
  // cannot be set up at all.
  static std::expected<std::unique_ptr<WebCaptureSweeper>, std::string> start(WebCaptureSweeperOptions options);
  ~WebCaptureSweeper();
  WebCaptureSweeper(const WebCaptureSweeper&) = delete;
  WebCaptureSweeper& operator=(const WebCaptureSweeper&) = delete;

  // Sweeps at once and waits, at most `limit` (for a connection still being made, too), until the
  // streams it ended are gone, so that the caller can change the default input without the server
  // moving one of them along. False when that did not happen in time or the connection was lost.
  // Never call it from `on_ended` or `on_lost`.
  bool sweep_now(std::chrono::milliseconds limit);

 private:
  struct Loop;
  explicit WebCaptureSweeper(std::unique_ptr<Loop> loop);
  std::unique_ptr<Loop> loop_;
};

}  // namespace quavora::app
