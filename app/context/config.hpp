#pragma once
// Build time: the application's configuration (ui/deploy/context.json) with one deployment
// description (ui/deploy/<name>.json) and the page build's version, checked and resolved into
// what the generated context holds.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quavora::app::context {

struct OwnedDirective {
  std::string name;
  std::string sources;  // separated by single spaces

  bool operator==(const OwnedDirective&) const = default;
};

struct ContextConfig {
  struct Product {
    std::string name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string authors;
    std::string description;
    std::vector<std::string> bundle_icons;
    std::string window_icon;  // a PNG, relative to the interface's folder
  } product;
  struct Window {
    std::string label;
    std::string page;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::uint32_t background_rgba = 0;
    std::uint32_t accent_rgba = 0;
  } window;
  // The deployment's hosts of the product's services, for the backend.
  struct Services {
    std::string api_host;
    std::string cdn_host;
    std::string object_storage_domain;
    std::string identity_sign_in_host;
    std::string identity_token_host;
  } services;
  std::string development_url;
  std::vector<OwnedDirective> production_policy;
  std::vector<OwnedDirective> development_policy;
  std::vector<OwnedDirective> meta_policy;
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> updater_endpoints;
  std::string updater_public_key;
  bool require_signed_version = true;
  std::vector<std::string> permitted_windows;
  std::vector<std::string> permitted_operations;  // "facility.operation", in byte order
};

// Resolves the configuration for one deployment. Every value a policy or endpoint template
// names must be a bare lower-case host name; the error says which one is not.
std::expected<ContextConfig, std::string> resolve_context_config(const nlohmann::json& context,
                                                                 const nlohmann::json& deployment,
                                                                 const std::string& version);

// Reads context.json, the deployment description and the version of the page build's
// package.json, then resolves them.
std::expected<ContextConfig, std::string> load_context_config(const std::filesystem::path& context,
                                                              const std::filesystem::path& deployment,
                                                              const std::filesystem::path& package);

// Whether `text` is a bare lower-case DNS name of at least two labels.
bool is_host_name(std::string_view text);

}  // namespace quavora::app::context
