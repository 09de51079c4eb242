#include "shell/window_state.hpp"

#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quavora/common/atomic_file.hpp"
#include "quavora/common/os_error.hpp"
#include "quavora/common/strict_json.hpp"

namespace quavora::app::shell {
namespace fs = std::filesystem;

namespace {

std::optional<int> int_member(const nlohmann::json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_number_integer()) return std::nullopt;
  const auto value = member->get<std::int64_t>();
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<WindowGeometry> geometry_of(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto x = int_member(object, "x");
  const auto y = int_member(object, "y");
  const auto width = int_member(object, "width");
  const auto height = int_member(object, "height");
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  WindowGeometry geometry{.x = *x, .y = *y, .width = *width, .height = *height};
  const auto flag = [&object](const char* name) {
    const auto member = object.find(name);
    return member != object.end() && member->is_boolean() && member->get<bool>();
  };
  geometry.maximized = flag("maximized");
  geometry.fullscreen = flag("fullscreen");
  return geometry;
}

}  // namespace

WindowStates read_window_states(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  const std::string text(std::istreambuf_iterator<char>(in), {});
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  const auto tree = strict_json::read_value<strict_json::Value>(bytes);
  if (!tree || !tree->is_object()) return {};
  WindowStates states;
  for (const auto& [label, value] : tree->items()) {
    if (auto geometry = geometry_of(value)) states.emplace(label, *geometry);
  }
  return states;
}

std::expected<void, std::string> save_window_state(const fs::path& file, const std::string& label,
                                                   const WindowGeometry& geometry) {
  auto states = read_window_states(file);
  states.insert_or_assign(label, geometry);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, state] : states) {
    out[name] = {{"x", state.x},         {"y", state.y},
                 {"width", state.width}, {"height", state.height},
                 {"maximized", state.maximized}, {"fullscreen", state.fullscreen}};
  }
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return std::unexpected(write_failure_text(file.parent_path(), os_error_text(error)));
  if (auto written = write_file_atomic(file, out.dump()); !written) {
    return std::unexpected(write_failure_text(file, written.error()));
  }
  return {};
}

}  // namespace quavora::app::shell
