#pragma once
// Strict JSON reader for records: one pass over the bytes. A failure reads
// "<member path>: <message> at line L column C" (no path for the record itself), the message
// being "invalid type: <found>, expected <kind>", "invalid value: <found>, expected <kind>",
// "missing field `m`", "duplicate field `m`", "invalid length n, expected struct R with k
// elements" or a syntax message such as "EOF while parsing an object"; the engine's clients
// know these texts.
//
// A record is described once, outside this reader, as its name and its members in declaration
// order, each with a kind (how its value is read) and whether it is required:
//
//   constexpr auto levels = strict_json::shape<LevelsRequest>("LevelsRequest",
//       strict_json::optional<&LevelsRequest::mic, strict_json::F32>("mic"), ...);
//   auto record = strict_json::read(bytes, levels);
//
// A record is read from an object (any member order, unknown members skipped, duplicates
// refused) or from an array listing every member in declaration order. An optional member that
// is missing or null is left empty. Nesting of arrays and objects is limited to 127 levels in
// all, the record included; deeper input fails with "recursion limit exceeded".
//
// read_value reads one value of any kind (lists, maps, tagged unions, records that refuse
// unknown members) and also refuses a name given twice inside raw JSON values.
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quavora::strict_json {

// Why bytes did not read as a record. `syntax` is set when they are not JSON at all (including
// input that ends early); otherwise they are JSON of the wrong shape. `message` is the member
// path (when there is one), what went wrong and where, e.g.
// "latency_override.margin_ms: invalid type: null, expected usize at line 1 column 80".
struct ReadError {
  bool syntax = false;
  std::string message;
  std::optional<std::string> path;  // the member path alone, when there is one
  std::string reason;               // what went wrong, without path or position
};

namespace detail {

class Reader;

// A failure on its way out. Data failures start without a position and get the one of the
// enclosing array or object once that has been closed, as the reference stack does.
struct Fault {
  bool syntax = false;
  std::string text;
  std::optional<std::string> path;  // none when the path has no named step
  std::size_t line = 0;  // 0: not positioned yet
  std::size_t column = 0;
};

using Step = std::expected<void, Fault>;

}  // namespace detail

// Member kinds. Each reads one JSON value into its value_type.
struct Boolean {
  using value_type = bool;
  static detail::Step read(detail::Reader& reader, bool& out);
};

struct String {
  using value_type = std::string;
  static detail::Step read(detail::Reader& reader, std::string& out);
};

// Non-negative integers without fraction or exponent.
struct U64 {
  using value_type = std::uint64_t;
  static detail::Step read(detail::Reader& reader, std::uint64_t& out);
};

// As U64, named "usize" in errors.
struct Usize {
  using value_type = std::size_t;
  static detail::Step read(detail::Reader& reader, std::size_t& out);
};

// Any number, rounded to the nearest float (too large for a float becomes infinite).
struct F32 {
  using value_type = float;
  static detail::Step read(detail::Reader& reader, float& out);
};

// Any number.
struct F64 {
  using value_type = double;
  static detail::Step read(detail::Reader& reader, double& out);
};

// Any JSON value, kept as it is (integers stay unsigned or signed, other numbers are floats).
struct Value {
  using value_type = nlohmann::json;
  static detail::Step read(detail::Reader& reader, nlohmann::json& out);
};

// Unsigned integers of 8 and 16 bits ("u8", "u16" in errors).
struct U8 {
  using value_type = std::uint8_t;
  static detail::Step read(detail::Reader& reader, std::uint8_t& out);
};

struct U16 {
  using value_type = std::uint16_t;
  static detail::Step read(detail::Reader& reader, std::uint16_t& out);
};

// A JSON number as an F32 member would hold it; nullopt for anything else.
std::optional<float> number_as_f32(const nlohmann::json& value);

namespace detail {

using ReadMember = Step (*)(Reader&, void* record);

struct MemberView {
  std::string_view name;
  bool required = false;
  ReadMember read = nullptr;
};

struct RecordView {
  std::string_view name;
  std::span<const MemberView> members;
  bool refuse_unknown = false;  // members of other names fail instead of being skipped
  std::string_view tag;         // a union's tag member, skipped when the record is a variant
};

// After a member's leading whitespace: true when the value is null (and consumed).
std::expected<bool, Fault> take_null(Reader& reader);
// Reads any JSON value into a tree.
Step read_tree(Reader& reader, nlohmann::json& out);
// "data did not match any variant of untagged enum NAME".
Fault no_variant(Reader& reader, std::string_view enum_name);
Step read_record(Reader& reader, const RecordView& record, void* out);
std::expected<void, ReadError> read_document(std::span<const unsigned char> bytes, const RecordView& record,
                                             void* out);
// One value read by `read` from the whole of `bytes`; raw JSON trees refuse repeated names.
std::expected<void, ReadError> read_document(std::span<const unsigned char> bytes, Step (*read)(Reader&, void*),
                                             void* out);
// A JSON array, each element read by `element`.
Step read_sequence(Reader& reader, Step (*element)(Reader&, void*), void* context);
// A JSON object, each member read by `member` with its name; a repeated name fails.
Step read_map(Reader& reader, Step (*member)(Reader&, std::string name, void*), void* context);
// Skips one value of any kind.
Step skip(Reader& reader);
// Reads a string that must be one of `names`; "unknown variant" otherwise.
Step read_identifier(Reader& reader, std::span<const std::string_view> names, std::string& out);
// Finds the variant named by the `tag` member of the object that comes next, without consuming
// it, so that the variant's reader can read the object afterwards.
std::expected<std::size_t, Fault> find_variant(Reader& reader, std::string_view enum_name, std::string_view tag,
                                               std::span<const std::string_view> variants);
// Reads an unsigned integer of at most `max`, naming `type` in failures.
Step read_bounded(Reader& reader, std::uint64_t max, std::string_view type, std::uint64_t& out);

template <class>
struct member_pointer;
template <class R, class T>
struct member_pointer<T R::*> {
  using record_type = R;
  using value_type = T;
};

}  // namespace detail

// One JSON value read as a tree, then turned into a value_type by Alternatives::convert, which
// returns false when no alternative fits. Alternatives provides value_type, `name` (the enum's
// name in the error) and `static bool convert(const nlohmann::json&, value_type&)`.
template <class Alternatives>
struct Untagged {
  using value_type = typename Alternatives::value_type;
  static detail::Step read(detail::Reader& reader, value_type& out) {
    nlohmann::json tree;
    if (auto step = detail::read_tree(reader, tree); !step) return step;
    if (!Alternatives::convert(tree, out)) return std::unexpected(detail::no_variant(reader, Alternatives::name));
    return {};
  }
};

template <class Record, std::size_t N>
struct Shape {
  using record_type = Record;
  std::string_view name;
  std::array<detail::MemberView, N> members;
  bool refuse_unknown = false;
  std::string_view tag;

  constexpr detail::RecordView view() const { return {name, members, refuse_unknown, tag}; }
};

// The same record, failing on members of other names: "unknown field `x`, expected ...".
template <class Record, std::size_t N>
constexpr Shape<Record, N> refusing_unknown(Shape<Record, N> record_shape) {
  record_shape.refuse_unknown = true;
  return record_shape;
}

// A variant of an internally tagged union: refuses unknown members except the tag.
template <class Record, std::size_t N>
constexpr Shape<Record, N> variant_of(Shape<Record, N> record_shape, std::string_view tag) {
  record_shape.refuse_unknown = true;
  record_shape.tag = tag;
  return record_shape;
}

// A JSON array of Kind values.
template <class Kind>
struct List {
  using value_type = std::vector<typename Kind::value_type>;
  static detail::Step read(detail::Reader& reader, value_type& out) {
    out.clear();
    return detail::read_sequence(
        reader,
        [](detail::Reader& r, void* list) {
          auto& values = *static_cast<value_type*>(list);
          values.emplace_back();
          return Kind::read(r, values.back());
        },
        &out);
  }
};

// A JSON object of Kind values, in document order.
template <class Kind>
struct Map {
  using value_type = std::vector<std::pair<std::string, typename Kind::value_type>>;
  static detail::Step read(detail::Reader& reader, value_type& out) {
    out.clear();
    return detail::read_map(
        reader,
        [](detail::Reader& r, std::string name, void* map) {
          auto& members = *static_cast<value_type*>(map);
          members.emplace_back(std::move(name), typename Kind::value_type{});
          return Kind::read(r, members.back().second);
        },
        &out);
  }
};

// A string that must be one of Names (a std::array of string_view).
template <const auto& Names>
struct OneOf {
  using value_type = std::string;
  static detail::Step read(detail::Reader& reader, std::string& out) {
    return detail::read_identifier(reader, Names, out);
  }
};

// An internally tagged union. Alternatives provides value_type, `name`, `tag`, `variants` (a
// std::array of names) and `static Step read_variant(Reader&, std::size_t index, value_type&)`,
// which reads the object once more with the variant's record (or skips it for a variant
// without members).
template <class Alternatives>
struct Tagged {
  using value_type = typename Alternatives::value_type;
  static detail::Step read(detail::Reader& reader, value_type& out) {
    const auto index =
        detail::find_variant(reader, Alternatives::name, Alternatives::tag, Alternatives::variants);
    if (!index) return std::unexpected(index.error());
    return Alternatives::read_variant(reader, *index, out);
  }
};

// A member that is itself a record, described by `NestedShape`.
template <const auto& NestedShape>
struct Nested {
  using value_type = typename std::remove_cvref_t<decltype(NestedShape)>::record_type;
  static detail::Step read(detail::Reader& reader, value_type& out) {
    return detail::read_record(reader, NestedShape.view(), &out);
  }
};

// A member of Record as a shape takes it; made by required() and optional().
template <class Record>
struct Member {
  detail::MemberView view;
};

template <auto Field, class Kind>
constexpr Member<typename detail::member_pointer<decltype(Field)>::record_type> required(std::string_view name) {
  using Traits = detail::member_pointer<decltype(Field)>;
  static_assert(std::is_same_v<typename Traits::value_type, typename Kind::value_type>,
                "a required member holds the kind's value_type");
  return {{name, true, [](detail::Reader& reader, void* record) -> detail::Step {
             return Kind::read(reader, static_cast<typename Traits::record_type*>(record)->*Field);
           }}};
}

template <auto Field, class Kind>
constexpr Member<typename detail::member_pointer<decltype(Field)>::record_type> optional(std::string_view name) {
  using Traits = detail::member_pointer<decltype(Field)>;
  static_assert(std::is_same_v<typename Traits::value_type, std::optional<typename Kind::value_type>>,
                "an optional member holds std::optional of the kind's value_type");
  return {{name, false, [](detail::Reader& reader, void* record) -> detail::Step {
             auto& slot = static_cast<typename Traits::record_type*>(record)->*Field;
             const auto null = detail::take_null(reader);
             if (!null) return std::unexpected(null.error());
             if (*null) {
               slot.reset();
               return {};
             }
             typename Kind::value_type value{};
             if (auto step = Kind::read(reader, value); !step) return step;
             slot = std::move(value);
             return {};
           }}};
}

template <class Record, class... Members>
constexpr Shape<Record, sizeof...(Members)> shape(std::string_view name, Members... members) {
  static_assert((std::is_same_v<Members, Member<Record>> && ...), "every member belongs to the record");
  static_assert(sizeof...(Members) > 0 && sizeof...(Members) <= 64, "one to 64 members");
  return {name, {members.view...}};
}

// Reads bytes holding exactly one record (whitespace around it is allowed).
template <class Record, std::size_t N>
std::expected<Record, ReadError> read(std::span<const unsigned char> bytes, const Shape<Record, N>& record_shape) {
  Record record{};
  if (auto done = detail::read_document(bytes, record_shape.view(), &record); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return record;
}

template <class Record, std::size_t N>
std::expected<Record, ReadError> read(std::string_view bytes, const Shape<Record, N>& record_shape) {
  return read(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), record_shape);
}

// Reads bytes holding exactly one value of Kind (whitespace around it is allowed).
template <class Kind>
std::expected<typename Kind::value_type, ReadError> read_value(std::span<const unsigned char> bytes) {
  typename Kind::value_type value{};
  auto done = detail::read_document(
      bytes, [](detail::Reader& r, void* out) { return Kind::read(r, *static_cast<typename Kind::value_type*>(out)); },
      &value);
  if (!done) return std::unexpected(std::move(done.error()));
  return value;
}

// The members of the JSON object in `bytes`, in document order, each value as its own bytes.
// Bytes that are not one well-formed object fail; a repeated name is kept twice.
struct RawMember {
  std::string name;
  std::span<const unsigned char> value;
};
std::expected<std::vector<RawMember>, ReadError> object_members(std::span<const unsigned char> bytes);

}  // namespace quavora::strict_json
