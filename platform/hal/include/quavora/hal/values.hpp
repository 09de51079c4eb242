#pragma once
// Reference-counted immutable values passed across the plug-in boundary as one pointer each:
// strings, 32-bit numbers, Booleans, file URLs and UUIDs. A function whose name says "create"
// hands the caller one reference to release; constants (the Booleans and `StaticString`s) live
// for the whole process and ignore retain and release.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quavora::hal {

enum class ValueKind : std::uint8_t { string, number, boolean, url, uuid };

using UuidBytes = std::array<std::uint8_t, 16>;

class Value {
 public:
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  ValueKind kind() const { return kind_; }

 protected:
  Value(ValueKind kind, bool immortal);
  ~Value() = default;

 private:
  friend struct ValueAccess;
  ValueKind kind_;
  bool immortal_;
  mutable std::atomic<std::uint32_t> references_{1};
  std::string text_;       // string; URL path
  std::int64_t number_ = 0;
  bool flag_ = false;
  UuidBytes uuid_{};
};

using ValueRef = const Value*;

// A string constant with static storage duration.
class StaticString : public Value {
 public:
  explicit StaticString(std::string_view text);
};

// Adds one reference and answers `value`; null stays null.
ValueRef retain(ValueRef value);
// Drops one reference; the value is destroyed with its last one. Null is ignored.
void release(ValueRef value);
// Values created and not yet destroyed (constants not counted).
std::size_t live_value_count();

ValueRef string_create(std::string_view text);
std::optional<std::string_view> string_text(ValueRef value);
// Exact comparison (no options); false when either side is not a string.
bool string_equal(ValueRef a, ValueRef b);

ValueRef number_create_i32(std::int32_t number);
std::optional<std::int32_t> number_i32(ValueRef value);

ValueRef boolean_true();
ValueRef boolean_false();
std::optional<bool> boolean_value(ValueRef value);

// A file URL for an absolute path ("file://" + path).
ValueRef file_url_create(std::string_view path);
std::optional<std::string_view> url_path(ValueRef value);
std::optional<std::string> url_text(ValueRef value);

// Null only when the value cannot be allocated.
ValueRef uuid_create(const UuidBytes& bytes);
std::optional<UuidBytes> uuid_bytes(ValueRef value);
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", either case.
std::optional<UuidBytes> parse_uuid(std::string_view text);
// Lower-case hexadecimal with hyphens.
std::string format_uuid(const UuidBytes& bytes);

}  // namespace quavora::hal
