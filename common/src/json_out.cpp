#include "quavora/common/json_out.hpp"

#include <algorithm>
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

namespace {

// As dump() writes a string: text that needs no escaping as it is, the rest through dump().
void append_string(std::string& out, std::string_view text) {
  const bool plain =
      std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  if (!plain) {
    out += dump(Json(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

ObjectWriter::ObjectWriter(std::string& out, std::span<const RawMember> merged) : out_(out), merged_(merged) {
  out_ += '{';
}

void ObjectWriter::close() {
  for (const auto& m : merged_) {
    put_name(m.name);
    out_ += m.json;
  }
  out_ += '}';
}

void ObjectWriter::put_name(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  append_string(out_, name);
  out_ += ':';
}

void ObjectWriter::start(std::string_view name) {
  while (!merged_.empty() && merged_.front().name < name) {
    put_name(merged_.front().name);
    out_ += merged_.front().json;
    merged_ = merged_.subspan(1);
  }
  put_name(name);
}

ObjectWriter& ObjectWriter::member(std::string_view name, std::nullptr_t) {
  start(name);
  out_ += "null";
  return *this;
}

ObjectWriter& ObjectWriter::member(std::string_view name, bool value) {
  start(name);
  out_ += value ? "true" : "false";
  return *this;
}

ObjectWriter& ObjectWriter::member(std::string_view name, double value) {
  start(name);
  if (!std::isfinite(value)) {
    out_ += "null";
    return *this;
  }
  // The shortest form that reads back, with ".0" on whole numbers: dump()'s own conversion.
  char buf[64];
  out_.append(buf, nlohmann::detail::to_chars(buf, buf + sizeof buf, value));
  return *this;
}

ObjectWriter& ObjectWriter::member(std::string_view name, std::string_view value) {
  start(name);
  append_string(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::raw(std::string_view name, std::string_view json) {
  start(name);
  out_ += json;
  return *this;
}

void ObjectWriter::append_integer(std::int64_t value) {
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void ObjectWriter::append_integer(std::uint64_t value) {
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

}  // namespace quavora::json_out
