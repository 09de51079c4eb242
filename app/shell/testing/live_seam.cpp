#include "shell/testing/live_seam.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <functional>

#include <nlohmann/json.hpp>

#include "shell/shell_impl.hpp"

namespace quavora::app::shell::testing {

// The seam's way into the shell's GTK and WebKit side.
struct LiveSeam {
  static Shell::Impl& impl(Shell& shell) { return *shell.impl_; }
};

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

// A script that never settles is answered with an error after this; a step that waits longer
// polls instead.
constexpr auto kScriptLimit = std::chrono::seconds(60);
constexpr auto kRequestLimit = std::chrono::seconds(30);
constexpr std::size_t kBodyLimit = 1 << 20;

using Done = std::function<void(Json)>;

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    const std::string text = error != nullptr ? error->message : "the script failed";
    g_clear_error(&error);
    (*done)(Json{{"error", text}});
    return;
  }
  char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  Json parsed = text != nullptr ? Json::parse(text, nullptr, false) : Json(nullptr);
  g_free(text);
  g_object_unref(value);
  (*done)(parsed.is_discarded() ? Json{{"error", "the result is no JSON value"}} : Json{{"value", std::move(parsed)}});
}

// On the main thread.
void evaluate(Shell::Impl& impl, const std::string& body, Done done) {
  WebviewWindow* window = impl.find(impl.context.window.label);
  if (window == nullptr) return done(Json{{"error", "the main window is not open"}});
  webkit_web_view_call_async_javascript_function(window->view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_script_done,
                                                 new Done(std::move(done)));
}

Json rectangle(int x, int y, int width, int height) {
  return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

// On the main thread: where the main window and its page are on the root window.
Json window_places(Shell::Impl& impl) {
  WebviewWindow* window = impl.find(impl.context.window.label);
  if (window == nullptr || !gtk_widget_get_visible(window->window)) return {{"error", "the main window is not shown"}};
  GdkWindow* surface = gtk_widget_get_window(window->window);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(surface, &frame);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(surface, &x, &y);
  GtkWidget* view = GTK_WIDGET(window->view);
  int inside_x = 0;
  int inside_y = 0;
  gtk_widget_translate_coordinates(view, window->window, 0, 0, &inside_x, &inside_y);
  GtkAllocation area{};
  gtk_widget_get_allocation(view, &area);
  return {{"value",
           {{"window", rectangle(frame.x, frame.y, frame.width, frame.height)},
            {"page", rectangle(x + inside_x, y + inside_y, area.width, area.height)}}}};
}

bool same_secret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

}  // namespace

struct ControlServer::State {
  State(Shell& shell, std::string token) : shell(shell), token(std::move(token)) {}
  Shell& shell;
  const std::string token;
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<ControlServer::State> state, tcp::socket socket)
      : state_(std::move(state)), stream_(std::move(socket)), timer_(stream_.get_executor()) {}

  void start() {
    parser_.body_limit(kBodyLimit);
    stream_.expires_after(kRequestLimit);
    http::async_read(stream_, buffer_, parser_, beast::bind_front_handler(&Session::on_read, shared_from_this()));
  }

 private:
  void on_read(beast::error_code error, std::size_t) {
    if (error) return;
    stream_.expires_never();
    const auto& request = parser_.get();
    if (!same_secret(request[http::field::authorization], "Bearer " + state_->token)) {
      return reply(http::status::forbidden, {{"error", "no valid token"}});
    }
    Shell::Impl& impl = LiveSeam::impl(state_->shell);
    const std::string target(request.target());
    if (request.method() == http::verb::post && target == "/eval") {
      timer_.expires_after(kScriptLimit);
      timer_.async_wait([self = shared_from_this()](beast::error_code waited) {
        if (!waited) self->reply(http::status::ok, {{"error", "the script did not settle"}});
      });
      return on_main([&impl, body = request.body()](Done done) { evaluate(impl, body, std::move(done)); });
    }
    if (request.method() == http::verb::get && target == "/window") {
      return on_main([&impl](Done done) { done(window_places(impl)); });
    }
    if (request.method() == http::verb::get && target == "/menu") {
      return on_main([&impl](Done done) { done({{"value", impl.shown_menu()}}); });
    }
    reply(http::status::not_found, {{"error", "no such control route"}});
  }

  // Runs `work` on the main thread; its answer comes back to this session's thread.
  void on_main(std::function<void(Done)> work) {
    auto back = [self = shared_from_this()](Json answer) {
      asio::post(self->stream_.get_executor(),
                 [self, answer = std::move(answer)] { self->reply(http::status::ok, answer); });
    };
    const auto posted = state_->shell.post_to_main(
        [work = std::move(work), back = std::move(back)]() mutable { work(std::move(back)); });
    if (!posted) reply(http::status::service_unavailable, {{"error", posted.error()}});
  }

  void reply(http::status status, const Json& answer) {
    if (replied_) return;
    replied_ = true;
    timer_.cancel();
    response_.result(status);
    response_.set(http::field::content_type, "application/json");
    response_.keep_alive(false);
    response_.body() = answer.dump();
    response_.prepare_payload();
    stream_.expires_after(kRequestLimit);
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code, std::size_t) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
  }

  std::shared_ptr<ControlServer::State> state_;
  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  http::response<http::string_body> response_;
  bool replied_ = false;
};

void accept_next(const std::shared_ptr<ControlServer::State>& state) {
  state->acceptor.async_accept([state](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (!error) std::make_shared<Session>(state, std::move(socket))->start();
    accept_next(state);
  });
}

}  // namespace

std::expected<void, std::string> route_webviews_to_test_services(Shell& shell, const std::string& proxy,
                                                                 const std::string& certificate_pem) {
  Shell::Impl& impl = LiveSeam::impl(shell);
  if (impl.web_context == nullptr) return std::unexpected(std::string("The shell is not built."));
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(certificate_pem.c_str(), -1, &error);
  if (certificate == nullptr) {
    std::string text = "The test services' certificate is unusable: " + std::string(error->message);
    g_clear_error(&error);
    return std::unexpected(text);
  }
  const ServiceHosts& hosts = impl.context.services;
  std::vector<std::string> names = hosts.identity_hosts;
  names.push_back(hosts.api_host);
  names.push_back(hosts.cdn_host);
  for (const std::string& name : names) {
    webkit_web_context_allow_tls_certificate_for_host(impl.web_context, certificate, name.c_str());
  }
  g_object_unref(certificate);

  static const char* const kThisMachine[] = {"localhost", "127.0.0.0/8", "::1", nullptr};
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), kThisMachine);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(impl.web_context),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
  return {};
}

ControlServer::ControlServer(std::shared_ptr<State> state, std::uint16_t port, NamedThread thread)
    : state_(std::move(state)), port_(port), thread_(std::move(thread)) {}

std::expected<std::unique_ptr<ControlServer>, std::string> ControlServer::start(Shell& shell, std::string token) {
  if (token.size() < 32) return std::unexpected(std::string("The control token must have at least 32 characters."));
  auto state = std::make_shared<State>(shell, std::move(token));
  beast::error_code error;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  state->acceptor.open(loopback.protocol(), error);
  if (!error) state->acceptor.bind(loopback, error);
  if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected("The control server cannot listen: " + error.message());
  const std::uint16_t port = state->acceptor.local_endpoint().port();
  accept_next(state);
  auto thread = NamedThread::spawn("quavora-test-control", [state] { state->io.run(); });
  if (!thread) return std::unexpected("The control server cannot start its thread: " + thread.error());
  return std::unique_ptr<ControlServer>(new ControlServer(std::move(state), port, std::move(*thread)));
}

ControlServer::~ControlServer() { state_->io.stop(); }

}  // namespace quavora::app::shell::testing
