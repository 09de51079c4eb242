#include "server/reference_upload.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace quavora::engine {

std::optional<std::string_view> text_header(const http::Header& headers, std::string_view name) {
  const auto field = headers.find(name);
  if (field == headers.end()) return std::nullopt;
  const std::string_view value = field->value();
  const bool text =
      std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  if (!text) return std::nullopt;
  return value;
}

std::expected<json_out::Json, ReferenceError> condition_reference(ServerState& state, const http::Header& headers,
                                                                  std::string_view body, std::string scope) {
  auto done = condition_upload(state.model_slot, {text_header(headers, "x-reference-id"),
                                                  text_header(headers, "x-filename"), body, std::move(scope)});
  if (!done) return std::unexpected(std::move(done.error()));
  {
    std::lock_guard lock(state.reference.mutex);
    state.reference.details = std::move(done->details);
  }
  return std::move(done->reply);
}

}  // namespace quavora::engine
