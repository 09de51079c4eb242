#include "shell/app_context.hpp"

#include <algorithm>
#include <array>

#include "core/uuid.hpp"

namespace quavora::app::shell {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

bool Permissions::allows(std::string_view label, std::string_view operation) const {
  return std::ranges::find(windows, label) != windows.end() && std::ranges::find(operations, operation) != operations.end();
}

PageResponse page_response(const AppContext& context, std::string_view path, std::string_view nonce) {
  PageResponse response;
  const std::string wanted = path == "/" ? "/" + context.window.page : std::string(path);
  response.policy = context.policy ? context.policy(wanted, nonce) : std::string();
  auto file = context.find_page ? context.find_page(wanted) : std::nullopt;
  if (!file) {
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "Not found";
    return response;
  }
  response.content_type = std::move(file->content_type);
  response.body = std::move(file->bytes);
  if (response.content_type.starts_with("text/html")) {
    replace_all(response.body, kStyleNoncePlaceholder, nonce);
    replace_all(response.body, kScriptNoncePlaceholder, nonce);
  }
  return response;
}

std::string new_nonce() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const auto byte : bytes) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

}  // namespace quavora::app::shell
