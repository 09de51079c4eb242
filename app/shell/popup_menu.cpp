#include "shell/popup_menu.hpp"

#include <cmath>

namespace quavora::app::shell {
namespace {

std::unexpected<std::string> invalid(const char* argument, const std::string& reason) {
  return std::unexpected("invalid args `" + std::string(argument) + "` for command `menu.popup`: " + reason);
}

// An optional Boolean member: absent or null gives the fallback.
std::expected<bool, std::string> flag(const nlohmann::json& object, const char* name, bool fallback) {
  const auto member = object.find(name);
  if (member == object.end() || member->is_null()) return fallback;
  if (!member->is_boolean()) return std::unexpected(std::string("`") + name + "` must be true or false");
  return member->get<bool>();
}

std::expected<std::string, std::string> text(const nlohmann::json& object, const char* name, std::size_t limit) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return std::unexpected(std::string("`") + name + "` must be a text");
  std::string value = member->get<std::string>();
  if (value.size() > limit) {
    return std::unexpected(std::string("`") + name + "` is longer than " + std::to_string(limit) + " bytes");
  }
  if (value.find('\0') != std::string::npos) return std::unexpected(std::string("`") + name + "` holds a NUL character");
  return value;
}

std::expected<MenuEntry, std::string> read_entry(const nlohmann::json& item) {
  if (!item.is_object()) return std::unexpected(std::string("expected an object"));
  auto separator = flag(item, "separator", false);
  if (!separator) return std::unexpected(separator.error());
  if (*separator) return MenuEntry{.separator = true};
  MenuEntry entry;
  auto id = text(item, "id", kMaxMenuIdBytes);
  if (!id) return std::unexpected(id.error());
  if (id->empty()) return std::unexpected(std::string("`id` is empty"));
  auto label = text(item, "text", kMaxMenuTextBytes);
  if (!label) return std::unexpected(label.error());
  auto enabled = flag(item, "enabled", true);
  if (!enabled) return std::unexpected(enabled.error());
  entry.id = std::move(*id);
  entry.text = std::move(*label);
  entry.enabled = *enabled;
  if (const auto checked = item.find("checked"); checked != item.end() && !checked->is_null()) {
    if (!checked->is_boolean()) return std::unexpected(std::string("`checked` must be true or false"));
    entry.checked = checked->get<bool>();
  }
  return entry;
}

std::expected<double, std::string> coordinate(const nlohmann::json& anchor, const char* name, bool size) {
  const auto member = anchor.find(name);
  if (member == anchor.end() || !member->is_number()) return std::unexpected(std::string("`") + name + "` must be a number");
  const double value = member->get<double>();
  if (!std::isfinite(value) || (size && value < 0)) {
    return std::unexpected(std::string("`") + name + (size ? "` must be finite and not negative" : "` must be finite"));
  }
  return value;
}

}  // namespace

std::expected<MenuRequest, std::string> read_menu_request(const nlohmann::json& args) {
  MenuRequest request;
  const auto entries = args.find("entries");
  if (entries == args.end() || !entries->is_array()) return invalid("entries", "expected a list of entries");
  if (entries->empty() || entries->size() > kMaxMenuEntries) {
    return invalid("entries", "expected 1 to " + std::to_string(kMaxMenuEntries) + " entries");
  }
  bool choosable = false;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    auto entry = read_entry((*entries)[i]);
    if (!entry) return invalid("entries", "entry " + std::to_string(i) + ": " + entry.error());
    choosable = choosable || !entry->separator;
    request.entries.push_back(std::move(*entry));
  }
  if (!choosable) return invalid("entries", "a menu of separators only");

  const auto anchor = args.find("anchor");
  if (anchor == args.end() || !anchor->is_object()) return invalid("anchor", "expected {x, y, width, height}");
  double* const fields[] = {&request.anchor.x, &request.anchor.y, &request.anchor.width, &request.anchor.height};
  const char* const names[] = {"x", "y", "width", "height"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto value = coordinate(*anchor, names[i], i >= 2);
    if (!value) return invalid("anchor", value.error());
    *fields[i] = *value;
  }
  for (auto [name, target] : {std::pair{"rtl", &request.rtl}, std::pair{"keyboard", &request.keyboard}}) {
    auto value = flag(args, name, false);
    if (!value) return invalid(name, value.error());
    *target = *value;
  }
  return request;
}

}  // namespace quavora::app::shell
