#pragma once
// JSON output conventions: objects are nlohmann::json (std::map members, so they are written
// in ascending byte order of their names), output is compact, non-finite numbers and empty
// optionals are null, whole doubles keep a fraction ("22.0").
#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quavora::json_out {

using Json = nlohmann::json;

// A 32-bit float widened to 64 bits as it is: 1.2f is written 1.2000000476837158.
double f32_widened(float value);

// A 32-bit float in its shortest 32-bit decimal form: -45.3f is written -45.3.
double f32_shortest(float value);

// The value, or null when empty.
template <class T>
Json optional(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Compact text (no spaces, no indentation); invalid UTF-8 in strings is replaced, never thrown.
std::string dump(const Json& value);

// A member already written as JSON text, which an ObjectWriter places where its name sorts.
struct RawMember {
  std::string_view name;
  std::string_view json;
};

// Appends one JSON object to a string member by member, without building the document: for a
// reply of fixed shape. The text is dump()'s for the same document as long as the members come in
// byte order of their names; `merged` members (in that order too) are placed among them.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out, std::span<const RawMember> merged = {});
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  ObjectWriter& member(std::string_view name, std::nullptr_t);
  ObjectWriter& member(std::string_view name, bool value);
  ObjectWriter& member(std::string_view name, double value);  // non-finite: null
  ObjectWriter& member(std::string_view name, std::string_view value);
  ObjectWriter& member(std::string_view name, const char* value) { return member(name, std::string_view(value)); }
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  ObjectWriter& member(std::string_view name, T value) {
    start(name);
    append_integer(static_cast<std::conditional_t<std::signed_integral<T>, std::int64_t, std::uint64_t>>(value));
    return *this;
  }
  template <class T>
  ObjectWriter& member(std::string_view name, const std::optional<T>& value) {
    return value ? member(name, *value) : member(name, nullptr);
  }
  ObjectWriter& raw(std::string_view name, std::string_view json);
  // A nested object, its members written by `write(ObjectWriter&)`.
  template <class F>
  ObjectWriter& object(std::string_view name, F&& write) {
    start(name);
    ObjectWriter nested(out_);
    write(nested);
    nested.close();
    return *this;
  }
  // Ends the object: the merged members still due, then the brace.
  void close();

 private:
  void start(std::string_view name);  // after the merged members that sort before `name`
  void put_name(std::string_view name);
  void append_integer(std::int64_t value);
  void append_integer(std::uint64_t value);

  std::string& out_;
  std::span<const RawMember> merged_;
  bool first_ = true;
};

// The object `write(ObjectWriter&)` writes, as text.
template <class F>
std::string object_text(F&& write, std::span<const RawMember> merged = {}) {
  std::string out;
  out.reserve(2'048);  // a reply's document in one allocation
  ObjectWriter object(out, merged);
  write(object);
  object.close();
  return out;
}

}  // namespace quavora::json_out
