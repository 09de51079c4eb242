#pragma once
// The application context generated at build time from the page build and the deployment
// (quavora-pack-pages): its data as generated, and the shell's view of it.
#include <cstdint>
#include <span>
#include <string_view>

#include "context/page_table.hpp"
#include "context/policy.hpp"
#include "shell/app_context.hpp"

namespace quavora::app::context {

struct GeneratedContext {
  struct Product {
    std::string_view name;
    std::string_view version;
    std::string_view identifier;
    std::string_view package_name;
    std::string_view authors;
    std::string_view description;
    std::span<const std::string_view> bundle_icons;
  } product;
  struct Window {
    std::string_view label;
    std::string_view page;
    std::string_view title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::uint32_t background_rgba = 0;
    std::uint32_t accent_rgba = 0;
    std::span<const std::uint8_t> icon_rgba;
    int icon_side = 0;
  } window;
  struct Services {
    std::string_view api_host;
    std::string_view cdn_host;
    std::string_view object_storage_domain;
    std::string_view identity_sign_in_host;
    std::string_view identity_token_host;
  } services;
  std::string_view development_url;  // where a development build loads the pages from
  std::span<const PolicyDirective> production_policy;
  std::span<const PolicyDirective> development_policy;
  std::span<const PolicyDirective> meta_policy;  // the page document's own, in its meta element
  std::span<const std::string_view> deep_link_schemes;
  std::span<const std::string_view> updater_endpoints;
  std::string_view updater_public_key;
  bool require_signed_version = true;
  std::span<const std::string_view> permitted_windows;
  std::span<const std::string_view> permitted_operations;
  PageTable pages;
};

// The generated data; the same for the whole run.
const GeneratedContext& generated_context();

// The context the shell runs on: the production policy with each page's recorded hashes, the
// pages decoded on every request.
shell::AppContext generate_app_context();

}  // namespace quavora::app::context
