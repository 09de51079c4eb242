#include "quavora/common/json_out.hpp"

#include <charconv>
#include <cmath>

namespace quavora::json_out {

double f32_widened(float value) { return static_cast<double>(value); }

double f32_shortest(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buf[32];
  const auto printed = std::to_chars(buf, buf + sizeof buf, value);
  double widened = 0.0;
  std::from_chars(buf, printed.ptr, widened);
  return widened;
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quavora::json_out
