// POST /product/reference and /reference: a target-voice reference upload, conditioned on a
// worker thread of the server (never an I/O thread).
#include <string>
#include <utility>

#include "server/reference_upload.hpp"
#include "server/responses.hpp"
#include "server/routes.hpp"

namespace quavora::engine {
namespace {

http::Response reference_reply(std::expected<json_out::Json, ReferenceError> result) {
  if (!result) return engine_error_reply(result.error().status, result.error().message);
  return json_reply(200, *result);
}

}  // namespace

http::Response handle_product_reference(ServerState& state, const http::Header& header, std::string body) {
  return reference_reply(condition_reference(state, header, body, "product"));
}

http::Response handle_reference(ServerState& state, const http::Header& header, std::string body) {
  const auto scope = text_header(header, "x-reference-scope");
  return reference_reply(condition_reference(state, header, body, scope ? std::string(*scope) : std::string("lab")));
}

}  // namespace quavora::engine
