#include "quavora/platform/http_test_server.hpp"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace quavora::http_testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr std::size_t kWriteBlock = 1 << 20;
constexpr std::uint64_t kBodyLimit = 256ull << 20;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string path_of(std::string_view target) {
  if (const auto scheme = target.find("://"); scheme != std::string_view::npos) {
    const auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return std::string(target.substr(0, target.find('?')));
}

// "bytes=START-" or "bytes=START-END"; none when the header is something else.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_range(std::string_view value) {
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::uint64_t start = 0;
  if (std::from_chars(value.data(), value.data() + dash, start).ptr != value.data() + dash) return std::nullopt;
  const std::string_view rest = value.substr(dash + 1);
  if (rest.empty()) return std::pair{start, std::optional<std::uint64_t>()};
  std::uint64_t end = 0;
  if (std::from_chars(rest.data(), rest.data() + rest.size(), end).ptr != rest.data() + rest.size()) return std::nullopt;
  return std::pair{start, std::optional<std::uint64_t>(end)};
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

struct TestServer::Listener {
  asio::io_context context;
  tcp::acceptor acceptor{context};
};

struct TestServer::Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::thread thread;
  bool idle = false;               // waiting for the next request (under the server's mutex)
  std::atomic<bool> done = false;
};

TestServer::TestServer() : listener_(std::make_unique<Listener>()) {
  auto& acceptor = listener_->acceptor;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol());
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  port_ = acceptor.local_endpoint().port();
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& connection : connections_) ::shutdown(connection->socket.native_handle(), SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listener_->acceptor.native_handle(), SHUT_RDWR);  // wakes the blocking accept
  acceptor_.join();
  for (auto& connection : connections_) connection->thread.join();
}

std::string TestServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TestServer::url(std::string_view path) const { return base_url() + std::string(path); }

void TestServer::serve_file(const std::string& path, std::string content, Faults faults) {
  std::lock_guard lock(mutex_);
  entries_[path] = Entry{std::make_shared<const std::string>(std::move(content)), nullptr, faults, 0};
}

void TestServer::route(const std::string& path, Handler handler, Faults faults) {
  std::lock_guard lock(mutex_);
  entries_[path] = Entry{nullptr, std::move(handler), faults, 0};
}

void TestServer::set_faults(const std::string& path, Faults faults) {
  std::lock_guard lock(mutex_);
  auto& entry = entries_[path];
  entry.faults = faults;
  entry.failed = 0;
}

std::size_t TestServer::requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(received_.begin(), received_.end(), [&](const ReceivedRequest& r) { return r.path == path; }));
}

std::vector<ReceivedRequest> TestServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool TestServer::wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(received_.begin(), received_.end(),
                                                  [&](const ReceivedRequest& r) { return r.path == path; })) >= count;
  });
}

void TestServer::release_stalls() {
  {
    std::lock_guard lock(mutex_);
    ++stall_epoch_;
  }
  changed_.notify_all();
}

void TestServer::drop_idle_connections() {
  std::lock_guard lock(mutex_);
  for (auto& connection : connections_) {
    if (connection->idle) ::shutdown(connection->socket.native_handle(), SHUT_RDWR);
  }
}

bool TestServer::stall_until_released(std::uint64_t epoch) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || stall_epoch_ != epoch; });
  return !stopping_;
}

void TestServer::accept_loop() {
  for (;;) {
    boost::system::error_code error;
    tcp::socket socket = listener_->acceptor.accept(error);
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (error) continue;
    // Join the connections that have ended.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    socket.set_option(tcp::no_delay(true), error);  // the head and the body leave in separate writes
    auto& connection = connections_.emplace_back(std::make_unique<Connection>(std::move(socket)));
    connection->thread = std::thread([this, raw = connection.get()] { serve(*raw); });
  }
}

void TestServer::serve(Connection& connection) {
  beast::flat_buffer buffer;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      connection.idle = true;
    }
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(kBodyLimit);
    beast::error_code error;
    bhttp::read(connection.socket, buffer, parser, error);
    {
      std::lock_guard lock(mutex_);
      connection.idle = false;
    }
    if (error) break;
    const auto& message = parser.get();
    ReceivedRequest request{.method = std::string(message.method_string()),
                            .target = std::string(message.target()),
                            .path = path_of(message.target()),
                            .body = message.body()};
    for (const auto& field : message) request.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
    if (!answer(connection, request, message.keep_alive())) break;
  }
  beast::error_code ignored;
  connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
  connection.socket.close(ignored);
  connection.done = true;
}

// Answers one request; false when the connection must close.
bool TestServer::answer(Connection& connection, const ReceivedRequest& request, bool keep_alive) {
  std::shared_ptr<const std::string> content;
  Handler handler;
  Faults faults;
  bool fail = false;
  bool known = false;
  // Read with the request's arrival: a release that follows a wait for the request frees it even
  // when this thread reaches its stall only afterwards.
  std::uint64_t stall_epoch = 0;
  {
    std::lock_guard lock(mutex_);
    received_.push_back(request);
    stall_epoch = stall_epoch_;
    if (auto it = entries_.find(request.path); it != entries_.end()) {
      known = true;
      content = it->second.content;
      handler = it->second.handler;
      faults = it->second.faults;
      if (it->second.failed < faults.fail_first) {
        ++it->second.failed;
        fail = true;
      }
    }
  }
  changed_.notify_all();

  if (known && faults.stall && !stall_until_released(stall_epoch)) return false;
  if (fail && faults.fail_not_http) {
    beast::error_code error;
    asio::write(connection.socket, asio::buffer(std::string_view("SSH-2.0-not-http\r\n")), error);
    return false;
  }

  Reply reply;
  std::string_view body;
  const bool file = known && !fail && !handler;
  if (!known) {
    reply.status = 404;
    reply.body = "not found";
    body = reply.body;
  } else if (fail) {
    reply.status = faults.fail_status;
    reply.body = "failure " + std::to_string(faults.fail_status);
    body = reply.body;
  } else if (handler) {
    reply = handler(request);
    body = reply.body;
  } else {
    const std::uint64_t size = content->size();
    std::uint64_t start = 0;
    std::uint64_t count = size;
    const auto range = request.header("range");
    const auto parsed = range ? parse_range(*range) : std::nullopt;
    if (parsed && !faults.ignore_range) {
      if (parsed->first >= size) {
        reply.status = 416;
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        count = 0;
      } else {
        start = parsed->first;
        const std::uint64_t end = std::min(parsed->second.value_or(size - 1), size - 1);
        count = end < start ? 0 : end - start + 1;
        reply.status = 206;
        reply.headers.emplace_back("Content-Range", faults.content_range.value_or("bytes " + std::to_string(start) + "-" +
                                                                                   std::to_string(end) + "/" +
                                                                                   std::to_string(size)));
      }
    }
    body = std::string_view(*content).substr(start, count);
  }

  bhttp::response<bhttp::empty_body> head;
  head.version(11);
  head.result(reply.status);
  head.set(bhttp::field::server, "quavora-test-server");
  for (const auto& [name, value] : reply.headers) head.insert(name, value);
  if (file) head.set(bhttp::field::content_type, "application/octet-stream");
  head.content_length(body.size());
  head.keep_alive(keep_alive);
  bhttp::response_serializer<bhttp::empty_body> serializer(head);
  beast::error_code error;
  bhttp::write_header(connection.socket, serializer, error);
  if (error) return false;

  const bool head_only = request.method == "HEAD";
  std::size_t limit = head_only ? 0 : body.size();
  if (faults.cut_after && !fail) limit = std::min(limit, *faults.cut_after);
  for (std::size_t sent = 0; sent < limit;) {
    const std::size_t block = std::min(kWriteBlock, limit - sent);
    asio::write(connection.socket, asio::buffer(body.data() + sent, block), error);
    if (error) return false;
    sent += block;
  }
  if (!head_only && limit < body.size()) return false;  // cut short: the connection closes
  if (known && !fail && faults.surplus > 0) {
    // After a pause, so that the client has taken the answer as complete.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    asio::write(connection.socket, asio::buffer(std::string(faults.surplus, 'x')), error);
    if (error) return false;
  }
  return keep_alive;
}

}  // namespace quavora::http_testing
