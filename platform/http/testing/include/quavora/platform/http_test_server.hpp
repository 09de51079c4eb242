#pragma once
// A local HTTP/1.1 server for tests, on 127.0.0.1 and a port of the system's choice. It serves
// files from a map (with byte ranges) and answers other paths through handlers, so it stands in
// for a content delivery network, a backend API or the engine. Per path it can misbehave: ignore
// Range, send a wrong Content-Range, cut a body short, send more than it declared, fail the first
// requests with a status or with bytes that are no HTTP, or hold its answers back. It records
// every request it reads.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quavora::http_testing {

struct ReceivedRequest {
  std::string method;
  std::string target;  // as sent (absolute form when the server is used as a proxy)
  std::string path;    // the target's path, without query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Misbehaviour of one path.
struct Faults {
  bool ignore_range = false;                 // answer 200 with the whole file
  std::optional<std::string> content_range;  // sent in place of the right one on 206
  std::optional<std::size_t> cut_after;      // body bytes sent before the connection closes
  unsigned fail_first = 0;                   // this many requests get `fail_status` first
  unsigned fail_status = 503;
  bool fail_not_http = false;                // those failures are bytes that are no HTTP at all
  std::size_t surplus = 0;                   // bytes sent after the body, beyond its Content-Length
  bool stall = false;                        // hold the answer until release_stalls()
};

class TestServer {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;

  TestServer();  // listening once constructed
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;                     // "http://127.0.0.1:PORT"
  std::string url(std::string_view path) const;     // base_url() + path

  // GET (and HEAD) of `path` answers `content`, with ranges.
  void serve_file(const std::string& path, std::string content, Faults faults = {});
  // Every method on `path` answers what the handler returns (faults apply before it).
  void route(const std::string& path, Handler handler, Faults faults = {});
  void set_faults(const std::string& path, Faults faults);

  std::size_t requests(std::string_view path) const;  // read so far, failed ones included
  std::vector<ReceivedRequest> received() const;
  // Waits until `count` requests of `path` were read (false after `timeout`).
  bool wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) const;
  // Lets the requests held so far be answered.
  void release_stalls();
  // Closes the connections that wait for their next request, so clients must connect again.
  void drop_idle_connections();

 private:
  struct Entry {
    std::shared_ptr<const std::string> content;  // a file; null for a handler
    Handler handler;
    Faults faults;
    unsigned failed = 0;
  };
  struct Connection;

  void accept_loop();
  void serve(Connection& connection);
  bool answer(Connection& connection, const ReceivedRequest& request, bool keep_alive);
  // Until release_stalls() is called after `epoch` was read; false when the server stops.
  bool stall_until_released(std::uint64_t epoch);

  struct Listener;
  std::unique_ptr<Listener> listener_;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::uint64_t stall_epoch_ = 0;
  std::map<std::string, Entry, std::less<>> entries_;
  std::vector<ReceivedRequest> received_;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace quavora::http_testing
