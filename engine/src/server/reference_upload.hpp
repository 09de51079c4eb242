#pragma once
// The reference upload as the server's routes take it: headers in, details kept in the state.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quavora/common/json_out.hpp"
#include "reference/condition_reference.hpp"
#include "server/http_server.hpp"
#include "server/server_state.hpp"

namespace quavora::engine {

// The upload behind both reference routes, read from the x-reference-id and x-filename headers;
// the details of a conditioned reference are stored in the state before the reply is returned.
std::expected<json_out::Json, ReferenceError> condition_reference(ServerState& state, const http::Header& headers,
                                                                  std::string_view body, std::string scope);

// The header's first value when it is text (visible ASCII or tabs only); none otherwise.
std::optional<std::string_view> text_header(const http::Header& headers, std::string_view name);

}  // namespace quavora::engine
