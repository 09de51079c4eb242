#pragma once
// The engine's routes behind their layers: local-origin check (without a token),
// bearer authentication, the permissive cross-origin layer, then the route table. Each layer
// decides from the request's head; the route's plan then says which body to read.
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

// A route: from the request's head, the plan that answers it (the state is the router's).
using RouteHandler = std::function<http::Plan(const std::shared_ptr<ServerState>&, const http::Header&)>;

// A route that reads no body; `attempt`, when given, answers on the I/O thread when it can
// without waiting (see http::Plan::attempt).
RouteHandler plain_route(http::Response (*handler)(ServerState&, http::Exchange&),
                         std::optional<http::Response> (*attempt)(ServerState&, http::Exchange&) = nullptr);

// Reads the body as a JSON record, answering the plain-text rejections itself.
template <class Record>
RouteHandler json_route(http::Response (*handler)(ServerState&, const Record&));

// As json_route, except that a request without a Content-Type header reaches the handler
// without a record (and its body is not read).
template <class Record>
RouteHandler optional_json_route(http::Response (*handler)(ServerState&, const std::optional<Record>&));

// Reads the raw body up to the limit.
RouteHandler raw_route(std::uint64_t limit,
                       http::Response (*handler)(ServerState&, const http::Header&, std::string body));

http::Router make_engine_router(std::shared_ptr<ServerState> state);

// The request's body rejection text for a record that does not decode.
http::Response body_rejection(const BodyError& error);

// The 413 or 400 reply for a body that could not be read.
http::Response body_read_failure(const http::BodyReadError& error);

// Constant-time equality for secrets (the length is not hidden).
bool secret_equals(std::string_view a, std::string_view b);

}  // namespace quavora::engine

namespace quavora::engine {

bool is_json_content_type(const http::Header& header);

// The plan of a JSON route: 415 at once without a JSON content type, else the body up to the
// limit, decoded into the record for `handler`.
template <class Record, class Handler>
http::Plan json_plan(const std::shared_ptr<ServerState>& state, const http::Header& header, Handler handler) {
  if (!is_json_content_type(header))
    return http::answer(plain_text_reply(415, "Expected request with `Content-Type: application/json`"));
  return http::Plan{kBodyLimit, [state, handler](http::Exchange& exchange) -> http::Response {
                      auto& body = exchange.body();
                      if (!body) return body_read_failure(body.error());
                      auto record = decode_body<Record>(*body);
                      if (!record) return body_rejection(record.error());
                      return handler(*state, std::move(*record));
                    }};
}

template <class Record>
RouteHandler json_route(http::Response (*handler)(ServerState&, const Record&)) {
  return [handler](const std::shared_ptr<ServerState>& state, const http::Header& header) {
    return json_plan<Record>(state, header, handler);
  };
}

template <class Record>
RouteHandler optional_json_route(http::Response (*handler)(ServerState&, const std::optional<Record>&)) {
  return [handler](const std::shared_ptr<ServerState>& state, const http::Header& header) -> http::Plan {
    if (header.find(http::bhttp::field::content_type) == header.end()) {
      return http::Plan{std::nullopt,
                        [state, handler](http::Exchange&) { return handler(*state, std::nullopt); }};
    }
    return json_plan<Record>(state, header, [handler](ServerState& s, Record record) {
      return handler(s, std::optional<Record>(std::move(record)));
    });
  };
}

}  // namespace quavora::engine
