#include "server/stream_query.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <variant>

#include "quavora/common/form_urlencoded.hpp"

namespace quavora::engine {
namespace {

constexpr std::string_view kPrefix = "Failed to deserialize query string: ";

std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  if (!std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::unexpected(std::string("invalid digit found in string"));
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return std::unexpected(std::string("number too large to fit in target type"));
  if (ec != std::errc() || end != text.data() + text.size())
    return std::unexpected(std::string("invalid digit found in string"));
  return value;
}

std::expected<float, std::string> parse_float(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+') && !digits.substr(1).starts_with('-')) digits.remove_prefix(1);
  float value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Out of range rounds to infinity or zero, as the usual float parsers do.
  if (ec == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
    // strtof gives ±infinity past the largest float and ±0 below the smallest.
    return std::strtof(std::string(digits).c_str(), nullptr);
  }
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::unexpected(std::string("invalid float literal"));
  return value;
}

std::expected<bool, std::string> parse_bool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::unexpected(std::string("provided string was not `true` or `false`"));
}

using Field = std::variant<std::uint64_t StreamSettings::*, float StreamSettings::*, bool StreamSettings::*,
                          std::string StreamSettings::*>;

struct Member {
  std::string_view name;
  Field field;
};

constexpr std::array<Member, 13> kMembers = {{
    {"input_rate", &StreamSettings::input_rate},
    {"current", &StreamSettings::current},
    {"future", &StreamSettings::future},
    {"smooth", &StreamSettings::smooth},
    {"chunk", &StreamSettings::chunk},
    {"gain", &StreamSettings::gain},
    {"leveler", &StreamSettings::leveler},
    {"phase_align", &StreamSettings::phase_align},
    {"vad", &StreamSettings::vad},
    {"vad_threshold", &StreamSettings::vad_threshold},
    {"upsampler", &StreamSettings::upsampler},
    {"lava_future", &StreamSettings::lava_future},
    {"lava_smooth", &StreamSettings::lava_smooth},
}};

std::optional<std::string> assign(StreamSettings& settings, const Field& field, const std::string& value) {
  struct Visitor {
    StreamSettings& s;
    const std::string& v;
    std::optional<std::string> operator()(std::uint64_t StreamSettings::*m) const {
      auto parsed = parse_unsigned(v);
      if (!parsed) return parsed.error();
      s.*m = *parsed;
      return std::nullopt;
    }
    std::optional<std::string> operator()(float StreamSettings::*m) const {
      auto parsed = parse_float(v);
      if (!parsed) return parsed.error();
      s.*m = *parsed;
      return std::nullopt;
    }
    std::optional<std::string> operator()(bool StreamSettings::*m) const {
      auto parsed = parse_bool(v);
      if (!parsed) return parsed.error();
      s.*m = *parsed;
      return std::nullopt;
    }
    std::optional<std::string> operator()(std::string StreamSettings::*m) const {
      s.*m = v;
      return std::nullopt;
    }
  };
  return std::visit(Visitor{settings, value}, field);
}

}  // namespace

std::expected<StreamSettings, std::string> parse_stream_query(std::string_view query) {
  StreamSettings settings;
  std::array<bool, kMembers.size()> seen{};
  for (const auto& [name, value] : parse_form_urlencoded(query)) {
    const auto it = std::ranges::find(kMembers, std::string_view(name), &Member::name);
    if (it == kMembers.end()) continue;
    const std::size_t index = static_cast<std::size_t>(it - kMembers.begin());
    if (seen[index]) return std::unexpected(std::string(kPrefix) + "duplicate field `" + name + "`");
    seen[index] = true;
    if (auto error = assign(settings, it->field, value))
      return std::unexpected(std::string(kPrefix) + name + ": " + *error);
  }
  return settings;
}

}  // namespace quavora::engine
