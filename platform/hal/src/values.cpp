#include "quavora/hal/values.hpp"

#include <new>

namespace quavora::hal {

namespace {

std::atomic<std::size_t> g_live{0};

class HeapValue final : public Value {
 public:
  explicit HeapValue(ValueKind kind) : Value(kind, false) { g_live.fetch_add(1); }
  ~HeapValue() { g_live.fetch_sub(1); }
};

}  // namespace

struct ValueAccess {
  static Value& mut(ValueRef value) { return const_cast<Value&>(*value); }
  static const Value& get(ValueRef value) { return *value; }
  static HeapValue* make(ValueKind kind) { return new (std::nothrow) HeapValue(kind); }
  static bool immortal(ValueRef value) { return value->immortal_; }
  static auto& refs(ValueRef value) { return value->references_; }
  static std::string& text(ValueRef value) { return mut(value).text_; }
  static std::int64_t& number(ValueRef value) { return mut(value).number_; }
  static bool& flag(ValueRef value) { return mut(value).flag_; }
  static UuidBytes& uuid(ValueRef value) { return mut(value).uuid_; }
};

namespace {

class ImmortalValue final : public Value {
 public:
  ImmortalValue(ValueKind kind, bool flag) : Value(kind, true) { ValueAccess::flag(this) = flag; }
};

}  // namespace

Value::Value(ValueKind kind, bool immortal) : kind_(kind), immortal_(immortal) {}

StaticString::StaticString(std::string_view text) : Value(ValueKind::string, true) {
  ValueAccess::text(this) = std::string(text);
}

ValueRef retain(ValueRef value) {
  if (value != nullptr && !ValueAccess::immortal(value)) {
    ValueAccess::refs(value).fetch_add(1, std::memory_order_relaxed);
  }
  return value;
}

void release(ValueRef value) {
  if (value == nullptr || ValueAccess::immortal(value)) return;
  if (ValueAccess::refs(value).fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete static_cast<const HeapValue*>(value);
  }
}

std::size_t live_value_count() { return g_live.load(); }

ValueRef string_create(std::string_view text) {
  auto* value = ValueAccess::make(ValueKind::string);
  if (value != nullptr) ValueAccess::text(value) = std::string(text);
  return value;
}

std::optional<std::string_view> string_text(ValueRef value) {
  if (value == nullptr || value->kind() != ValueKind::string) return std::nullopt;
  return std::string_view(ValueAccess::text(value));
}

bool string_equal(ValueRef a, ValueRef b) {
  auto left = string_text(a);
  auto right = string_text(b);
  return left && right && *left == *right;
}

ValueRef number_create_i32(std::int32_t number) {
  auto* value = ValueAccess::make(ValueKind::number);
  if (value != nullptr) ValueAccess::number(value) = number;
  return value;
}

std::optional<std::int32_t> number_i32(ValueRef value) {
  if (value == nullptr || value->kind() != ValueKind::number) return std::nullopt;
  return static_cast<std::int32_t>(ValueAccess::number(value));
}

ValueRef boolean_true() {
  static ImmortalValue value(ValueKind::boolean, true);
  return &value;
}

ValueRef boolean_false() {
  static ImmortalValue value(ValueKind::boolean, false);
  return &value;
}

std::optional<bool> boolean_value(ValueRef value) {
  if (value == nullptr || value->kind() != ValueKind::boolean) return std::nullopt;
  return ValueAccess::flag(value);
}

ValueRef file_url_create(std::string_view path) {
  auto* value = ValueAccess::make(ValueKind::url);
  if (value != nullptr) ValueAccess::text(value) = std::string(path);
  return value;
}

std::optional<std::string_view> url_path(ValueRef value) {
  if (value == nullptr || value->kind() != ValueKind::url) return std::nullopt;
  return std::string_view(ValueAccess::text(value));
}

std::optional<std::string> url_text(ValueRef value) {
  auto path = url_path(value);
  if (!path) return std::nullopt;
  return "file://" + std::string(*path);
}

ValueRef uuid_create(const UuidBytes& bytes) {
  auto* value = ValueAccess::make(ValueKind::uuid);
  if (value != nullptr) ValueAccess::uuid(value) = bytes;
  return value;
}

std::optional<UuidBytes> uuid_bytes(ValueRef value) {
  if (value == nullptr || value->kind() != ValueKind::uuid) return std::nullopt;
  return ValueAccess::uuid(value);
}

std::optional<UuidBytes> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  UuidBytes bytes{};
  std::size_t out = 0;
  int high = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    int nibble = c >= '0' && c <= '9'   ? c - '0'
                 : c >= 'a' && c <= 'f' ? c - 'a' + 10
                 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                        : -1;
    if (nibble < 0) return std::nullopt;
    if (high < 0) {
      high = nibble;
    } else {
      bytes[out++] = static_cast<std::uint8_t>(high << 4 | nibble);
      high = -1;
    }
  }
  return bytes;
}

std::string format_uuid(const UuidBytes& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

}  // namespace quavora::hal
