#include "context/generated_context.hpp"

#include "quavora/common/log.hpp"

namespace quavora::app::context {
namespace {

std::vector<std::string> strings(std::span<const std::string_view> views) {
  return {views.begin(), views.end()};
}

}  // namespace

shell::AppContext generate_app_context() {
  const GeneratedContext& data = generated_context();
  shell::AppContext context;
  context.product = {.name = std::string(data.product.name),
                     .version = std::string(data.product.version),
                     .identifier = std::string(data.product.identifier)};
  const auto& w = data.window;
  context.window = {.label = std::string(w.label),
                    .title = std::string(w.title),
                    .page = std::string(w.page),
                    .width = w.width,
                    .height = w.height,
                    .min_width = w.min_width,
                    .min_height = w.min_height,
                    .background_rgba = w.background_rgba,
                    .accent_rgba = w.accent_rgba,
                    .icon_rgba = w.icon_rgba,
                    .icon_side = w.icon_side};
  if (!data.deep_link_schemes.empty()) context.deep_link_scheme = std::string(data.deep_link_schemes.front());
  context.updater = {.endpoint = data.updater_endpoints.empty() ? std::string() : std::string(data.updater_endpoints.front()),
                     .public_key = std::string(data.updater_public_key),
                     .require_signed_version = data.require_signed_version};
  const auto& services = data.services;
  context.services = {.api_host = std::string(services.api_host),
                      .cdn_host = std::string(services.cdn_host),
                      .object_storage_domain = std::string(services.object_storage_domain),
                      .identity_hosts = {std::string(services.identity_sign_in_host),
                                         std::string(services.identity_token_host)}};
  context.permissions = {.windows = strings(data.permitted_windows), .operations = strings(data.permitted_operations)};
  context.find_page = [&pages = data.pages](std::string_view path) -> std::optional<shell::PageFile> {
    const PageEntry* entry = pages.find(path);
    if (entry == nullptr) return std::nullopt;
    auto bytes = pages.decode(*entry);
    if (!bytes) {
      log::line(bytes.error());
      return std::nullopt;
    }
    return shell::PageFile{std::string(entry->content_type), std::move(*bytes)};
  };
  context.policy = [&data](std::string_view path, std::string_view nonce) {
    return render_policy(data.production_policy, data.pages.policy_hashes(path), nonce);
  };
  return context;
}

}  // namespace quavora::app::context
