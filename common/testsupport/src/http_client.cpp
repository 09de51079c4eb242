#include "quavora/testsupport/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <limits>
#include <stdexcept>

namespace quavora::testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

tcp::socket connect(asio::io_context& context, std::uint16_t port) {
  tcp::socket socket(context);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  return socket;
}

}  // namespace

std::optional<std::string> HttpResult::header(std::string_view name) const {
  const std::string key = lower(name);
  for (const auto& [k, v] : headers)
    if (k == key) return v;
  return std::nullopt;
}

HttpResult http_request(std::uint16_t port, const HttpRequest& request) {
  asio::io_context context;
  auto socket = connect(context, port);
  http::request<http::string_body> req;
  req.method_string(request.method);
  req.target(request.target);
  req.version(11);
  bool has_host = false;
  for (const auto& [name, value] : request.headers) {
    req.insert(name, value);
    has_host = has_host || lower(name) == "host";
  }
  if (request.host_header && !has_host) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.body() = request.body;
  if (!request.body.empty() || request.method == "POST") req.prepare_payload();
  req.keep_alive(false);
  beast::error_code write_error;
  http::write(socket, req, write_error);  // a server may answer and close before taking the whole body

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.skip(request.method == "HEAD");
  http::read(socket, buffer, parser);
  const auto& res = parser.get();
  HttpResult result;
  result.status = res.result_int();
  for (const auto& field : res) result.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
  result.body = res.body();
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  return result;
}

std::string raw_exchange(std::uint16_t port, std::string_view bytes) {
  asio::io_context context;
  auto socket = connect(context, port);
  asio::write(socket, asio::buffer(bytes.data(), bytes.size()));
  std::string out;
  char buf[8192];
  beast::error_code ec;
  for (;;) {
    const std::size_t n = socket.read_some(asio::buffer(buf), ec);
    out.append(buf, n);
    if (ec) break;
  }
  return out;
}

}  // namespace quavora::testsupport
