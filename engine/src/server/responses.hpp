#pragma once
#include <string>
#include <string_view>

#include "quavora/common/json_out.hpp"
#include "server/http_server.hpp"

namespace quavora::engine {

http::Response json_reply(unsigned status, const json_out::Json& body);
// A body already written as JSON text.
http::Response json_text_reply(unsigned status, std::string body);

// {"detail": message} with the status.
http::Response engine_error_reply(unsigned status, std::string_view message);

// text/plain; charset=utf-8
http::Response plain_text_reply(unsigned status, std::string_view text);

http::Response empty_reply(unsigned status);

}  // namespace quavora::engine
