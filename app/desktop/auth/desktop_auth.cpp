#include "desktop/auth/desktop_auth.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <expected>
#include <list>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"
#include "core/app_log.hpp"
#include "core/desktop_auth_state.hpp"
#include "core/managed_states.hpp"
#include "core/runtime.hpp"
#include "core/url.hpp"
#include "core/uuid.hpp"
#include "desktop/auth/deployment.hpp"
#include "desktop/auth/form_text.hpp"
#include "quavora/common/form_urlencoded.hpp"
#include "quavora/common/os_error.hpp"
#include "quavora/common/strict_json.hpp"
#include "quavora/common/utf8.hpp"
#include "quavora/platform/http.hpp"

namespace quavora::app {
namespace {

namespace sj = strict_json;
using Clock = std::chrono::steady_clock;

// Names this client's kind to the broker.
constexpr std::string_view kSourceWord = "linux";
constexpr std::string_view kCallbackPath = "/auth/callback";
constexpr std::string_view kExchangePath = "/api/live/desktop-auth/exchange";

constexpr std::string_view kCancelled = "Sign-in cancelled.";
constexpr std::string_view kInvalidExchange = "Desktop token exchange returned an invalid response.";

struct ExchangeResponse {
  std::optional<bool> ok;
  std::optional<std::string> custom_token;
  std::optional<std::string> error;
};

constexpr auto kExchangeResponse =
    sj::shape<ExchangeResponse>("ExchangeResponse", sj::optional<&ExchangeResponse::ok, sj::Boolean>("ok"),
                                sj::optional<&ExchangeResponse::custom_token, sj::String>("customToken"),
                                sj::optional<&ExchangeResponse::error, sj::String>("error"));

DesktopAuthResult failed(std::string_view text) { return {.ok = false, .custom_token = std::nullopt, .error = std::string(text)}; }

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct Listener {
  Socket socket;
  std::uint16_t port = 0;
};

// A non-blocking listener on 127.0.0.1 with a port the system picks.
std::expected<Listener, std::string> listen_on_loopback() {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), SOMAXCONN) != 0 || flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  return Listener{std::move(socket), ntohs(address.sin_port)};
}

// What one attempt made afresh.
struct Attempt {
  std::string state;
  std::string verifier;
  std::string redirect_uri;
};

std::string hex_uuid() {
  std::string id = new_uuid_v4();
  std::erase(id, '-');
  return id;
}

bool same_secret(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Code and verifier go to the broker, so it must be https; plain http only on this machine.
bool usable_broker(const Url& broker) {
  if (!broker.host) return false;
  return broker.scheme == "https" || (broker.scheme == "http" && is_loopback_host(*broker.host));
}

std::string browser_address(Url broker, const DesktopAuthStartRequest& request, const Attempt& attempt) {
  std::string query = broker.query.value_or("");
  append_form_urlencoded(query, "provider", request.provider);
  append_form_urlencoded(query, "reuse_brenmoor_session", request.reuse_brenmoor_session.value_or(false) ? "1" : "0");
  append_form_urlencoded(query, "redirect_uri", attempt.redirect_uri);
  append_form_urlencoded(query, "state", attempt.state);
  append_form_urlencoded(query, "code_challenge", code_challenge(attempt.verifier));
  append_form_urlencoded(query, "source", kSourceWord);
  if (request.locale && !request.locale->empty()) append_form_urlencoded(query, "locale", *request.locale);
  broker.query = std::move(query);
  return broker.serialize();
}

// One response in one piece; write failures are ignored.
void reply(int fd, int status, std::string_view reason, std::string_view content_type, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  out.append(reason).append("\r\nContent-Type: ").append(content_type);
  out.append("\r\nContent-Length: ").append(std::to_string(body.size())).append("\r\nConnection: close\r\n\r\n");
  out.append(body);
  std::size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void reply_page(int fd, int status, std::string_view reason, std::string_view page) {
  reply(fd, status, reason, "text/html; charset=utf-8", page);
}

// A connection to the listener whose request is being read.
struct Connection {
  Socket socket;
  std::string received;
  Clock::time_point deadline;  // the request is judged by what came until then
  bool ready = false;          // to be judged now: see read_some
};

// Reads what is there; true once the request can be judged: its head is in, it has reached its
// size limit, or the peer ended or failed.
bool read_some(Connection& connection, const DesktopAuthLimits& limits) {
  constexpr std::size_t kReadSize = 2'048;
  while (connection.received.size() < limits.max_request_bytes &&
         connection.received.find("\r\n\r\n") == std::string::npos) {
    char chunk[kReadSize];
    const ssize_t n = ::recv(connection.socket.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) return true;
    connection.received.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// The connection closed to make room at the cap: the oldest that has begun a request and not
// finished it, else the oldest that has sent nothing. What arrived since the last poll is read
// first, so a browser that connected and then sent its request at once is not taken for a silent
// connection, and a crowd that trickles heads and keeps coming back cannot push it out.
std::list<Connection>::iterator room_to_make(std::list<Connection>& connections, const DesktopAuthLimits& limits) {
  for (Connection& connection : connections) {
    if (!connection.ready && connection.received.empty()) connection.ready = read_some(connection, limits);
  }
  const auto begun = std::ranges::find_if(connections, [](const Connection& c) {
    return !c.ready && !c.received.empty();
  });
  if (begun != connections.end()) return begun;
  const auto silent = std::ranges::find_if(connections, [](const Connection& c) { return !c.ready; });
  return silent != connections.end() ? silent : connections.begin();
}

// Takes waiting connections, making room at the cap (room_to_make): a crowd of connections that
// never finish their requests cannot keep the browser out.
std::expected<void, std::string> accept_pending(int listener, std::list<Connection>& connections,
                                                const DesktopAuthLimits& limits) {
  // As many as there is room for, at least one: a flood of new connections neither keeps the
  // requests from being read nor pushes out a new one before it had its turn to be read.
  const std::size_t open = std::min(limits.max_connections, connections.size());
  const std::size_t room = std::max<std::size_t>(limits.max_connections - open, 1);
  for (std::size_t taken = 0; taken < room; ++taken) {
    Socket socket(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return {};
      return std::unexpected(os_error_text(error));
    }
    const timeval send_timeout{.tv_sec = static_cast<time_t>(limits.connection_io.count() / 1000),
                               .tv_usec = static_cast<suseconds_t>(limits.connection_io.count() % 1000 * 1000)};
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    if (connections.size() >= limits.max_connections) connections.erase(room_to_make(connections, limits));
    connections.push_back({std::move(socket), {}, Clock::now() + limits.connection_io});
  }
  return {};
}

DesktopAuthResult exchange(int fd, const Url& broker, const std::string& code, const Attempt& attempt,
                           const DesktopAuthLimits& limits) {
  Url address = broker;
  address.path = kExchangePath;
  address.query.reset();
  address.fragment.reset();
  nlohmann::ordered_json body;
  body["code"] = code;
  body["codeVerifier"] = attempt.verifier;
  const http::Client client(single_call_settings(limits.exchange_timeout, *broker.host));
  const auto answer = client.send({.method = "POST",
                                   .url = address.serialize(),
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = body.dump()},
                                  limits.max_exchange_reply_bytes);
  if (!answer) {
    reply_page(fd, 502, "Bad Gateway", sign_in_failure_page());
    // A reply that broke off or outgrew its limit could not be read.
    const bool unreadable = answer.error().starts_with("request or response body error: ");
    return failed(unreadable ? kInvalidExchange : answer.error());
  }
  const auto response = sj::read(answer->body, kExchangeResponse);
  if (!response) {
    reply_page(fd, 502, "Bad Gateway", sign_in_failure_page());
    return failed(kInvalidExchange);
  }
  if (http::is_success(answer->status) && response->ok == true && response->custom_token) {
    reply_page(fd, 200, "OK", sign_in_success_page());
    return {.ok = true, .custom_token = response->custom_token, .error = std::nullopt};
  }
  reply_page(fd, 502, "Bad Gateway", sign_in_failure_page());
  return failed(response->error.value_or("Desktop token exchange failed."));
}

// The outcome of the run, or none when the request was no usable callback and the wait goes on.
std::optional<DesktopAuthResult> handle_request(int fd, std::string_view received, const Url& broker,
                                                const Attempt& attempt, const DesktopAuthLimits& limits) {
  const std::string text = utf8_lossy(received);
  const auto words = split_white_space(std::string_view(text).substr(0, text.find('\n')));
  if (words.empty()) return std::nullopt;
  if (words[0] != "GET") {
    reply(fd, 400, "Bad Request", "text/plain", "Invalid callback method");
    return std::nullopt;
  }
  if (words.size() < 2) return std::nullopt;
  const auto url = parse_url("http://127.0.0.1" + std::string(words[1]));
  if (!url) return std::nullopt;
  if (url->path != kCallbackPath) {
    reply(fd, 404, "Not Found", "text/plain; charset=utf-8", "Not found");
    return std::nullopt;
  }

  const auto pairs = parse_form(url->query.value_or(""));
  const auto value = [&pairs](std::string_view key) -> const std::string* {
    const auto pair = std::ranges::find(pairs, key, &std::pair<std::string, std::string>::first);
    return pair == pairs.end() ? nullptr : &pair->second;
  };
  const std::string* state = value("state");
  if (state == nullptr || !same_secret(*state, attempt.state)) {
    reply_page(fd, 400, "Bad Request", sign_in_failure_page());
    return std::nullopt;
  }
  if (const std::string* code = value("code")) return exchange(fd, broker, *code, attempt, limits);

  const std::string* error = value("error");
  const std::string* text_given = value("error_description");
  if (text_given == nullptr) text_given = value("message");
  if (text_given == nullptr) text_given = error;
  reply_page(fd, 400, "Bad Request", sign_in_failure_page());
  if (error != nullptr && *error == "access_denied") return failed(kCancelled);
  return failed(text_given != nullptr ? std::string_view(*text_given)
                                      : "Desktop sign-in did not return an authorization code.");
}

}  // namespace

nlohmann::ordered_json desktop_auth_result_json(const DesktopAuthResult& result) {
  nlohmann::ordered_json out;
  out["ok"] = result.ok;
  out["customToken"] = result.custom_token ? nlohmann::ordered_json(*result.custom_token) : nullptr;
  out["error"] = result.error ? nlohmann::ordered_json(*result.error) : nullptr;
  return out;
}

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  std::string encoded(4 * ((length + 2) / 3), '\0');
  encoded.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length))));
  std::ranges::replace(encoded, '+', '-');
  std::ranges::replace(encoded, '/', '_');
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return encoded;
}

DesktopAuthResult run_desktop_sign_in(const DesktopAuthStartRequest& request, SystemOpener& opener,
                                      const std::atomic<bool>& cancel, const DesktopAuthLimits& limits,
                                      const SignInLinkSink& on_link) {
  if (request.provider != "apple" && request.provider != "google" && request.provider != "x") {
    return failed("Desktop auth provider is invalid.");
  }
  const auto broker = parse_url(request.auth_broker_url);
  if (!broker || !usable_broker(*broker)) return failed("Desktop auth broker URL is invalid.");

  const auto listener = listen_on_loopback();
  if (!listener) return failed(listener.error());
  const Attempt attempt{.state = new_uuid_v4(),
                        .verifier = hex_uuid() + hex_uuid(),
                        .redirect_uri = "http://127.0.0.1:" + std::to_string(listener->port) + std::string(kCallbackPath)};
  // A browser that does not open leaves the user the address to open by hand: the wait goes on.
  const std::string address = browser_address(*broker, request, attempt);
  const auto opened = opener.open(address);
  const auto cancelled = [&cancel] { return cancel.load(std::memory_order_acquire); };
  if (cancelled()) return failed(kCancelled);
  if (on_link) on_link({.address = address, .browser_opened = opened.has_value(), .failure = opened ? "" : opened.error()});

  const auto opened_at = Clock::now();
  // Connections are read side by side, each within its own deadline, so a crowd of slow ones
  // holds up nobody: a request is judged once its head is in, or its deadline has passed.
  std::list<Connection> connections;
  std::vector<pollfd> polls;
  for (;;) {
    const auto now = Clock::now();
    if (now - opened_at >= limits.browser_wait) {
      return failed("Sign-in timed out before the browser returned to the app.");
    }
    auto wake = now + limits.accept_poll;
    polls.assign(1, pollfd{.fd = listener->socket.get(), .events = POLLIN, .revents = 0});
    for (const Connection& connection : connections) {
      polls.push_back({.fd = connection.socket.get(), .events = POLLIN, .revents = 0});
      wake = std::min(wake, connection.deadline);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    if (::poll(polls.data(), polls.size(), static_cast<int>(std::max<long long>(wait, 0))) < 0 && errno != EINTR) {
      return failed(os_error_text(errno));
    }
    // Reads what arrived and judges every request that is complete or out of time.
    std::size_t index = 1;
    const auto judged_at = Clock::now();
    for (auto it = connections.begin(); it != connections.end(); ++index) {
      if (!it->ready && polls[index].revents != 0) it->ready = read_some(*it, limits);
      if (!it->ready && judged_at < it->deadline) {
        ++it;
        continue;
      }
      if (auto outcome = handle_request(it->socket.get(), it->received, *broker, attempt, limits)) return *outcome;
      it = connections.erase(it);
    }
    if (polls[0].revents != 0) {
      if (auto accepted = accept_pending(listener->socket.get(), connections, limits); !accepted) {
        return failed(accepted.error());
      }
    }
    if (cancelled()) return failed(kCancelled);
  }
}

void start_desktop_auth(Invocation call, const DesktopAuthLimits& limits) {
  AppHandle& app = call.app;
  const std::shared_ptr<DesktopAuthState> state = app.states().auth;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(state->mutex);
    if (state->pending_cancel) {
      call.responder.resolve(Json(desktop_auth_result_json(failed("Another sign-in is already in progress."))));
      return;
    }
    state->pending_cancel = cancel;
  }
  // Empties the slot unless a newer sign-in has taken it since.
  const auto release = [state, cancel] {
    std::lock_guard lock(state->mutex);
    if (state->pending_cancel == cancel) state->pending_cancel.reset();
  };
  auto run = [&app, request = call.args.get<DesktopAuthStartRequest>("payload"), cancel, limits, release,
              responder = std::move(call.responder)]() mutable {
    Outcome outcome = std::unexpected(std::string("The sign-in task failed."));
    try {
      const auto tell_page = [&app](const SignInLink& link) {
        if (!link.browser_opened) log_backend_event(app, "warning", "The browser did not open for sign-in: " + link.failure);
        (void)app.emit_to("main", "native-backend-event",
                          Json{{"event", "desktopSignInLink"},
                               {"payload", {{"url", link.address}, {"browserOpened", link.browser_opened}}}});
      };
      outcome = Answer(
          Json(desktop_auth_result_json(run_desktop_sign_in(request, app.opener(), *cancel, limits, tell_page))));
    } catch (const std::exception& error) {
      outcome = std::unexpected(std::string(error.what()));
    } catch (...) {
    }
    release();
    responder.answer(std::move(outcome));
  };
  if (!app.runtime().spawn_blocking(std::move(run))) release();
}

}  // namespace quavora::app
