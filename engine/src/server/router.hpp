#pragma once
// The engine's routes behind their layers: local-origin check (without a token),
// bearer authentication, the permissive cross-origin layer, then the route table.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "server/http_server.hpp"
#include "server/requests.hpp"
#include "server/responses.hpp"
#include "server/server_state.hpp"

namespace quavora::engine {

inline constexpr std::uint64_t kBodyLimit = 2 * 1024 * 1024;
inline constexpr std::uint64_t kReferenceBodyLimit = 64 * 1024 * 1024;

using RouteHandler = std::function<http::Response(ServerState&, http::Exchange&)>;

// Reads the body as a JSON record, answering the plain-text rejections itself.
template <class Record>
RouteHandler json_route(http::Response (*handler)(ServerState&, const Record&));

// As json_route, except that a request without a Content-Type header reaches the handler
// without a record.
template <class Record>
RouteHandler optional_json_route(http::Response (*handler)(ServerState&, const std::optional<Record>&));

// Reads the raw body up to the limit.
RouteHandler raw_route(std::uint64_t limit,
                       http::Response (*handler)(ServerState&, const http::Header&, std::string body));

http::Handler make_engine_router(std::shared_ptr<ServerState> state);

// The request's body rejection text for a record that does not decode.
http::Response body_rejection(const BodyError& error);

// Constant-time equality for secrets (the length is not hidden).
bool secret_equals(std::string_view a, std::string_view b);

}  // namespace quavora::engine

namespace quavora::engine {

bool is_json_content_type(const http::Header& header);

// The body as a record, or the plain-text rejection to answer.
template <class Record>
std::expected<Record, http::Response> read_record(http::Exchange& exchange) {
  if (!is_json_content_type(exchange.header()))
    return std::unexpected(plain_text_reply(415, "Expected request with `Content-Type: application/json`"));
  auto body = exchange.read_body(kBodyLimit);
  if (!body) {
    return std::unexpected(plain_text_reply(body.error().too_large ? 413 : 400,
                                            "Failed to buffer the request body: " + body.error().text));
  }
  auto record = decode_body<Record>(*body);
  if (!record) return std::unexpected(body_rejection(record.error()));
  return std::move(*record);
}

template <class Record>
RouteHandler json_route(http::Response (*handler)(ServerState&, const Record&)) {
  return [handler](ServerState& state, http::Exchange& exchange) -> http::Response {
    auto record = read_record<Record>(exchange);
    if (!record) return std::move(record.error());
    return handler(state, *record);
  };
}

template <class Record>
RouteHandler optional_json_route(http::Response (*handler)(ServerState&, const std::optional<Record>&)) {
  return [handler](ServerState& state, http::Exchange& exchange) -> http::Response {
    if (exchange.header().find(http::bhttp::field::content_type) == exchange.header().end())
      return handler(state, std::nullopt);
    auto record = read_record<Record>(exchange);
    if (!record) return std::move(record.error());
    return handler(state, std::optional<Record>(std::move(*record)));
  };
}

}  // namespace quavora::engine
