#pragma once
// The generated application context as the shell uses it: the main window's definition, the
// deep-link scheme, the updater's settings, the content-security policy and the embedded page
// table. The production context is generated from the interface build; the fixture page set
// (fixture_context.hpp) stands in for it until then, and tests build their own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quavora::app::shell {

struct WindowDefinition {
  std::string label = "main";
  std::string title = "Quavora Live";
  std::string page = "index.html";
  int width = 1180;
  int height = 750;
  int min_width = 900;
  int min_height = 550;
  std::uint32_t background_rgba = 0x0d0e12ff;
};

struct UpdaterSettings {
  std::string endpoint;
  std::string public_key;
};

// One file of the page table, decoded.
struct PageFile {
  std::string content_type;
  std::string bytes;
};

struct AppContext {
  WindowDefinition window;
  std::string deep_link_scheme = "quavora-live";
  UpdaterSettings updater;
  // The file at an absolute path ("/index.html"), compared byte for byte; none when absent.
  std::function<std::optional<PageFile>(std::string_view path)> find_page;
  // The policy header sent with the response for `path`, naming `nonce` for inline elements.
  std::function<std::string(std::string_view path, std::string_view nonce)> policy;
};

// What the page scheme answers for one request.
struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string policy;  // the Content-Security-Policy header
};

inline constexpr std::string_view kStyleNoncePlaceholder = "__QUAVORA_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__QUAVORA_SCRIPT_NONCE__";

// Serves `path` ("/" is the window's page). An HTML file carries `nonce` in place of the two
// placeholders; every response, a missing file's 404 too, carries the policy for `nonce`.
PageResponse page_response(const AppContext& context, std::string_view path, std::string_view nonce);

// A fresh nonce for one response: 16 random bytes as 32 hex digits.
std::string new_nonce();

}  // namespace quavora::app::shell
