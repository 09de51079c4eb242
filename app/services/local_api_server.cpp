#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/app_handle.hpp"
#include "core/local_api_status.hpp"
#include "core/managed_states.hpp"
#include "core/native_api_state.hpp"
#include "engine_control/file_io.hpp"
#include "quavora/common/http_head.hpp"
#include "quavora/common/log.hpp"
#include "quavora/common/utf8.hpp"
#include "services/local_api.hpp"
#include "services/local_api_connection.hpp"

namespace quavora::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kMaxHead = 131072;
// How long a connection answered to make room, or refused, is read on before its close.
constexpr std::chrono::milliseconds kDrainLimit{1000};
constexpr std::size_t kMaxBody = 65536;
constexpr int kBacklog = 128;

std::string system_error_text(int error) { return std::generic_category().message(error); }

struct ApiSettings {
  bool enabled = false;
  std::uint16_t port = 0;
  std::optional<std::string> key;
};

ApiSettings read_api_settings(const nlohmann::json& payload, std::uint16_t default_port) {
  ApiSettings settings{.port = default_port};
  if (!payload.is_object()) return settings;
  if (const auto it = payload.find("apiEnabled"); it != payload.end() && it->is_boolean()) {
    settings.enabled = it->get<bool>();
  }
  if (const auto it = payload.find("apiPort"); it != payload.end() && it->is_number_integer()) {
    const bool in_range = it->is_number_unsigned() ? it->get<std::uint64_t>() <= 65535
                                                   : it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= 65535;
    if (in_range && it->get<std::int64_t>() >= 1) settings.port = static_cast<std::uint16_t>(it->get<std::int64_t>());
  }
  if (const auto it = payload.find("apiKey"); it != payload.end() && it->is_string() &&
                                             !it->get_ref<const std::string&>().empty()) {
    settings.key = it->get<std::string>();
  }
  return settings;
}

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::expected<Socket, int> bind_tcp_listener(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::unexpected(EINVAL);
  int last_error = EADDRNOTAVAIL;
  std::optional<Socket> listener;
  for (addrinfo* address = found; address != nullptr && !listener; address = address->ai_next) {
    Socket candidate(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
    if (candidate.get() < 0) {
      last_error = errno;
      continue;
    }
    const int on = 1;
    ::setsockopt(candidate.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(candidate.get(), address->ai_addr, address->ai_addrlen) != 0 ||
        ::listen(candidate.get(), kBacklog) != 0) {
      last_error = errno;
      continue;
    }
    listener = std::move(candidate);
  }
  ::freeaddrinfo(found);
  if (!listener) return std::unexpected(last_error);
  return std::move(*listener);
}

std::string_view reason_phrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Internal Server Error";
  }
}

nlohmann::json error_body(std::string text) { return {{"error", std::move(text)}}; }

std::size_t parse_content_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Equal texts, compared in a time that does not depend on where they differ.
bool same_secret(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// A request read; one without the key has no body read (`authorized` false).
struct ReadRequest {
  ApiRequest request;
  bool authorized = false;
};

// Reads one request; on failure the text of the 400 reply. The first byte must come within
// `receive_timeout`, the rest of the head within `head_timeout` of it and the body within
// `body_timeout` of the head's end, however the bytes are spread; a deadline that passes gives
// the system's time-out text. The body is read only for a request that has the key (or asks for
// OPTIONS, which needs none): one without it cannot hold a connection while it sends.
std::expected<ReadRequest, std::string> read_request(int socket, const LocalApiLimits& limits,
                                                     ApiConnectionTable& table, const std::string& key) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags >= 0) ::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
  std::string buffer;
  char chunk[kReadSize];
  auto deadline = Clock::now() + limits.receive_timeout;
  // 0 bytes: the peer closed; an error: its text.
  const auto read_more = [&]() -> std::expected<std::size_t, std::string> {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::unexpected(system_error_text(EAGAIN));
      pollfd readable{.fd = socket, .events = POLLIN, .revents = 0};
      const int ready = ::poll(&readable, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return std::unexpected(system_error_text(errno));
      if (ready == 0) continue;  // the deadline is checked again
      const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(system_error_text(errno));
      buffer.append(chunk, static_cast<std::size_t>(got));
      return static_cast<std::size_t>(got);
    }
  };
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    const bool first = buffer.empty();
    const auto got = read_more();
    if (!got) return std::unexpected(got.error());
    if (first && *got > 0) {
      deadline = Clock::now() + limits.head_timeout;
      table.head_begun(socket);
    }
    if (buffer.size() > kMaxHead) return std::unexpected("Request too large.");
    if (const auto found = buffer.find("\r\n\r\n"); found != std::string::npos) {
      head_end = found + 4;
    } else if (*got == 0) {
      return std::unexpected("Connection closed.");
    }
  }
  // A connection shut down to make room while its head came in is not answered.
  if (!table.head_read(socket)) return std::unexpected("Connection closed.");
  deadline = Clock::now() + limits.body_timeout;

  ApiRequest request;
  const std::string head = utf8_lossy(std::string_view(buffer).substr(0, head_end));
  std::size_t line_start = 0;
  bool first = true;
  while (line_start <= head.size()) {
    std::size_t line_end = head.find("\r\n", line_start);
    if (line_end == std::string::npos) line_end = head.size();
    const std::string_view line = std::string_view(head).substr(line_start, line_end - line_start);
    if (first) {
      const auto words = quavora::split_white_space(line);
      request.method = words.empty() ? "" : std::string(words[0]);
      request.path = words.size() < 2 ? "/" : std::string(words[1]);
      first = false;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      request.headers[lower_ascii(trim_white_space(line.substr(0, colon)))] =
          std::string(trim_white_space(line.substr(colon + 1)));
    }
    line_start = line_end + 2;
  }
  if (const auto query = request.path.find('?'); query != std::string::npos) request.path.resize(query);
  const auto authorization = request.headers.find("authorization");
  const bool authorized =
      authorization != request.headers.end() && same_secret(authorization->second, "Bearer " + key);
  if (!authorized && request.method != "OPTIONS") return ReadRequest{std::move(request), false};

  std::size_t length = 0;
  if (const auto it = request.headers.find("content-length"); it != request.headers.end()) {
    length = parse_content_length(it->second);
  }
  if (length > kMaxBody) return std::unexpected("Request body too large.");
  while (buffer.size() < head_end + length) {
    const auto got = read_more();
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
  }
  request.body = buffer.substr(head_end, length);
  return ReadRequest{std::move(request), authorized};
}

RouteResult handle_api_request(ApiConnection& connection, const std::string& key) {
  auto read = read_request(connection.socket, connection.state->limits, *connection.table, key);
  if (!read) {
    // A connection shut to make room has had its answer.
    if (connection.table->head_read(connection.socket)) {
      write_json_response(connection.socket, 400, error_body(read.error()));
    }
    return {};
  }
  ApiRequest& request = read->request;
  if (request.method == "OPTIONS") {
    write_json_response(connection.socket, 204, nlohmann::json::object());
    return {};
  }
  if (!read->authorized) {
    write_json_response(connection.socket, 401, error_body("Invalid or missing API key"));
    // Its place goes to the next request at once; what it still sends is read off before the
    // close, so that the close does not take the answer with it.
    ::shutdown(connection.socket, SHUT_WR);
    connection.table->release(connection.socket);
    drain_before_close(connection.socket);
    return {};
  }
  RouteResult result;
  if (!route_api_request(connection, request, result)) {
    write_json_response(connection.socket, 404, error_body("Not found"));
    return {};
  }
  return result;
}

void serve_api_connection(int socket, AppHandle& app, std::shared_ptr<NativeApiState> state, std::string key,
                          std::uint64_t generation, std::shared_ptr<ApiConnectionTable> table) {
  {
    const Socket owned(socket);
    ApiConnection connection{socket, app, state, generation, table};
    RouteResult result;
    try {
      result = handle_api_request(connection, key);
    } catch (const std::exception& error) {
      result = std::unexpected(std::string(error.what()));
    }
    if (!result) write_json_response(socket, 500, error_body(result.error()));
    if (table->evicted(socket)) drain_before_close(socket);
    table->release(socket);  // before the close frees the number for another connection
  }
  state->open_connections.fetch_sub(1);
}

// A connection over the cap when every head is in: answered 503, then closed once the client has
// read that (drain_before_close).
void refuse_api_connection(int socket, std::shared_ptr<NativeApiState> state,
                           std::shared_ptr<ApiConnectionTable> table) {
  {
    const Socket owned(socket);
    answer_busy(socket);
    drain_before_close(socket);
  }
  table->end_refusal();
  state->open_connections.fetch_sub(1);
}

// The threads that serve one server's connections, one connection at a time each. A thread is
// kept for the next connection rather than started and ended for each one (that costs more than
// a request); one without a connection for `idle_keep`, or once the server has stopped, ends.
// The threads are detached: a connection in progress when the server stops still finishes.
class ConnectionWorkers : public std::enable_shared_from_this<ConnectionWorkers> {
 public:
  explicit ConnectionWorkers(std::chrono::milliseconds idle_keep) : idle_keep_(idle_keep) {}

  // False when no thread could be started for the connection.
  bool serve(std::move_only_function<void()> connection) {
    std::unique_lock lock(mutex_);
    waiting_.push_back(std::move(connection));
    if (idle_ >= waiting_.size()) {
      lock.unlock();
      wake_.notify_one();
      return true;
    }
    try {
      std::thread([self = shared_from_this()] { self->work(); }).detach();
      return true;
    } catch (const std::system_error&) {
      waiting_.pop_back();
      return false;
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait_for(lock, idle_keep_, [this] { return stopping_ || !waiting_.empty(); });
      --idle_;
      if (waiting_.empty()) return;
      auto connection = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      connection();
      connection = nullptr;
      lock.lock();
    }
  }

  const std::chrono::milliseconds idle_keep_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> waiting_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Waits on the listener and the stop event: it wakes for a connection or a stop, nothing else.
// Out of descriptors (or of the kernel's memory) it sheds the connections that sent nothing and
// waits a moment, twice as long each time up to half a second, before it takes the next: the
// listener stays. Any other failure ends it, and the settings say why.
void run_api_accept_loop(Socket listener, std::shared_ptr<const WakeEvent> stop, AppHandle& app,
                         NativeApiState& state, std::string key, std::uint64_t generation,
                         std::shared_ptr<std::atomic<bool>> listening) {
  constexpr std::chrono::milliseconds kFirstPause{10};
  constexpr std::chrono::milliseconds kLongestPause{500};
  const auto table = std::make_shared<ApiConnectionTable>(state.limits.max_connections, state.limits.max_event_streams);
  const auto workers = std::make_shared<ConnectionWorkers>(state.limits.worker_idle);
  auto pause = kFirstPause;
  while (state.generation.load() == generation) {
    Socket accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (accepted.get() < 0) {
      const int error = errno;
      // Interrupted, or a connection that went away before it was taken: try again.
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        pollfd waits[] = {{.fd = listener.get(), .events = POLLIN, .revents = 0},
                          {.fd = stop->fd(), .events = POLLIN, .revents = 0}};
        (void)::poll(waits, 2, -1);
        continue;
      }
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        (void)table->shed_silent();
        pollfd stopped{.fd = stop->fd(), .events = POLLIN, .revents = 0};
        (void)::poll(&stopped, 1, static_cast<int>(pause.count()));
        pause = std::min(pause * 2, kLongestPause);
        continue;
      }
      if (state.generation.load() == generation) {
        listening->store(false);
        const std::string text = "The local API stopped listening: " + system_error_text(error);
        (void)app.post_to_main([&app, text] { report_local_api_status(app, text); });
      }
      break;
    }
    pause = kFirstPause;
    const int socket = accepted.get();
    const bool admitted = table->admit(socket, head_waiting(socket));
    if (!admitted && !table->begin_refusal()) {
      // Over the refusals' budget as well: answered, and closed at once.
      answer_busy(socket);
      continue;
    }
    state.open_connections.fetch_add(1);
    const bool served =
        admitted ? workers->serve([socket, &app, api = app.states().api, key, generation, table] {
          serve_api_connection(socket, app, api, key, generation, table);
        })
                 : workers->serve([socket, api = app.states().api, table] { refuse_api_connection(socket, api, table); });
    if (served) {
      accepted.release();
    } else {
      if (admitted) {
        table->release(socket);  // `accepted` closes the connection
      } else {
        table->end_refusal();
      }
      state.open_connections.fetch_sub(1);
    }
  }
  workers->stop();
}

// A non-blocking listener on 127.0.0.1:port, or the errno of the failure.
std::expected<Socket, int> listening_socket(std::uint16_t port) {
  auto listener = bind_tcp_listener("127.0.0.1", port);
  if (!listener) return listener;
  const int flags = ::fcntl(listener->get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener->get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(errno);
  return listener;
}

// Tries the port again, each wait twice the last up to the longest, until it is bound or `stop`
// is signalled (nullopt) or it fails for another reason than being held.
std::optional<Socket> wait_for_port(std::uint16_t port, const WakeEvent& stop, const LocalApiLimits& limits) {
  auto wait = limits.port_retry_first;
  for (;;) {
    pollfd stopped{.fd = stop.fd(), .events = POLLIN, .revents = 0};
    if (::poll(&stopped, 1, static_cast<int>(wait.count())) != 0) return std::nullopt;
    auto listener = listening_socket(port);
    if (listener) return std::move(*listener);
    if (listener.error() != EADDRINUSE) {
      log::line("The local API gave up waiting for port " + std::to_string(port) + ": " +
                system_error_text(listener.error()));
      return std::nullopt;
    }
    wait = std::min(wait * 2, limits.port_retry_longest);
  }
}

}  // namespace

bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

bool set_socket_timeout(int socket, int option, std::chrono::milliseconds timeout) {
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  return ::setsockopt(socket, SOL_SOCKET, option, &limit, sizeof limit) == 0;
}

void write_json_response(int socket, int code, const nlohmann::json& value, std::string_view extra_head) {
  const std::string body = value.dump();
  std::string reply = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason_phrase(code)) + "\r\n";
  reply += extra_head;
  reply += "Content-Type: application/json; charset=utf-8\r\n";
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  reply += "Access-Control-Allow-Origin: *\r\n";
  reply += "Access-Control-Allow-Headers: Authorization, Content-Type\r\n";
  reply += "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n";
  reply += "Connection: close\r\n\r\n";
  reply += body;
  (void)send_all(socket, reply);
}

void answer_busy(int socket) {
  // A fresh socket's send buffer takes this small reply without waiting.
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags >= 0) ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
  write_json_response(socket, 503, error_body("Too many connections."), "Retry-After: 1\r\n");
  ::shutdown(socket, SHUT_WR);
}

void drain_before_close(int socket) {
  const auto end = Clock::now() + kDrainLimit;
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return;
    pollfd readable{.fd = socket, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t got = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
  }
}

bool ApiConnectionTable::admit(int socket, bool head_arrived) {
  std::lock_guard lock(mutex_);
  if (requests_ >= max_requests_) {
    // A client that trickles its head (or sends nothing) holds its connection no longer than any
    // other: the oldest incomplete head goes, else the oldest connection that sent nothing yet
    // (a new one that has not been read yet among them); its thread sees the end at once.
    const auto before = [](const Entry& a, const Entry& b) {
      return std::pair(!a.head_begun, a.admitted) < std::pair(!b.head_begun, b.admitted);
    };
    auto chosen = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      Entry& entry = it->second;
      if (entry.head_read || entry.stream || entry.evicted) continue;
      // A whole head that came after the accept and waits for its busy thread is a request like
      // one that came before it. (The socket stays open while it is in the table.)
      if (!entry.head_begun && head_waiting(it->first)) {
        entry.head_begun = entry.head_read = true;
        continue;
      }
      if (chosen == entries_.end() || before(entry, chosen->second)) chosen = it;
    }
    if (chosen == entries_.end()) return false;
    // Its thread reads on until the client has the answer and closes (or its deadline passes).
    answer_busy(chosen->first);
    chosen->second.evicted = true;
    --requests_;
  }
  entries_[socket] =
      Entry{.admitted = std::chrono::steady_clock::now(), .head_begun = head_arrived, .head_read = head_arrived};
  ++requests_;
  return true;
}

std::size_t ApiConnectionTable::shed_silent() {
  std::lock_guard lock(mutex_);
  std::size_t shed = 0;
  for (auto& [socket, entry] : entries_) {
    if (entry.head_begun || entry.head_read || entry.stream || entry.evicted || head_waiting(socket)) continue;
    answer_busy(socket);
    ::shutdown(socket, SHUT_RD);  // its thread sees the end now, not at its deadline
    entry.evicted = true;
    --requests_;
    ++shed;
  }
  return shed;
}

bool ApiConnectionTable::evicted(int socket) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(socket);
  return it != entries_.end() && it->second.evicted;
}

bool ApiConnectionTable::begin_refusal() {
  std::lock_guard lock(mutex_);
  if (refusals_ >= max_requests_) return false;
  ++refusals_;
  return true;
}

void ApiConnectionTable::end_refusal() {
  std::lock_guard lock(mutex_);
  --refusals_;
}

void ApiConnectionTable::head_begun(int socket) {
  std::lock_guard lock(mutex_);
  if (const auto it = entries_.find(socket); it != entries_.end()) it->second.head_begun = true;
}

bool ApiConnectionTable::head_read(int socket) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(socket);
  if (it == entries_.end() || it->second.evicted) return false;
  it->second.head_read = true;
  return true;
}

bool ApiConnectionTable::become_stream(int socket) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(socket);
  if (it == entries_.end() || it->second.evicted || streams_ >= max_streams_) return false;
  it->second.stream = true;
  --requests_;
  ++streams_;
  return true;
}

void ApiConnectionTable::release(int socket) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(socket);
  if (it == entries_.end()) return;
  if (it->second.stream) {
    --streams_;
  } else if (!it->second.evicted) {
    --requests_;
  }
  entries_.erase(it);
}

std::expected<void, std::string> apply_api_settings(AppHandle& app, const nlohmann::json& payload) {
  NativeApiState& state = *app.states().api;
  const ApiSettings settings = read_api_settings(payload, state.limits.default_port);
  std::lock_guard lock(state.server_mutex);
  // Same settings as a listening server: nothing to do. One still waiting for its port tries it
  // again at once.
  if (settings.enabled && settings.key && state.server && state.server->port == settings.port &&
      state.server->api_key == *settings.key && state.server->listening->load()) {
    return {};
  }
  if (state.server) {
    state.generation.fetch_add(1);
    state.server->stop->signal();
    if (state.server->accept_thread.joinable()) state.server->accept_thread.join();
    state.server.reset();
  }
  if (!settings.enabled) return {};
  if (!settings.key) return std::unexpected("The local API key is missing.");
  const std::uint64_t generation = state.generation.fetch_add(1) + 1;
  auto stop = std::make_shared<const WakeEvent>();
  if (stop->fd() < 0) return std::unexpected(system_error_text(errno));
  auto listening = std::make_shared<std::atomic<bool>>(false);
  auto listener = listening_socket(settings.port);
  std::optional<std::string> failure;
  if (!listener) {
    failure = "Could not start the local API on port " + std::to_string(settings.port) + ". " +
              system_error_text(listener.error());
    // Only a port another program holds is worth waiting for.
    if (listener.error() != EADDRINUSE) return std::unexpected(*failure);
  }
  std::optional<Socket> bound;
  if (listener) bound = std::move(*listener);
  listening->store(bound.has_value());
  std::thread accept_thread(
      [bound = std::move(bound), stop, listening, &app, &state, key = *settings.key, port = settings.port,
       generation]() mutable {
        if (!bound) {
          bound = wait_for_port(port, *stop, state.limits);
          if (!bound || state.generation.load() != generation) return;
          listening->store(true);
          (void)app.post_to_main([&app] { report_local_api_status(app); });
        }
        run_api_accept_loop(std::move(*bound), stop, app, state, std::move(key), generation, listening);
      });
  state.server =
      LocalApiServer{*settings.key, std::move(accept_thread), settings.port, std::move(stop), std::move(listening)};
  if (failure) return std::unexpected(*failure);
  return {};
}

void register_local_api_methods(BackendMethods& methods) {
  methods.add("applyApiSettings", [](AppHandle& app, const nlohmann::json& payload) -> BackendResult {
    const auto applied = apply_api_settings(app, payload);
    report_local_api_status(app, applied ? std::nullopt : std::optional(applied.error()));
    if (!applied) return std::unexpected(applied.error());
    return nlohmann::ordered_json(nullptr);
  });
  methods.add("customVoiceApiReply", [](AppHandle&, const nlohmann::json& payload) -> BackendResult {
    accept_page_reply(payload);
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace quavora::app
