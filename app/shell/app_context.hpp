#pragma once
// The generated application context as the shell uses it: the product identity, the main
// window's definition, the deep-link scheme, the updater's settings, the permissions of the
// shell operations, the content-security policy and the embedded page table. The production
// context is generated from the interface build (context/generated_context.hpp); the fixture
// page set (fixture_context.hpp) serves the shell's own tests.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quavora::app::shell {

struct ProductIdentity {
  std::string name = "Quavora Live";
  std::string version;
  std::string identifier;
};

struct WindowDefinition {
  std::string label = "main";
  std::string title = "Quavora Live";
  std::string page = "index.html";
  int width = 1180;
  int height = 750;
  int min_width = 900;
  int min_height = 550;
  std::uint32_t background_rgba = 0x0d0e12ff;
  // The pages' accent: the toolkit's own selections and highlights (menus, lists) take it.
  std::uint32_t accent_rgba = 0x1eeba7ff;
  // The window icon: `icon_side` x `icon_side` RGBA pixels; none when empty.
  std::span<const std::uint8_t> icon_rgba;
  int icon_side = 0;
};

struct UpdaterSettings {
  std::string endpoint;
  std::string public_key;
  bool require_signed_version = true;
};

// The shell operations ("dialog.open") the pages may call, and the windows whose pages may;
// nothing is granted by default.
struct Permissions {
  std::vector<std::string> windows;
  std::vector<std::string> operations;

  bool allows(std::string_view label, std::string_view operation) const;
};

// The hosts of the product's services in this deployment, reached over https: the REST API, the
// content delivery network, the object storage's bucket domain and the identity service.
struct ServiceHosts {
  std::string api_host;
  std::string cdn_host;
  std::string object_storage_domain;
  std::vector<std::string> identity_hosts;
};

// One file of the page table, decoded.
struct PageFile {
  std::string content_type;
  std::string bytes;
};

struct AppContext {
  ProductIdentity product;
  WindowDefinition window;
  std::string deep_link_scheme = "quavora-live";
  UpdaterSettings updater;
  Permissions permissions;
  ServiceHosts services;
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
  std::vector<std::pair<std::string, std::string>> headers;  // further headers, name and value
};

inline constexpr std::string_view kStyleNoncePlaceholder = "__QUAVORA_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__QUAVORA_SCRIPT_NONCE__";

// Serves `path` ("/" is the window's page). An HTML file carries `nonce` in place of the two
// placeholders; every response, a missing file's 404 too, carries the policy for `nonce`.
PageResponse page_response(const AppContext& context, std::string_view path, std::string_view nonce);

// A fresh nonce for one response: 16 random bytes as 32 hex digits.
std::string new_nonce();

}  // namespace quavora::app::shell
