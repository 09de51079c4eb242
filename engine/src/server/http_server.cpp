#include "server/http_server.hpp"

#include <sys/resource.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <limits>
#include <list>
#include <mutex>
#include <span>
#include <sstream>
#include <vector>

#include "quavora/common/http_head.hpp"
#include "quavora/common/log.hpp"
#include "quavora/common/named_thread.hpp"
#include "server/blocking_pool.hpp"
#include "server/http_syntax.hpp"

namespace quavora::engine::http {

using asio::ip::tcp;
using bhttp::field;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kFirstReadBytes = 1'024;
constexpr std::uint64_t kMaxDiscardBytes = 64 * 1024 * 1024;
constexpr std::chrono::milliseconds kFirstBackoff{10};
constexpr std::chrono::milliseconds kLastBackoff{1'000};
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

struct Refusal {
  unsigned status;
  std::string_view text;
};

// The transfer codings of every Transfer-Encoding line, in order, without their parameters.
std::vector<std::string_view> transfer_codings(const Header& header) {
  std::vector<std::string_view> codings;
  const auto [first, last] = header.equal_range(field::transfer_encoding);
  for (auto it = first; it != last; ++it) {
    std::string_view rest = it->value();
    for (;;) {
      const auto comma = rest.find(',');
      const std::string_view element = trim_ows(rest.substr(0, comma));
      const std::string_view coding = trim_ows(element.substr(0, element.find(';')));
      if (!coding.empty()) codings.push_back(coding);
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  return codings;
}

// Rewrites an absolute-form target naming this server ("http://127.0.0.1:port/path?query") into
// its path and query, the authority becoming the Host.
std::optional<Refusal> take_absolute_form(bhttp::request<bhttp::empty_body>& request, std::uint16_t local_port) {
  const std::string_view target = request.target();
  const auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos || !iequals(target.substr(0, scheme_end), "http"))
    return Refusal{400, "The request target is not valid."};
  const std::string_view rest = target.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  const std::string_view authority_text = rest.substr(0, authority_end);
  const std::string_view after =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  const auto authority = parse_authority(authority_text);
  if (!authority || authority->host.empty() || after.starts_with('#'))
    return Refusal{400, "The request target is not valid."};
  if (!is_loopback_host(authority->host) || authority->port.value_or(80) != local_port)
    return Refusal{421, "This server does not serve that host."};
  const std::string origin_form = after.starts_with('/') ? std::string(after) : "/" + std::string(after);
  request.set(field::host, authority_text);
  request.target(origin_form);
  return std::nullopt;
}

// The message framing and routing checks of a parsed head; normalises an absolute-form target.
std::optional<Refusal> check_head(bhttp::request<bhttp::empty_body>& request, std::uint16_t local_port) {
  const unsigned version = request.version();
  const auto hosts = request.count(field::host);
  if (hosts > 1) return Refusal{400, "A request has at most one Host header."};
  if (hosts == 0 && version >= 11) return Refusal{400, "An HTTP/1.1 request needs a Host header."};
  if (hosts == 1 && !parse_authority(request[field::host])) return Refusal{400, "The Host header is not a valid host."};

  if (request.count(field::transfer_encoding) > 0) {
    if (version < 11 || request.count(field::content_length) > 0)
      return Refusal{400, "Transfer-Encoding goes with HTTP/1.1 and without Content-Length."};
    const auto codings = transfer_codings(request);
    if (codings.empty() || !iequals(codings.back(), "chunked"))
      return Refusal{400, "The body's length cannot be determined: chunked must be the last transfer coding."};
    const auto before_last = std::span(codings).first(codings.size() - 1);
    if (std::ranges::any_of(before_last, [](std::string_view c) { return iequals(c, "chunked"); }))
      return Refusal{400, "The chunked transfer coding is applied once."};
    if (!before_last.empty()) return Refusal{501, "Only the chunked transfer coding is supported."};
  }

  const std::string_view target = request.target();
  if (target.starts_with('/')) return std::nullopt;
  if (target == "*" && request.method() == bhttp::verb::options) return std::nullopt;
  return take_absolute_form(request, local_port);
}

// Whether a request line the parser refused names a version of another major number
// ("HTTP/2.0"), which is answered 505 rather than 400.
bool names_other_major_version(std::string_view received) {
  const std::string_view line = received.substr(0, received.find("\r\n"));
  const std::string_view version = line.substr(line.rfind(' ') + 1);
  return version.size() == 8 && version.starts_with("HTTP/") && std::isdigit(static_cast<unsigned char>(version[5])) &&
         version[6] == '.' && std::isdigit(static_cast<unsigned char>(version[7])) && version[5] != '1';
}

bool expects_continue(const Header& header) {
  const auto it = header.find(field::expect);
  return header.version() >= 11 && it != header.end() && iequals(trim_ows(it->value()), "100-continue");
}

bool is_http_error(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

// Connections the open-file limit leaves room for, keeping some descriptors for files and devices.
std::size_t connection_cap(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const auto files = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t reserve = std::min<std::size_t>(64, files / 4);
  return std::max<std::size_t>(1, std::min(wanted, files - reserve));
}

void run_context(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      log::line(std::string("HTTP server handler failed: ") + e.what());
    }
  }
}

}  // namespace

std::string_view Exchange::path() const {
  const std::string_view target = header().target();
  return target.substr(0, target.find('?'));
}

std::string_view Exchange::query() const {
  const std::string_view target = header().target();
  const auto mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

Plan answer(Response response) {
  return Plan{std::nullopt, [response = std::move(response)](Exchange&) mutable { return std::move(response); }, true};
}

Response text_response(unsigned status, std::string_view text) {
  Response response{static_cast<bhttp::status>(status), 11};
  response.set(field::content_type, "text/plain; charset=utf-8");
  response.body() = std::string(text);
  return response;
}

class Connection;

struct ServerCore {
  ServerCore(Router r, const ServerLimits& l)
      : router(std::move(r)),
        limits(l),
        cap(connection_cap(l.max_connections)),
        strand(asio::make_strand(context)),
        acceptor(strand),
        backoff_timer(strand),
        grace_timer(strand),
        pool(l.worker_threads, "quavora-http", l.worker_idle) {}

  void accept_next();
  void on_accept(const beast::error_code& ec, tcp::socket socket);
  bool make_room();
  void refuse_connection(tcp::socket socket);
  void begin_stop();
  void finish();
  void connection_ended();

  const Router router;
  const ServerLimits limits;
  const std::size_t cap;
  std::atomic<bool> stopping = false;
  std::atomic<bool> tearing_down = false;
  std::mutex mutex;                    // guards connections and their `evicted` marks
  std::list<Connection*> connections;  // in the order they were accepted
  // Destroyed before the members above: its pending handlers hold connections, which leave the list.
  asio::io_context context;
  Strand strand;  // the acceptor, the timers, stopping
  tcp::acceptor acceptor;
  asio::steady_timer backoff_timer;
  asio::steady_timer grace_timer;
  std::chrono::milliseconds backoff{0};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  // Destroyed first: its jobs post to connection strands of the context.
  BlockingPool pool;
};

// One client connection, from accept to close; every member function but the worker job runs on
// the connection's strand.
class Connection final : public Upgraded, public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerCore& core, tcp::socket socket, bool head_arrived)
      : head_arrived_(head_arrived),
        core_(core),
        executor_(socket.get_executor()),
        local_port_(local_port(socket)),
        stream_(std::move(socket)) {
    std::lock_guard lock(core_.mutex);
    entry_ = core_.connections.insert(core_.connections.end(), this);
  }
  ~Connection() override {
    {
      std::lock_guard lock(core_.mutex);
      core_.connections.erase(entry_);
    }
    core_.connection_ended();
  }

  void start() {
    // Replies are written at once as far as the send buffer takes them (see write()); the
    // asynchronous operations are unaffected.
    beast::error_code ec;
    stream_.socket().non_blocking(true, ec);
    if (ec) return close();
    wait_for_request();
  }

  // At shutdown: a connection waiting for a request or held by a session closes now; a request
  // in progress finishes first.
  void stop() {
    if (idle_ || upgraded_) close();
  }
  // Closes the connection to make room for a new one, unless its request came in meanwhile.
  void evict() {
    if (waiting_) return close();
    std::lock_guard lock(core_.mutex);
    evicted_ = false;  // may be chosen again once it waits for its next request
  }

  std::atomic<bool> idle_ = false;     // waiting for the first byte of a request
  std::atomic<bool> waiting_ = false;  // waiting for a request's head: idle, or with the head incomplete
  std::atomic<std::chrono::steady_clock::rep> waiting_since_{0};  // when that wait began
  std::atomic<bool> head_arrived_;     // the first request's head was whole at the accept, not yet read
  bool evicted_ = false;               // guarded by the core's mutex

  const asio::any_io_executor& executor() const { return executor_; }
  beast::tcp_stream& stream() override { return stream_; }
  const ServerLimits& limits() const override { return core_.limits; }
  void run_blocking(std::move_only_function<void()> job) override { core_.pool.post(std::move(job)); }

 private:
  template <class F>
  auto bind(F f) {
    return beast::bind_front_handler(f, shared_from_this());
  }

  void wait_for_request() {
    if (core_.stopping) return close();
    waiting_since_ = std::chrono::steady_clock::now().time_since_epoch().count();
    waiting_ = true;
    // A pipelined request: on a fresh turn, since replies written at once would otherwise nest
    // one call per request.
    if (buffer_.size() > 0) {
      return asio::post(executor_, [self = shared_from_this()] {
        if (!self->closed_) self->read_head();
      });
    }
    idle_ = true;
    stream_.expires_after(core_.limits.idle_timeout);
    stream_.async_read_some(buffer_.prepare(kFirstReadBytes), bind(&Connection::on_first_bytes));
  }

  void on_first_bytes(beast::error_code ec, std::size_t bytes) {
    idle_ = false;
    if (ec) return close();
    buffer_.commit(bytes);
    read_head();
  }

  void read_head() {
    body_consumed_ = false;
    head_.emplace();
    head_->header_limit(kHeaderLimit);
    head_->body_limit(std::numeric_limits<std::uint64_t>::max());  // the plan sets the route's
    // Most heads arrive whole with their first bytes: parse what is there before reading more.
    beast::error_code ec;
    buffer_.consume(head_->put(buffer_.data(), ec));
    if (ec != bhttp::error::need_more) return on_head(ec, 0);
    stream_.expires_after(core_.limits.head_timeout);
    bhttp::async_read_header(stream_, buffer_, *head_, bind(&Connection::on_head));
  }

  void on_head(beast::error_code ec, std::size_t) {
    waiting_ = false;
    head_arrived_ = false;
    if (ec == bhttp::error::header_limit) return refuse(431, "The request head is too large.");
    if (ec == bhttp::error::bad_version && names_other_major_version(beast::buffers_to_string(buffer_.data())))
      return refuse(505, "Only HTTP/1.0 and HTTP/1.1 are supported.");
    // A head cut short means the client went away; only a malformed one gets an answer.
    if (ec && is_http_error(ec) && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
      return refuse(400, "The request could not be parsed: " + ec.message());
    if (ec) return close();
    auto& request = head_->get();
    if (const auto refusal = check_head(request, local_port_))
      return refuse(refusal->status, std::string(refusal->text));

    head_request_ = request.method() == bhttp::verb::head;
    version_ = request.version();
    keep_alive_ = request.keep_alive();
    plan_ = core_.router(request.base());
    const bool has_body = !head_->is_done();
    if (plan_.immediate) {
      body_consumed_ = !has_body;
      Exchange exchange(std::move(request.base()), std::string());
      head_.reset();
      auto response = plan_.respond(exchange);
      plan_ = Plan{};
      return write(std::move(response), keep_alive_ && body_consumed_ && !core_.stopping);
    }
    if (!plan_.body_limit || !has_body) {
      body_consumed_ = !has_body;
      return dispatch(std::move(request.base()), std::string());
    }
    const std::uint64_t limit = *plan_.body_limit;
    if (const auto length = head_->content_length(); length && *length > limit)
      return dispatch(std::move(request.base()), std::unexpected(BodyReadError{true, "length limit exceeded"}));
    if (!expects_continue(request)) return read_body();
    stream_.expires_after(core_.limits.write_timeout);
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()), bind(&Connection::on_continue_sent));
  }

  void on_continue_sent(beast::error_code ec, std::size_t) {
    if (ec) return close();
    read_body();
  }

  void read_body() {
    body_.emplace(std::move(*head_));
    head_.reset();
    body_->body_limit(*plan_.body_limit);
    stream_.expires_after(core_.limits.body_timeout);
    bhttp::async_read(stream_, buffer_, *body_, bind(&Connection::on_body));
  }

  void on_body(beast::error_code ec, std::size_t) {
    auto request = body_->release();
    body_.reset();
    if (!ec) {
      body_consumed_ = true;
      return dispatch(std::move(request.base()), std::move(request.body()));
    }
    // A client that is too slow or gone gets no reply; a body that breaks the rules gets the route's.
    if (!is_http_error(ec)) return close();
    const bool too_large = ec == bhttp::error::body_limit;
    return dispatch(std::move(request.base()),
                    std::unexpected(BodyReadError{too_large, too_large ? "length limit exceeded" : ec.message()}));
  }

  void dispatch(Header header, std::expected<std::string, BodyReadError> body) {
    head_.reset();
    exchange_.emplace(std::move(header), std::move(body));
    // A handoff to a worker and back costs two thread wake-ups: answer here when that can be done
    // without waiting.
    if (plan_.attempt) {
      std::optional<Response> response;
      try {
        response = plan_.attempt(*exchange_);
      } catch (const std::exception& e) {
        log::line(std::string("request ended without a reply: ") + e.what());
        return on_handled(std::nullopt);
      }
      if (response) return on_handled(std::move(response));
    }
    stream_.expires_never();
    core_.pool.post([self = shared_from_this()] {
      std::optional<Response> response;
      try {
        response = self->plan_.respond(*self->exchange_);
      } catch (const std::exception& e) {
        log::line(std::string("request ended without a reply: ") + e.what());
      }
      asio::post(self->executor_, [self, response = std::move(response)]() mutable {
        self->on_handled(std::move(response));
      });
    });
  }

  void on_handled(std::optional<Response> response) {
    plan_ = Plan{};
    if (closed_ || !response) return close();
    if (auto session = exchange_->take_upgrade()) {
      exchange_.reset();
      // A body left unread would reach the session as its first bytes.
      if (core_.stopping || !body_consumed_) return close();
      upgraded_ = true;
      session(shared_from_this());
      return;
    }
    exchange_.reset();
    write(std::move(*response), keep_alive_ && body_consumed_ && !core_.stopping);
  }

  // A request the server answers itself and then closes: its framing cannot be trusted.
  void refuse(unsigned status, std::string text) {
    head_.reset();
    head_request_ = false;
    version_ = 11;
    write(text_response(status, text), false);
  }

  void write(Response response, bool keep_alive) {
    response_ = std::move(response);
    response_.version(version_ == 10 ? 10 : 11);
    response_.keep_alive(keep_alive);
    response_.prepare_payload();
    keep_alive_ = keep_alive;
    serializer_.emplace(response_);
    // A reply usually fits the socket's send buffer: written here, it needs no deadline and no
    // completion. What does not fit is written asynchronously under the write deadline.
    beast::error_code ec;
    if (head_request_) {
      bhttp::write_header(stream_.socket(), *serializer_, ec);
    } else {
      bhttp::write(stream_.socket(), *serializer_, ec);
    }
    if (ec != asio::error::would_block) return on_written(ec, 0);
    stream_.expires_after(core_.limits.write_timeout);
    if (head_request_) {
      bhttp::async_write_header(stream_, *serializer_, bind(&Connection::on_written));
    } else {
      bhttp::async_write(stream_, *serializer_, bind(&Connection::on_written));
    }
  }

  void on_written(beast::error_code ec, std::size_t) {
    serializer_.reset();
    response_ = {};
    if (ec) return close();
    if (keep_alive_) return wait_for_request();
    linger();
  }

  // Ends the sending side and reads what the client still sends, so that a close with unread
  // bytes does not reset the connection and destroy the reply on its way.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(core_.limits.linger_timeout);
    discard(0);
  }

  void discard(std::uint64_t total) {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(16 * 1024),
                            [self = shared_from_this(), total](beast::error_code ec, std::size_t bytes) {
                              if (ec || total + bytes > kMaxDiscardBytes) return self->close();
                              self->discard(total + bytes);
                            });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    idle_ = false;
    waiting_ = false;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  static std::uint16_t local_port(const tcp::socket& socket) {
    beast::error_code ignored;
    return socket.local_endpoint(ignored).port();
  }

  ServerCore& core_;
  const asio::any_io_executor executor_;  // the connection's strand
  const std::uint16_t local_port_;
  std::list<Connection*>::iterator entry_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> head_;
  std::optional<bhttp::request_parser<bhttp::string_body>> body_;
  // Read by the worker while the strand waits for its result.
  Plan plan_;
  std::optional<Exchange> exchange_;
  Response response_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;
  unsigned version_ = 11;
  bool head_request_ = false;
  bool keep_alive_ = false;
  bool body_consumed_ = false;
  bool upgraded_ = false;
  bool closed_ = false;
};

void ServerCore::accept_next() {
  acceptor.async_accept(asio::make_strand(context), [this](const beast::error_code& ec, tcp::socket socket) {
    on_accept(ec, std::move(socket));
  });
}

void ServerCore::on_accept(const beast::error_code& ec, tcp::socket socket) {
  if (stopping || ec == asio::error::operation_aborted) return;
  if (ec == asio::error::connection_aborted) return accept_next();
  if (ec) {
    // Out of descriptors or memory, or another failure of the listener: free a waiting connection
    // and wait before the next attempt, so that the loop never spins.
    if (backoff.count() == 0) log::line("accepting connections failed: " + ec.message() + "; retrying");
    make_room();
    backoff = std::clamp(backoff * 2, kFirstBackoff, kLastBackoff);
    backoff_timer.expires_after(backoff);
    backoff_timer.async_wait([this](const beast::error_code& error) {
      if (!error && !stopping) accept_next();
    });
    return;
  }
  // Success eases the back-off rather than ending it, so that a limit reached again and again
  // keeps the retries spaced (and logged once).
  backoff = backoff / 2 < kFirstBackoff ? std::chrono::milliseconds(0) : backoff / 2;
  std::size_t open = 0;
  {
    std::lock_guard lock(mutex);
    open = connections.size();
  }
  if (open >= cap && !make_room()) {
    refuse_connection(std::move(socket));
  } else {
    const bool head_arrived = head_waiting(socket.native_handle());
    auto connection = std::make_shared<Connection>(*this, std::move(socket), head_arrived);
    asio::dispatch(connection->executor(), [connection] { connection->start(); });
  }
  accept_next();
}

// Closes a connection that waits for a request: first the one whose head began longest ago and
// is still incomplete (a client that trickles its head in holds a connection no longer than any
// other), else the one idle longest. A new connection whose head had arrived whole, connections
// whose request is being answered, and sessions are never chosen.
bool ServerCore::make_room() {
  std::shared_ptr<Connection> victim;  // let go of outside the lock: it may be the last owner
  {
    std::lock_guard lock(mutex);
    const auto rank = [](const Connection* c) { return std::pair(c->idle_.load(), c->waiting_since_.load()); };
    while (!victim) {
      Connection* chosen = nullptr;
      for (Connection* candidate : connections) {
        if (!candidate->waiting_ || candidate->head_arrived_ || candidate->evicted_) continue;
        if (chosen == nullptr || rank(candidate) < rank(chosen)) chosen = candidate;
      }
      if (chosen == nullptr) break;
      chosen->evicted_ = true;  // chosen now, or ending already
      victim = chosen->weak_from_this().lock();
    }
  }
  if (!victim) return false;
  asio::post(victim->executor(), [victim] { victim->evict(); });
  return true;
}

// Answers 503 without a connection object: one write on the fresh socket, whose send buffer is
// empty, and what the client already sent is read so that the close does not reset the reply.
void ServerCore::refuse_connection(tcp::socket socket) {
  static const std::string reply = [] {
    Response response = text_response(503, "The server has too many connections open.");
    response.keep_alive(false);
    response.prepare_payload();
    std::ostringstream out;
    out << response;
    return out.str();
  }();
  beast::error_code ec;
  socket.non_blocking(true, ec);
  socket.write_some(asio::buffer(reply), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  char scratch[4096];
  for (int i = 0; i < 16 && !ec; ++i) socket.read_some(asio::buffer(scratch), ec);
  socket.close(ec);
}

void ServerCore::begin_stop() {
  if (stopping.exchange(true)) return;
  beast::error_code ignored;
  acceptor.close(ignored);
  backoff_timer.cancel();
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex);
    for (Connection* c : connections)
      if (auto connection = c->weak_from_this().lock()) open.push_back(std::move(connection));
  }
  if (open.empty()) return finish();
  for (auto& connection : open)
    asio::post(connection->executor(), [connection] { connection->stop(); });
  // What is still open when the grace period ends is abandoned: the context stops.
  grace_timer.expires_after(limits.shutdown_grace);
  grace_timer.async_wait([this](const beast::error_code& error) {
    if (!error) finish();
  });
}

void ServerCore::finish() {
  work.reset();
  context.stop();
}

void ServerCore::connection_ended() {
  if (!stopping || tearing_down) return;
  bool last = false;
  {
    std::lock_guard lock(mutex);
    last = connections.empty();
  }
  if (last) asio::post(strand, [this] { finish(); });
}

HttpServer::HttpServer(std::unique_ptr<ServerCore> core) : core_(std::move(core)) {}

HttpServer::~HttpServer() {
  core_->tearing_down = true;
  core_->context.stop();
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(const std::string& host, std::uint16_t port,
                                                                         Router router, const ServerLimits& limits) {
  auto core = std::make_unique<ServerCore>(std::move(router), limits);
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return std::unexpected(std::string("could not resolve to any address"));
  const tcp::endpoint endpoint(address, port);
  auto& acceptor = core->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec) return std::unexpected(ec.message());
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) return std::unexpected(ec.message());
  if (acceptor.bind(endpoint, ec); ec) return std::unexpected(ec.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return std::unexpected(ec.message());
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(core)));
}

std::uint16_t HttpServer::port() const {
  beast::error_code ec;
  return core_->acceptor.local_endpoint(ec).port();
}

asio::io_context& HttpServer::context() { return core_->context; }

std::size_t HttpServer::connection_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->connections.size();
}

void HttpServer::run() {
  ServerCore& core = *core_;
  core.work.emplace(core.context.get_executor());
  asio::post(core.strand, [&core] {
    if (!core.stopping) core.accept_next();
  });
  std::vector<NamedThread> threads;
  for (std::size_t i = 1; i < core.limits.io_threads; ++i) {
    auto thread = NamedThread::spawn("quavora-http-io", [&core] { run_context(core.context); });
    if (thread) threads.push_back(std::move(*thread));
  }
  run_context(core.context);
  for (auto& thread : threads) thread.join();
}

void HttpServer::stop() {
  asio::post(core_->strand, [core = core_.get()] { core->begin_stop(); });
}

}  // namespace quavora::engine::http
