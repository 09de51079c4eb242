#include "context/config.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <ranges>

#include "quavora/common/strict_json.hpp"

namespace quavora::app::context {
namespace {

using nlohmann::json;

// A configuration fault on its way to the caller, with the member path in its text.
struct Invalid {
  std::string text;
};

// "{development}" stands for the development server's sources, which only the development
// policy names.
constexpr std::string_view kDevelopment = "{development}";

const json& member(const json& object, std::string_view path) {
  const json* at = &object;
  for (const auto step : std::views::split(path, '.')) {
    const std::string key(step.begin(), step.end());
    if (!at->is_object() || !at->contains(key)) throw Invalid{std::string(path) + " is missing"};
    at = &(*at)[key];
  }
  return *at;
}

std::string text(const json& object, std::string_view path) {
  const json& value = member(object, path);
  if (!value.is_string()) throw Invalid{std::string(path) + " must be a text"};
  return value.get<std::string>();
}

int number(const json& object, std::string_view path) {
  const json& value = member(object, path);
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 100000) {
    throw Invalid{std::string(path) + " must be a whole number of points"};
  }
  return value.get<int>();
}

std::vector<std::string> texts(const json& value, std::string_view path) {
  if (!value.is_array()) throw Invalid{std::string(path) + " must be a list of texts"};
  std::vector<std::string> out;
  for (const json& entry : value) {
    if (!entry.is_string()) throw Invalid{std::string(path) + " must be a list of texts"};
    out.push_back(entry.get<std::string>());
  }
  return out;
}

// A source ends at a space and a directive at a semicolon; neither may hide inside a value.
void check_source(const std::string& source, std::string_view where) {
  const bool plain = !source.empty() && std::ranges::none_of(source, [](unsigned char c) {
    return c <= ' ' || c >= 0x7f || c == ';' || c == ',';
  });
  if (!plain) throw Invalid{std::string(where) + " has an unusable source \"" + source + "\""};
}

// One source template: at most one "{path}" naming deployment hosts; a list gives one source
// per host.
std::vector<std::string> expand(const std::string& source, const json& deployment,
                                const std::vector<std::string>& development, std::string_view where) {
  if (source == kDevelopment) return development;
  const auto open = source.find('{');
  if (open == std::string::npos) {
    check_source(source, where);
    return {source};
  }
  const auto close = source.find('}', open);
  if (close == std::string::npos) throw Invalid{std::string(where) + " has an unclosed placeholder"};
  const std::string path = source.substr(open + 1, close - open - 1);
  const json& value = member(deployment, path);
  std::vector<std::string> hosts;
  if (value.is_string()) {
    hosts.push_back(value.get<std::string>());
  } else {
    hosts = texts(value, path);
    if (hosts.empty()) throw Invalid{path + " must name at least one host"};
  }
  std::vector<std::string> out;
  for (const std::string& host : hosts) {
    if (!is_host_name(host)) throw Invalid{path + " is not a host name"};
    std::string expanded = source;
    expanded.replace(open, close - open + 1, host);
    check_source(expanded, where);
    out.push_back(std::move(expanded));
  }
  return out;
}

std::vector<OwnedDirective> directives(const json& context, std::string_view path, const json& deployment,
                                       const std::vector<std::string>& development) {
  const json& list = member(context, path);
  if (!list.is_array() || list.empty()) throw Invalid{std::string(path) + " must be a list of directives"};
  std::vector<OwnedDirective> out;
  for (const json& entry : list) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string()) {
      throw Invalid{std::string(path) + " holds a directive that is not [name, [sources]]"};
    }
    OwnedDirective directive{entry[0].get<std::string>(), {}};
    check_source(directive.name, path);
    const std::string where = std::string(path) + " " + directive.name;
    for (const std::string& source : texts(entry[1], where)) {
      for (const std::string& expanded : expand(source, deployment, development, where)) {
        if (!directive.sources.empty()) directive.sources += ' ';
        directive.sources += expanded;
      }
    }
    out.push_back(std::move(directive));
  }
  return out;
}

std::string host(const json& deployment, std::string_view path) {
  std::string name = text(deployment, path);
  if (!is_host_name(name)) throw Invalid{std::string(path) + " is not a host name"};
  return name;
}

std::uint32_t colour(const std::string& hex, std::string_view path) {
  std::uint32_t rgb = 0;
  const bool ok = hex.size() == 7 && hex[0] == '#' &&
                  std::from_chars(hex.data() + 1, hex.data() + 7, rgb, 16).ptr == hex.data() + 7 &&
                  std::ranges::all_of(hex.substr(1), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (!ok) throw Invalid{std::string(path) + " must be a colour #rrggbb"};
  return rgb << 8 | 0xFF;
}

// The base64 text of a two-line minisign public-key file: a comment, then the key.
void check_public_key(const std::string& key) {
  const auto fail = [] { throw Invalid{"updater.publicKey is not the base64 text of a minisign public key"}; };
  if (key.empty() || key.size() % 4 != 0) fail();
  std::string decoded(key.size() / 4 * 3, '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                   reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
  if (size < 0) fail();
  decoded.resize(static_cast<std::size_t>(size) - static_cast<std::size_t>(std::ranges::count(key, '=')));
  if (decoded.ends_with('\n')) decoded.pop_back();
  if (std::ranges::count(decoded, '\n') != 1 || !decoded.starts_with("untrusted comment:")) fail();
}

std::expected<json, std::string> read_json(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("Cannot read " + path.string() + ".");
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto value = strict_json::read_value<strict_json::Value>(
      std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  if (!value) return std::unexpected(path.string() + ": " + value.error().message);
  return std::move(*value);
}

}  // namespace

bool is_host_name(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  int labels = 0;
  for (const auto part : std::views::split(text, '.')) {
    const std::string_view label(part.begin(), part.end());
    const bool ok = !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
                    std::ranges::all_of(label, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
    if (!ok) return false;
    ++labels;
  }
  return labels >= 2;
}

std::expected<ContextConfig, std::string> resolve_context_config(const json& context, const json& deployment,
                                                                 const std::string& version) try {
  ContextConfig config;
  auto& product = config.product;
  product.name = text(context, "product.name");
  product.version = version;
  if (version.empty()) throw Invalid{"the version is empty"};
  product.identifier = text(context, "product.identifier");
  product.package_name = text(context, "product.packageName");
  product.authors = text(context, "product.authors");
  product.description = text(context, "product.description");
  product.bundle_icons = texts(member(context, "product.bundleIcons"), "product.bundleIcons");
  product.window_icon = text(context, "product.windowIcon");

  auto& window = config.window;
  window.label = text(context, "window.label");
  window.page = text(context, "window.page");
  window.title = text(context, "window.title");
  window.width = number(context, "window.width");
  window.height = number(context, "window.height");
  window.min_width = number(context, "window.minWidth");
  window.min_height = number(context, "window.minHeight");
  window.background_rgba = colour(text(context, "window.background"), "window.background");
  window.accent_rgba = colour(text(context, "window.accent"), "window.accent");

  config.services = {.api_host = host(deployment, "apiHost"),
                     .cdn_host = host(deployment, "cdnHost"),
                     .object_storage_domain = host(deployment, "objectStorageDomain"),
                     .identity_sign_in_host = host(deployment, "identity.signInHost"),
                     .identity_token_host = host(deployment, "identity.tokenHost")};
  config.development_url = text(context, "development.url");
  const auto development = texts(member(context, "development.connectSources"), "development.connectSources");
  for (const auto& source : development) check_source(source, "development.connectSources");
  config.production_policy = directives(context, "headerPolicy", deployment, {});
  config.development_policy = directives(context, "headerPolicy", deployment, development);
  config.meta_policy = directives(context, "metaPolicy", deployment, {});

  config.deep_link_schemes = texts(member(context, "plugins.deepLink.schemes"), "plugins.deepLink.schemes");
  for (const auto& endpoint : texts(member(context, "plugins.updater.endpoints"), "plugins.updater.endpoints")) {
    for (auto& expanded : expand(endpoint, deployment, {}, "plugins.updater.endpoints")) {
      config.updater_endpoints.push_back(std::move(expanded));
    }
  }
  config.updater_public_key = text(deployment, "updater.publicKey");
  check_public_key(config.updater_public_key);
  const json& signed_version = member(context, "plugins.updater.requireSignedVersion");
  if (!signed_version.is_boolean()) throw Invalid{"plugins.updater.requireSignedVersion must be true or false"};
  config.require_signed_version = signed_version.get<bool>();

  config.permitted_windows = texts(member(context, "permissions.windows"), "permissions.windows");
  const json& operations = member(context, "permissions.operations");
  if (!operations.is_object()) throw Invalid{"permissions.operations must map facilities to operations"};
  for (const auto& [facility, names] : operations.items()) {
    for (const std::string& name : texts(names, "permissions.operations." + facility)) {
      config.permitted_operations.push_back(facility + "." + name);
    }
  }
  std::ranges::sort(config.permitted_operations);
  if (const auto twice = std::ranges::adjacent_find(config.permitted_operations);
      twice != config.permitted_operations.end()) {
    throw Invalid{"permissions.operations names " + *twice + " twice"};
  }
  return config;
} catch (const Invalid& invalid) {
  return std::unexpected(invalid.text);
}

std::expected<ContextConfig, std::string> load_context_config(const std::filesystem::path& context,
                                                              const std::filesystem::path& deployment,
                                                              const std::filesystem::path& package) {
  auto context_json = read_json(context);
  if (!context_json) return std::unexpected(context_json.error());
  auto deployment_json = read_json(deployment);
  if (!deployment_json) return std::unexpected(deployment_json.error());
  auto package_json = read_json(package);
  if (!package_json) return std::unexpected(package_json.error());
  const auto version = package_json->find("version");
  if (version == package_json->end() || !version->is_string()) {
    return std::unexpected(package.string() + ": version is missing");
  }
  auto config = resolve_context_config(*context_json, *deployment_json, version->get<std::string>());
  if (!config) return std::unexpected(context.filename().string() + " with " + deployment.filename().string() + ": " +
                                      config.error());
  return config;
}

}  // namespace quavora::app::context
