#include "server/responses.hpp"

namespace quavora::engine {

namespace {

http::Response reply(unsigned status, std::string_view content_type, std::string body) {
  http::Response response{static_cast<http::bhttp::status>(status), 11};
  if (!content_type.empty()) response.set(http::bhttp::field::content_type, content_type);
  response.body() = std::move(body);
  return response;
}

}  // namespace

http::Response json_reply(unsigned status, const json_out::Json& body) {
  return reply(status, "application/json", json_out::dump(body));
}

http::Response json_text_reply(unsigned status, std::string body) {
  return reply(status, "application/json", std::move(body));
}

http::Response engine_error_reply(unsigned status, std::string_view message) {
  return json_reply(status, json_out::Json{{"detail", message}});
}

http::Response plain_text_reply(unsigned status, std::string_view text) { return http::text_response(status, text); }

http::Response empty_reply(unsigned status) { return reply(status, "", ""); }

}  // namespace quavora::engine
