#include "quavora/common/strict_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace quavora::strict_json {
namespace detail {
namespace {

enum class Code {
  eof_list,
  eof_object,
  eof_string,
  eof_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character,
  key_must_be_a_string,
  lone_leading_surrogate,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit,
};

std::string_view text_of(Code code) {
  switch (code) {
    case Code::eof_list: return "EOF while parsing a list";
    case Code::eof_object: return "EOF while parsing an object";
    case Code::eof_string: return "EOF while parsing a string";
    case Code::eof_value: return "EOF while parsing a value";
    case Code::expected_colon: return "expected `:`";
    case Code::expected_list_comma_or_end: return "expected `,` or `]`";
    case Code::expected_object_comma_or_end: return "expected `,` or `}`";
    case Code::expected_ident: return "expected ident";
    case Code::expected_value: return "expected value";
    case Code::invalid_escape: return "invalid escape";
    case Code::invalid_number: return "invalid number";
    case Code::number_out_of_range: return "number out of range";
    case Code::invalid_unicode_code_point: return "invalid unicode code point";
    case Code::control_character: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::key_must_be_a_string: return "key must be a string";
    case Code::lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case Code::trailing_comma: return "trailing comma";
    case Code::trailing_characters: return "trailing characters";
    case Code::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case Code::recursion_limit: return "recursion limit exceeded";
  }
  return "invalid JSON";
}

struct Segment {
  enum class Kind : unsigned char { key, index, unknown };
  Kind kind = Kind::unknown;
  std::string key;
  std::size_t index = 0;
};

// "a.b[2].?" as the path library writes it; none when only unknown keys are known.
std::optional<std::string> render(const std::vector<Segment>& path) {
  if (std::all_of(path.begin(), path.end(), [](const Segment& s) { return s.kind == Segment::Kind::unknown; })) {
    return std::nullopt;
  }
  std::string out;
  std::string_view separator;
  for (const auto& segment : path) {
    if (segment.kind != Segment::Kind::index) out += separator;
    switch (segment.kind) {
      case Segment::Kind::key: out += segment.key; break;
      case Segment::Kind::index: out += '[' + std::to_string(segment.index) + ']'; break;
      case Segment::Kind::unknown: out += '?'; break;
    }
    separator = ".";
  }
  return out;
}

}  // namespace

class Reader {
 public:
  explicit Reader(std::span<const unsigned char> bytes) : bytes(bytes) {}

  std::optional<unsigned char> peek() const {
    if (index < bytes.size()) return bytes[index];
    return std::nullopt;
  }
  unsigned char peek_or_null() const { return peek().value_or(0); }
  void eat() { ++index; }
  std::optional<unsigned char> next() {
    if (index < bytes.size()) return bytes[index++];
    return std::nullopt;
  }
  unsigned char next_or_null() { return next().value_or(0); }

  // The first byte that is not JSON whitespace, left unconsumed.
  std::optional<unsigned char> skip_whitespace() {
    while (index < bytes.size()) {
      const unsigned char c = bytes[index];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++index;
    }
    return std::nullopt;
  }

  // A syntax failure caused by the byte just consumed.
  Fault error(Code code) const { return positioned(code, index); }
  // A syntax failure caused by the byte about to be consumed.
  Fault peek_error(Code code) const { return positioned(code, std::min(bytes.size(), index + 1)); }
  // A data failure; it gets its position later, from fix_position.
  Fault data(std::string text) const { return Fault{.syntax = false, .text = std::move(text), .path = render(path)}; }
  void fix_position(Fault& fault) const {
    if (fault.line == 0) place(fault, index);
  }

  std::span<const unsigned char> bytes;
  std::size_t index = 0;
  int remaining_depth = 128;
  bool refuse_repeated_names = false;  // in raw JSON trees as well as in records
  std::string scratch;
  std::string frames;
  std::vector<Segment> path;

 private:
  Fault positioned(Code code, std::size_t at) const {
    Fault fault{.syntax = true, .text = std::string(text_of(code)), .path = render(path)};
    place(fault, at);
    return fault;
  }
  void place(Fault& fault, std::size_t at) const {
    const auto begin = bytes.begin();
    const auto last_newline = std::find(std::make_reverse_iterator(begin + static_cast<std::ptrdiff_t>(at)),
                                        std::make_reverse_iterator(begin), '\n');
    const auto line_start = last_newline.base();
    fault.line = 1 + static_cast<std::size_t>(std::count(begin, line_start, '\n'));
    fault.column = static_cast<std::size_t>(begin + static_cast<std::ptrdiff_t>(at) - line_start);
  }
};

namespace {

using FloatStep = std::expected<double, Fault>;

class PathScope {
 public:
  PathScope(Reader& reader, Segment segment) : reader_(reader) { reader_.path.push_back(std::move(segment)); }
  ~PathScope() { reader_.path.pop_back(); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  Reader& reader_;
};

Segment key_segment(std::string key) { return {.kind = Segment::Kind::key, .key = std::move(key)}; }
Segment index_segment(std::size_t index) { return {.kind = Segment::Kind::index, .index = index}; }
Segment unknown_segment() { return {}; }

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// ---- Text ----------------------------------------------------------------------------------

// Code points that quoted strings in messages write as \u{..} (lower-case hex, no padding):
// controls, unassigned, private use, separators other than the space, format characters and
// grapheme extenders.
constexpr std::pair<char32_t, char32_t> kDebugEscaped[] = {
    {0x1, 0x8}, {0xb, 0xc}, {0xe, 0x1f}, {0x7f, 0xa0}, {0xad, 0xad}, {0x300, 0x36f}, {0x378, 0x379},
    {0x380, 0x383}, {0x38b, 0x38b}, {0x38d, 0x38d}, {0x3a2, 0x3a2}, {0x483, 0x489}, {0x530, 0x530},
    {0x557, 0x558}, {0x58b, 0x58c}, {0x590, 0x5bd}, {0x5bf, 0x5bf}, {0x5c1, 0x5c2}, {0x5c4, 0x5c5},
    {0x5c7, 0x5cf}, {0x5eb, 0x5ee}, {0x5f5, 0x605}, {0x610, 0x61a}, {0x61c, 0x61c}, {0x64b, 0x65f},
    {0x670, 0x670}, {0x6d6, 0x6dd}, {0x6df, 0x6e4}, {0x6e7, 0x6e8}, {0x6ea, 0x6ed}, {0x70e, 0x70f},
    {0x711, 0x711}, {0x730, 0x74c}, {0x7a6, 0x7b0}, {0x7b2, 0x7bf}, {0x7eb, 0x7f3}, {0x7fb, 0x7fd},
    {0x816, 0x819}, {0x81b, 0x823}, {0x825, 0x827}, {0x829, 0x82f}, {0x83f, 0x83f}, {0x859, 0x85d},
    {0x85f, 0x85f}, {0x86b, 0x86f}, {0x890, 0x89f}, {0x8ca, 0x902}, {0x93a, 0x93a}, {0x93c, 0x93c},
    {0x941, 0x948}, {0x94d, 0x94d}, {0x951, 0x957}, {0x962, 0x963}, {0x981, 0x981}, {0x984, 0x984},
    {0x98d, 0x98e}, {0x991, 0x992}, {0x9a9, 0x9a9}, {0x9b1, 0x9b1}, {0x9b3, 0x9b5}, {0x9ba, 0x9bc},
    {0x9be, 0x9be}, {0x9c1, 0x9c6}, {0x9c9, 0x9ca}, {0x9cd, 0x9cd}, {0x9cf, 0x9db}, {0x9de, 0x9de},
    {0x9e2, 0x9e5}, {0x9fe, 0xa02}, {0xa04, 0xa04}, {0xa0b, 0xa0e}, {0xa11, 0xa12}, {0xa29, 0xa29},
    {0xa31, 0xa31}, {0xa34, 0xa34}, {0xa37, 0xa37}, {0xa3a, 0xa3d}, {0xa41, 0xa58}, {0xa5d, 0xa5d},
    {0xa5f, 0xa65}, {0xa70, 0xa71}, {0xa75, 0xa75}, {0xa77, 0xa82}, {0xa84, 0xa84}, {0xa8e, 0xa8e},
    {0xa92, 0xa92}, {0xaa9, 0xaa9}, {0xab1, 0xab1}, {0xab4, 0xab4}, {0xaba, 0xabc}, {0xac1, 0xac8},
    {0xaca, 0xaca}, {0xacd, 0xacf}, {0xad1, 0xadf}, {0xae2, 0xae5}, {0xaf2, 0xaf8}, {0xafa, 0xb01},
    {0xb04, 0xb04}, {0xb0d, 0xb0e}, {0xb11, 0xb12}, {0xb29, 0xb29}, {0xb31, 0xb31}, {0xb34, 0xb34},
    {0xb3a, 0xb3c}, {0xb3e, 0xb3f}, {0xb41, 0xb46}, {0xb49, 0xb4a}, {0xb4d, 0xb5b}, {0xb5e, 0xb5e},
    {0xb62, 0xb65}, {0xb78, 0xb82}, {0xb84, 0xb84}, {0xb8b, 0xb8d}, {0xb91, 0xb91}, {0xb96, 0xb98},
    {0xb9b, 0xb9b}, {0xb9d, 0xb9d}, {0xba0, 0xba2}, {0xba5, 0xba7}, {0xbab, 0xbad}, {0xbba, 0xbbe},
    {0xbc0, 0xbc0}, {0xbc3, 0xbc5}, {0xbc9, 0xbc9}, {0xbcd, 0xbcf}, {0xbd1, 0xbe5}, {0xbfb, 0xc00},
    {0xc04, 0xc04}, {0xc0d, 0xc0d}, {0xc11, 0xc11}, {0xc29, 0xc29}, {0xc3a, 0xc3c}, {0xc3e, 0xc40},
    {0xc45, 0xc57}, {0xc5b, 0xc5b}, {0xc5e, 0xc5f}, {0xc62, 0xc65}, {0xc70, 0xc76}, {0xc81, 0xc81},
    {0xc8d, 0xc8d}, {0xc91, 0xc91}, {0xca9, 0xca9}, {0xcb4, 0xcb4}, {0xcba, 0xcbc}, {0xcbf, 0xcc0},
    {0xcc2, 0xcc2}, {0xcc5, 0xcdb}, {0xcdf, 0xcdf}, {0xce2, 0xce5}, {0xcf0, 0xcf0}, {0xcf4, 0xd01},
    {0xd0d, 0xd0d}, {0xd11, 0xd11}, {0xd3b, 0xd3c}, {0xd3e, 0xd3e}, {0xd41, 0xd45}, {0xd49, 0xd49},
    {0xd4d, 0xd4d}, {0xd50, 0xd53}, {0xd57, 0xd57}, {0xd62, 0xd65}, {0xd80, 0xd81}, {0xd84, 0xd84},
    {0xd97, 0xd99}, {0xdb2, 0xdb2}, {0xdbc, 0xdbc}, {0xdbe, 0xdbf}, {0xdc7, 0xdcf}, {0xdd2, 0xdd7},
    {0xddf, 0xde5}, {0xdf0, 0xdf1}, {0xdf5, 0xe00}, {0xe31, 0xe31}, {0xe34, 0xe3e}, {0xe47, 0xe4e},
    {0xe5c, 0xe80}, {0xe83, 0xe83}, {0xe85, 0xe85}, {0xe8b, 0xe8b}, {0xea4, 0xea4}, {0xea6, 0xea6},
    {0xeb1, 0xeb1}, {0xeb4, 0xebc}, {0xebe, 0xebf}, {0xec5, 0xec5}, {0xec7, 0xecf}, {0xeda, 0xedb},
    {0xee0, 0xeff}, {0xf18, 0xf19}, {0xf35, 0xf35}, {0xf37, 0xf37}, {0xf39, 0xf39}, {0xf48, 0xf48},
    {0xf6d, 0xf7e}, {0xf80, 0xf84}, {0xf86, 0xf87}, {0xf8d, 0xfbd}, {0xfc6, 0xfc6}, {0xfcd, 0xfcd},
    {0xfdb, 0xfff}, {0x102d, 0x1030}, {0x1032, 0x1037}, {0x1039, 0x103a}, {0x103d, 0x103e}, {0x1058, 0x1059},
    {0x105e, 0x1060}, {0x1071, 0x1074}, {0x1082, 0x1082}, {0x1085, 0x1086}, {0x108d, 0x108d},
    {0x109d, 0x109d}, {0x10c6, 0x10c6}, {0x10c8, 0x10cc}, {0x10ce, 0x10cf}, {0x1249, 0x1249},
    {0x124e, 0x124f}, {0x1257, 0x1257}, {0x1259, 0x1259}, {0x125e, 0x125f}, {0x1289, 0x1289},
    {0x128e, 0x128f}, {0x12b1, 0x12b1}, {0x12b6, 0x12b7}, {0x12bf, 0x12bf}, {0x12c1, 0x12c1},
    {0x12c6, 0x12c7}, {0x12d7, 0x12d7}, {0x1311, 0x1311}, {0x1316, 0x1317}, {0x135b, 0x135f},
    {0x137d, 0x137f}, {0x139a, 0x139f}, {0x13f6, 0x13f7}, {0x13fe, 0x13ff}, {0x1680, 0x1680},
    {0x169d, 0x169f}, {0x16f9, 0x16ff}, {0x1712, 0x171e}, {0x1732, 0x1734}, {0x1737, 0x173f},
    {0x1752, 0x175f}, {0x176d, 0x176d}, {0x1771, 0x177f}, {0x17b4, 0x17b5}, {0x17b7, 0x17bd},
    {0x17c6, 0x17c6}, {0x17c9, 0x17d3}, {0x17dd, 0x17df}, {0x17ea, 0x17ef}, {0x17fa, 0x17ff},
    {0x180b, 0x180f}, {0x181a, 0x181f}, {0x1879, 0x187f}, {0x1885, 0x1886}, {0x18a9, 0x18a9},
    {0x18ab, 0x18af}, {0x18f6, 0x18ff}, {0x191f, 0x1922}, {0x1927, 0x1928}, {0x192c, 0x192f},
    {0x1932, 0x1932}, {0x1939, 0x193f}, {0x1941, 0x1943}, {0x196e, 0x196f}, {0x1975, 0x197f},
    {0x19ac, 0x19af}, {0x19ca, 0x19cf}, {0x19db, 0x19dd}, {0x1a17, 0x1a18}, {0x1a1b, 0x1a1d},
    {0x1a56, 0x1a56}, {0x1a58, 0x1a60}, {0x1a62, 0x1a62}, {0x1a65, 0x1a6c}, {0x1a73, 0x1a7f},
    {0x1a8a, 0x1a8f}, {0x1a9a, 0x1a9f}, {0x1aae, 0x1b03}, {0x1b34, 0x1b3d}, {0x1b42, 0x1b44},
    {0x1b4d, 0x1b4d}, {0x1b6b, 0x1b73}, {0x1b80, 0x1b81}, {0x1ba2, 0x1ba5}, {0x1ba8, 0x1bad},
    {0x1be6, 0x1be6}, {0x1be8, 0x1be9}, {0x1bed, 0x1bed}, {0x1bef, 0x1bfb}, {0x1c2c, 0x1c33},
    {0x1c36, 0x1c3a}, {0x1c4a, 0x1c4c}, {0x1c8b, 0x1c8f}, {0x1cbb, 0x1cbc}, {0x1cc8, 0x1cd2},
    {0x1cd4, 0x1ce0}, {0x1ce2, 0x1ce8}, {0x1ced, 0x1ced}, {0x1cf4, 0x1cf4}, {0x1cf8, 0x1cf9},
    {0x1cfb, 0x1cff}, {0x1dc0, 0x1dff}, {0x1f16, 0x1f17}, {0x1f1e, 0x1f1f}, {0x1f46, 0x1f47},
    {0x1f4e, 0x1f4f}, {0x1f58, 0x1f58}, {0x1f5a, 0x1f5a}, {0x1f5c, 0x1f5c}, {0x1f5e, 0x1f5e},
    {0x1f7e, 0x1f7f}, {0x1fb5, 0x1fb5}, {0x1fc5, 0x1fc5}, {0x1fd4, 0x1fd5}, {0x1fdc, 0x1fdc},
    {0x1ff0, 0x1ff1}, {0x1ff5, 0x1ff5}, {0x1fff, 0x200f}, {0x2028, 0x202f}, {0x205f, 0x206f},
    {0x2072, 0x2073}, {0x208f, 0x208f}, {0x209d, 0x209f}, {0x20c2, 0x20ff}, {0x218c, 0x218f},
    {0x242a, 0x243f}, {0x244b, 0x245f}, {0x2b74, 0x2b75}, {0x2cef, 0x2cf1}, {0x2cf4, 0x2cf8},
    {0x2d26, 0x2d26}, {0x2d28, 0x2d2c}, {0x2d2e, 0x2d2f}, {0x2d68, 0x2d6e}, {0x2d71, 0x2d7f},
    {0x2d97, 0x2d9f}, {0x2da7, 0x2da7}, {0x2daf, 0x2daf}, {0x2db7, 0x2db7}, {0x2dbf, 0x2dbf},
    {0x2dc7, 0x2dc7}, {0x2dcf, 0x2dcf}, {0x2dd7, 0x2dd7}, {0x2ddf, 0x2dff}, {0x2e5e, 0x2e7f},
    {0x2e9a, 0x2e9a}, {0x2ef4, 0x2eff}, {0x2fd6, 0x2fef}, {0x3000, 0x3000}, {0x302a, 0x302f},
    {0x3040, 0x3040}, {0x3097, 0x309a}, {0x3100, 0x3104}, {0x3130, 0x3130}, {0x318f, 0x318f},
    {0x31e6, 0x31ee}, {0x321f, 0x321f}, {0xa48d, 0xa48f}, {0xa4c7, 0xa4cf}, {0xa62c, 0xa63f},
    {0xa66f, 0xa672}, {0xa674, 0xa67d}, {0xa69e, 0xa69f}, {0xa6f0, 0xa6f1}, {0xa6f8, 0xa6ff},
    {0xa7dd, 0xa7f0}, {0xa802, 0xa802}, {0xa806, 0xa806}, {0xa80b, 0xa80b}, {0xa825, 0xa826},
    {0xa82c, 0xa82f}, {0xa83a, 0xa83f}, {0xa878, 0xa87f}, {0xa8c4, 0xa8cd}, {0xa8da, 0xa8f1},
    {0xa8ff, 0xa8ff}, {0xa926, 0xa92d}, {0xa947, 0xa951}, {0xa953, 0xa95e}, {0xa97d, 0xa982},
    {0xa9b3, 0xa9b3}, {0xa9b6, 0xa9b9}, {0xa9bc, 0xa9bd}, {0xa9c0, 0xa9c0}, {0xa9ce, 0xa9ce},
    {0xa9da, 0xa9dd}, {0xa9e5, 0xa9e5}, {0xa9ff, 0xa9ff}, {0xaa29, 0xaa2e}, {0xaa31, 0xaa32},
    {0xaa35, 0xaa3f}, {0xaa43, 0xaa43}, {0xaa4c, 0xaa4c}, {0xaa4e, 0xaa4f}, {0xaa5a, 0xaa5b},
    {0xaa7c, 0xaa7c}, {0xaab0, 0xaab0}, {0xaab2, 0xaab4}, {0xaab7, 0xaab8}, {0xaabe, 0xaabf},
    {0xaac1, 0xaac1}, {0xaac3, 0xaada}, {0xaaec, 0xaaed}, {0xaaf6, 0xab00}, {0xab07, 0xab08},
    {0xab0f, 0xab10}, {0xab17, 0xab1f}, {0xab27, 0xab27}, {0xab2f, 0xab2f}, {0xab6c, 0xab6f},
    {0xabe5, 0xabe5}, {0xabe8, 0xabe8}, {0xabed, 0xabef}, {0xabfa, 0xabff}, {0xd7a4, 0xd7af},
    {0xd7c7, 0xd7ca}, {0xd7fc, 0xf8ff}, {0xfa6e, 0xfa6f}, {0xfada, 0xfaff}, {0xfb07, 0xfb12},
    {0xfb18, 0xfb1c}, {0xfb1e, 0xfb1e}, {0xfb37, 0xfb37}, {0xfb3d, 0xfb3d}, {0xfb3f, 0xfb3f},
    {0xfb42, 0xfb42}, {0xfb45, 0xfb45}, {0xfdd0, 0xfdef}, {0xfe00, 0xfe0f}, {0xfe1a, 0xfe2f},
    {0xfe53, 0xfe53}, {0xfe67, 0xfe67}, {0xfe6c, 0xfe6f}, {0xfe75, 0xfe75}, {0xfefd, 0xff00},
    {0xff9e, 0xff9f}, {0xffbf, 0xffc1}, {0xffc8, 0xffc9}, {0xffd0, 0xffd1}, {0xffd8, 0xffd9},
    {0xffdd, 0xffdf}, {0xffe7, 0xffe7}, {0xffef, 0xfffb}, {0xfffe, 0xffff}, {0x1000c, 0x1000c},
    {0x10027, 0x10027}, {0x1003b, 0x1003b}, {0x1003e, 0x1003e}, {0x1004e, 0x1004f}, {0x1005e, 0x1007f},
    {0x100fb, 0x100ff}, {0x10103, 0x10106}, {0x10134, 0x10136}, {0x1018f, 0x1018f}, {0x1019d, 0x1019f},
    {0x101a1, 0x101cf}, {0x101fd, 0x1027f}, {0x1029d, 0x1029f}, {0x102d1, 0x102e0}, {0x102fc, 0x102ff},
    {0x10324, 0x1032c}, {0x1034b, 0x1034f}, {0x10376, 0x1037f}, {0x1039e, 0x1039e}, {0x103c4, 0x103c7},
    {0x103d6, 0x103ff}, {0x1049e, 0x1049f}, {0x104aa, 0x104af}, {0x104d4, 0x104d7}, {0x104fc, 0x104ff},
    {0x10528, 0x1052f}, {0x10564, 0x1056e}, {0x1057b, 0x1057b}, {0x1058b, 0x1058b}, {0x10593, 0x10593},
    {0x10596, 0x10596}, {0x105a2, 0x105a2}, {0x105b2, 0x105b2}, {0x105ba, 0x105ba}, {0x105bd, 0x105bf},
    {0x105f4, 0x105ff}, {0x10737, 0x1073f}, {0x10756, 0x1075f}, {0x10768, 0x1077f}, {0x10786, 0x10786},
    {0x107b1, 0x107b1}, {0x107bb, 0x107ff}, {0x10806, 0x10807}, {0x10809, 0x10809}, {0x10836, 0x10836},
    {0x10839, 0x1083b}, {0x1083d, 0x1083e}, {0x10856, 0x10856}, {0x1089f, 0x108a6}, {0x108b0, 0x108df},
    {0x108f3, 0x108f3}, {0x108f6, 0x108fa}, {0x1091c, 0x1091e}, {0x1093a, 0x1093e}, {0x1095a, 0x1097f},
    {0x109b8, 0x109bb}, {0x109d0, 0x109d1}, {0x10a01, 0x10a0f}, {0x10a14, 0x10a14}, {0x10a18, 0x10a18},
    {0x10a36, 0x10a3f}, {0x10a49, 0x10a4f}, {0x10a59, 0x10a5f}, {0x10aa0, 0x10abf}, {0x10ae5, 0x10aea},
    {0x10af7, 0x10aff}, {0x10b36, 0x10b38}, {0x10b56, 0x10b57}, {0x10b73, 0x10b77}, {0x10b92, 0x10b98},
    {0x10b9d, 0x10ba8}, {0x10bb0, 0x10bff}, {0x10c49, 0x10c7f}, {0x10cb3, 0x10cbf}, {0x10cf3, 0x10cf9},
    {0x10d24, 0x10d2f}, {0x10d3a, 0x10d3f}, {0x10d66, 0x10d6d}, {0x10d86, 0x10d8d}, {0x10d90, 0x10e5f},
    {0x10e7f, 0x10e7f}, {0x10eaa, 0x10eac}, {0x10eae, 0x10eaf}, {0x10eb2, 0x10ec1}, {0x10ec8, 0x10ecf},
    {0x10ed9, 0x10eff}, {0x10f28, 0x10f2f}, {0x10f46, 0x10f50}, {0x10f5a, 0x10f6f}, {0x10f82, 0x10f85},
    {0x10f8a, 0x10faf}, {0x10fcc, 0x10fdf}, {0x10ff7, 0x10fff}, {0x11001, 0x11001}, {0x11038, 0x11046},
    {0x1104e, 0x11051}, {0x11070, 0x11070}, {0x11073, 0x11074}, {0x11076, 0x11081}, {0x110b3, 0x110b6},
    {0x110b9, 0x110ba}, {0x110bd, 0x110bd}, {0x110c2, 0x110cf}, {0x110e9, 0x110ef}, {0x110fa, 0x11102},
    {0x11127, 0x1112b}, {0x1112d, 0x11135}, {0x11148, 0x1114f}, {0x11173, 0x11173}, {0x11177, 0x11181},
    {0x111b6, 0x111be}, {0x111c0, 0x111c0}, {0x111c9, 0x111cc}, {0x111cf, 0x111cf}, {0x111e0, 0x111e0},
    {0x111f5, 0x111ff}, {0x11212, 0x11212}, {0x1122f, 0x11231}, {0x11234, 0x11237}, {0x1123e, 0x1123e},
    {0x11241, 0x1127f}, {0x11287, 0x11287}, {0x11289, 0x11289}, {0x1128e, 0x1128e}, {0x1129e, 0x1129e},
    {0x112aa, 0x112af}, {0x112df, 0x112df}, {0x112e3, 0x112ef}, {0x112fa, 0x11301}, {0x11304, 0x11304},
    {0x1130d, 0x1130e}, {0x11311, 0x11312}, {0x11329, 0x11329}, {0x11331, 0x11331}, {0x11334, 0x11334},
    {0x1133a, 0x1133c}, {0x1133e, 0x1133e}, {0x11340, 0x11340}, {0x11345, 0x11346}, {0x11349, 0x1134a},
    {0x1134d, 0x1134f}, {0x11351, 0x1135c}, {0x11364, 0x1137f}, {0x1138a, 0x1138a}, {0x1138c, 0x1138d},
    {0x1138f, 0x1138f}, {0x113b6, 0x113b6}, {0x113b8, 0x113b8}, {0x113bb, 0x113c9}, {0x113cb, 0x113cb},
    {0x113ce, 0x113d0}, {0x113d2, 0x113d2}, {0x113d6, 0x113d6}, {0x113d9, 0x113ff}, {0x11438, 0x1143f},
    {0x11442, 0x11444}, {0x11446, 0x11446}, {0x1145c, 0x1145c}, {0x1145e, 0x1145e}, {0x11462, 0x1147f},
    {0x114b0, 0x114b0}, {0x114b3, 0x114b8}, {0x114ba, 0x114ba}, {0x114bd, 0x114bd}, {0x114bf, 0x114c0},
    {0x114c2, 0x114c3}, {0x114c8, 0x114cf}, {0x114da, 0x1157f}, {0x115af, 0x115af}, {0x115b2, 0x115b7},
    {0x115bc, 0x115bd}, {0x115bf, 0x115c0}, {0x115dc, 0x115ff}, {0x11633, 0x1163a}, {0x1163d, 0x1163d},
    {0x1163f, 0x11640}, {0x11645, 0x1164f}, {0x1165a, 0x1165f}, {0x1166d, 0x1167f}, {0x116ab, 0x116ab},
    {0x116ad, 0x116ad}, {0x116b0, 0x116b7}, {0x116ba, 0x116bf}, {0x116ca, 0x116cf}, {0x116e4, 0x116ff},
    {0x1171b, 0x1171d}, {0x1171f, 0x1171f}, {0x11722, 0x11725}, {0x11727, 0x1172f}, {0x11747, 0x117ff},
    {0x1182f, 0x11837}, {0x11839, 0x1183a}, {0x1183c, 0x1189f}, {0x118f3, 0x118fe}, {0x11907, 0x11908},
    {0x1190a, 0x1190b}, {0x11914, 0x11914}, {0x11917, 0x11917}, {0x11930, 0x11930}, {0x11936, 0x11936},
    {0x11939, 0x1193e}, {0x11943, 0x11943}, {0x11947, 0x1194f}, {0x1195a, 0x1199f}, {0x119a8, 0x119a9},
    {0x119d4, 0x119db}, {0x119e0, 0x119e0}, {0x119e5, 0x119ff}, {0x11a01, 0x11a0a}, {0x11a33, 0x11a38},
    {0x11a3b, 0x11a3e}, {0x11a47, 0x11a4f}, {0x11a51, 0x11a56}, {0x11a59, 0x11a5b}, {0x11a8a, 0x11a96},
    {0x11a98, 0x11a99}, {0x11aa3, 0x11aaf}, {0x11af9, 0x11aff}, {0x11b0a, 0x11b60}, {0x11b62, 0x11b64},
    {0x11b66, 0x11b66}, {0x11b68, 0x11bbf}, {0x11be2, 0x11bef}, {0x11bfa, 0x11bff}, {0x11c09, 0x11c09},
    {0x11c30, 0x11c3d}, {0x11c3f, 0x11c3f}, {0x11c46, 0x11c4f}, {0x11c6d, 0x11c6f}, {0x11c90, 0x11ca8},
    {0x11caa, 0x11cb0}, {0x11cb2, 0x11cb3}, {0x11cb5, 0x11cff}, {0x11d07, 0x11d07}, {0x11d0a, 0x11d0a},
    {0x11d31, 0x11d45}, {0x11d47, 0x11d4f}, {0x11d5a, 0x11d5f}, {0x11d66, 0x11d66}, {0x11d69, 0x11d69},
    {0x11d8f, 0x11d92}, {0x11d95, 0x11d95}, {0x11d97, 0x11d97}, {0x11d99, 0x11d9f}, {0x11daa, 0x11daf},
    {0x11ddc, 0x11ddf}, {0x11dea, 0x11edf}, {0x11ef3, 0x11ef4}, {0x11ef9, 0x11f01}, {0x11f11, 0x11f11},
    {0x11f36, 0x11f3d}, {0x11f40, 0x11f42}, {0x11f5a, 0x11faf}, {0x11fb1, 0x11fbf}, {0x11ff2, 0x11ffe},
    {0x1239a, 0x123ff}, {0x1246f, 0x1246f}, {0x12475, 0x1247f}, {0x12544, 0x12f8f}, {0x12ff3, 0x12fff},
    {0x13430, 0x13440}, {0x13447, 0x1345f}, {0x143fb, 0x143ff}, {0x14647, 0x160ff}, {0x1611e, 0x16129},
    {0x1612d, 0x1612f}, {0x1613a, 0x167ff}, {0x16a39, 0x16a3f}, {0x16a5f, 0x16a5f}, {0x16a6a, 0x16a6d},
    {0x16abf, 0x16abf}, {0x16aca, 0x16acf}, {0x16aee, 0x16af4}, {0x16af6, 0x16aff}, {0x16b30, 0x16b36},
    {0x16b46, 0x16b4f}, {0x16b5a, 0x16b5a}, {0x16b62, 0x16b62}, {0x16b78, 0x16b7c}, {0x16b90, 0x16d3f},
    {0x16d7a, 0x16e3f}, {0x16e9b, 0x16e9f}, {0x16eb9, 0x16eba}, {0x16ed4, 0x16eff}, {0x16f4b, 0x16f4f},
    {0x16f88, 0x16f92}, {0x16fa0, 0x16fdf}, {0x16fe4, 0x16ff1}, {0x16ff7, 0x16fff}, {0x18cd6, 0x18cfe},
    {0x18d1f, 0x18d7f}, {0x18df3, 0x1afef}, {0x1aff4, 0x1aff4}, {0x1affc, 0x1affc}, {0x1afff, 0x1afff},
    {0x1b123, 0x1b131}, {0x1b133, 0x1b14f}, {0x1b153, 0x1b154}, {0x1b156, 0x1b163}, {0x1b168, 0x1b16f},
    {0x1b2fc, 0x1bbff}, {0x1bc6b, 0x1bc6f}, {0x1bc7d, 0x1bc7f}, {0x1bc89, 0x1bc8f}, {0x1bc9a, 0x1bc9b},
    {0x1bc9d, 0x1bc9e}, {0x1bca0, 0x1cbff}, {0x1ccfd, 0x1ccff}, {0x1ceb4, 0x1ceb9}, {0x1ced1, 0x1cedf},
    {0x1cef1, 0x1cf4f}, {0x1cfc4, 0x1cfff}, {0x1d0f6, 0x1d0ff}, {0x1d127, 0x1d128}, {0x1d165, 0x1d169},
    {0x1d16d, 0x1d182}, {0x1d185, 0x1d18b}, {0x1d1aa, 0x1d1ad}, {0x1d1eb, 0x1d1ff}, {0x1d242, 0x1d244},
    {0x1d246, 0x1d2bf}, {0x1d2d4, 0x1d2df}, {0x1d2f4, 0x1d2ff}, {0x1d357, 0x1d35f}, {0x1d379, 0x1d3ff},
    {0x1d455, 0x1d455}, {0x1d49d, 0x1d49d}, {0x1d4a0, 0x1d4a1}, {0x1d4a3, 0x1d4a4}, {0x1d4a7, 0x1d4a8},
    {0x1d4ad, 0x1d4ad}, {0x1d4ba, 0x1d4ba}, {0x1d4bc, 0x1d4bc}, {0x1d4c4, 0x1d4c4}, {0x1d506, 0x1d506},
    {0x1d50b, 0x1d50c}, {0x1d515, 0x1d515}, {0x1d51d, 0x1d51d}, {0x1d53a, 0x1d53a}, {0x1d53f, 0x1d53f},
    {0x1d545, 0x1d545}, {0x1d547, 0x1d549}, {0x1d551, 0x1d551}, {0x1d6a6, 0x1d6a7}, {0x1d7cc, 0x1d7cd},
    {0x1da00, 0x1da36}, {0x1da3b, 0x1da6c}, {0x1da75, 0x1da75}, {0x1da84, 0x1da84}, {0x1da8c, 0x1deff},
    {0x1df1f, 0x1df24}, {0x1df2b, 0x1e02f}, {0x1e06e, 0x1e0ff}, {0x1e12d, 0x1e136}, {0x1e13e, 0x1e13f},
    {0x1e14a, 0x1e14d}, {0x1e150, 0x1e28f}, {0x1e2ae, 0x1e2bf}, {0x1e2ec, 0x1e2ef}, {0x1e2fa, 0x1e2fe},
    {0x1e300, 0x1e4cf}, {0x1e4ec, 0x1e4ef}, {0x1e4fa, 0x1e5cf}, {0x1e5ee, 0x1e5ef}, {0x1e5fb, 0x1e5fe},
    {0x1e600, 0x1e6bf}, {0x1e6df, 0x1e6df}, {0x1e6e3, 0x1e6e3}, {0x1e6e6, 0x1e6e6}, {0x1e6ee, 0x1e6ef},
    {0x1e6f5, 0x1e6fd}, {0x1e700, 0x1e7df}, {0x1e7e7, 0x1e7e7}, {0x1e7ec, 0x1e7ec}, {0x1e7ef, 0x1e7ef},
    {0x1e7ff, 0x1e7ff}, {0x1e8c5, 0x1e8c6}, {0x1e8d0, 0x1e8ff}, {0x1e944, 0x1e94a}, {0x1e94c, 0x1e94f},
    {0x1e95a, 0x1e95d}, {0x1e960, 0x1ec70}, {0x1ecb5, 0x1ed00}, {0x1ed3e, 0x1edff}, {0x1ee04, 0x1ee04},
    {0x1ee20, 0x1ee20}, {0x1ee23, 0x1ee23}, {0x1ee25, 0x1ee26}, {0x1ee28, 0x1ee28}, {0x1ee33, 0x1ee33},
    {0x1ee38, 0x1ee38}, {0x1ee3a, 0x1ee3a}, {0x1ee3c, 0x1ee41}, {0x1ee43, 0x1ee46}, {0x1ee48, 0x1ee48},
    {0x1ee4a, 0x1ee4a}, {0x1ee4c, 0x1ee4c}, {0x1ee50, 0x1ee50}, {0x1ee53, 0x1ee53}, {0x1ee55, 0x1ee56},
    {0x1ee58, 0x1ee58}, {0x1ee5a, 0x1ee5a}, {0x1ee5c, 0x1ee5c}, {0x1ee5e, 0x1ee5e}, {0x1ee60, 0x1ee60},
    {0x1ee63, 0x1ee63}, {0x1ee65, 0x1ee66}, {0x1ee6b, 0x1ee6b}, {0x1ee73, 0x1ee73}, {0x1ee78, 0x1ee78},
    {0x1ee7d, 0x1ee7d}, {0x1ee7f, 0x1ee7f}, {0x1ee8a, 0x1ee8a}, {0x1ee9c, 0x1eea0}, {0x1eea4, 0x1eea4},
    {0x1eeaa, 0x1eeaa}, {0x1eebc, 0x1eeef}, {0x1eef2, 0x1efff}, {0x1f02c, 0x1f02f}, {0x1f094, 0x1f09f},
    {0x1f0af, 0x1f0b0}, {0x1f0c0, 0x1f0c0}, {0x1f0d0, 0x1f0d0}, {0x1f0f6, 0x1f0ff}, {0x1f1ae, 0x1f1e5},
    {0x1f203, 0x1f20f}, {0x1f23c, 0x1f23f}, {0x1f249, 0x1f24f}, {0x1f252, 0x1f25f}, {0x1f266, 0x1f2ff},
    {0x1f6d9, 0x1f6db}, {0x1f6ed, 0x1f6ef}, {0x1f6fd, 0x1f6ff}, {0x1f7da, 0x1f7df}, {0x1f7ec, 0x1f7ef},
    {0x1f7f1, 0x1f7ff}, {0x1f80c, 0x1f80f}, {0x1f848, 0x1f84f}, {0x1f85a, 0x1f85f}, {0x1f888, 0x1f88f},
    {0x1f8ae, 0x1f8af}, {0x1f8bc, 0x1f8bf}, {0x1f8c2, 0x1f8cf}, {0x1f8d9, 0x1f8ff}, {0x1fa58, 0x1fa5f},
    {0x1fa6e, 0x1fa6f}, {0x1fa7d, 0x1fa7f}, {0x1fa8b, 0x1fa8d}, {0x1fac7, 0x1fac7}, {0x1fac9, 0x1facc},
    {0x1fadd, 0x1fade}, {0x1faeb, 0x1faee}, {0x1faf9, 0x1faff}, {0x1fb93, 0x1fb93}, {0x1fbfb, 0x1ffff},
    {0x2a6e0, 0x2a6ff}, {0x2b81e, 0x2b81f}, {0x2ceae, 0x2ceaf}, {0x2ebe1, 0x2ebef}, {0x2ee5e, 0x2f7ff},
    {0x2fa1e, 0x2ffff}, {0x3134b, 0x3134f}, {0x3347a, 0x10ffff}
};

bool debug_escaped(char32_t c) {
  const auto* end = std::end(kDebugEscaped);
  const auto* it = std::upper_bound(std::begin(kDebugEscaped), end, c,
                                    [](char32_t value, const auto& range) { return value < range.first; });
  return it != std::begin(kDebugEscaped) && c <= std::prev(it)->second;
}

// Length of the well-formed UTF-8 sequence at `s`, 0 when there is none.
std::size_t utf8_sequence(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

bool valid_utf8(std::string_view s) {
  while (!s.empty()) {
    const std::size_t length = utf8_sequence(s);
    if (length == 0) return false;
    s.remove_prefix(length);
  }
  return true;
}

char32_t decode_utf8(std::string_view s, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  switch (length) {
    case 1: return byte(0);
    case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A string as messages quote it: in double quotes, with \" \\ \n \r \t \0 and \u{..} escapes.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    const std::size_t length = std::max<std::size_t>(1, utf8_sequence(s));
    const char32_t c = decode_utf8(s, length);
    switch (c) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (debug_escaped(c)) {
          char hex[8];
          const auto printed = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
          out += "\\u{";
          out.append(hex, printed.ptr);
          out += '}';
        } else {
          out.append(s.substr(0, length));
        }
    }
    s.remove_prefix(length);
  }
  out += '"';
  return out;
}

// The shortest decimal that reads back as `value`: plain notation with at least one fraction digit
// from 1e-5 to below 1e16, otherwise a mantissa and an exponent without "+" or padding:
// 3.0, 0.001, 1e-7, 1e20, 1.8446744073709552e19.
std::string shortest(double value) {
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[40];
  const auto printed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(printed.ptr - buf));
  std::string out = text.front() == '-' ? "-" : "";
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(out.size(), e - out.size())) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exponent_text = text.substr(e + 1);
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+'), exponent_text.data() + exponent_text.size(),
                  exponent);
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits.front();
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// ---- Numbers --------------------------------------------------------------------------------

// A parsed number: integers stay integers while they fit.
struct Number {
  enum class Kind { u64, i64, f64 };
  Kind kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

Number unsigned_number(std::uint64_t u) { return {.kind = Number::Kind::u64, .u = u}; }
Number float_number(double f) { return {.kind = Number::Kind::f64, .f = f}; }

// Narrowing to f32: rounded to nearest, infinite from halfway past the largest float on.
float narrow_to_f32(double d) {
  constexpr double rounds_to_infinity = 0x1.ffffffp127;
  const bool negative = std::signbit(d);
  if (std::fabs(d) >= rounds_to_infinity) {
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  if (std::fabs(d) > std::numeric_limits<float>::max()) {
    return negative ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
  }
  return static_cast<float>(d);
}

std::string unexpected_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::u64: return "integer `" + std::to_string(n.u) + '`';
    case Number::Kind::i64: return "integer `" + std::to_string(n.i) + '`';
    case Number::Kind::f64: return "floating point `" + shortest(n.f) + '`';
  }
  return {};
}

const std::array<double, 309>& powers_of_ten() {
  static const std::array<double, 309> table = [] {
    std::array<double, 309> powers{};
    for (std::size_t i = 0; i < powers.size(); ++i) {
      const std::string literal = "1e" + std::to_string(i);
      powers[i] = std::strtod(literal.c_str(), nullptr);
    }
    return powers;
  }();
  return table;
}

// Whether a * 10 + b passes max.
template <class T>
bool overflows(T a, T b, T max) {
  return a >= max / 10 && (a > max / 10 || b > max % 10);
}

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
}

// significand * 10^exponent with one rounding for exponents up to 308 (more steps below that).
FloatStep f64_from_parts(Reader& r, bool positive, std::uint64_t significand, std::int32_t exponent) {
  const auto& powers = powers_of_ten();
  double f = static_cast<double>(significand);
  for (;;) {
    const std::int64_t magnitude = exponent < 0 ? -static_cast<std::int64_t>(exponent) : exponent;
    if (magnitude < static_cast<std::int64_t>(powers.size())) {
      if (exponent >= 0) {
        f *= powers[static_cast<std::size_t>(magnitude)];
        if (std::isinf(f)) return std::unexpected(r.error(Code::number_out_of_range));
      } else {
        f /= powers[static_cast<std::size_t>(magnitude)];
      }
      break;
    }
    if (f == 0.0) break;
    if (exponent >= 0) return std::unexpected(r.error(Code::number_out_of_range));
    f /= 1e308;
    exponent += 308;
  }
  return positive ? f : -f;
}

FloatStep parse_exponent_overflow(Reader& r, bool positive, bool zero_significand, bool positive_exponent) {
  if (!zero_significand && positive_exponent) return std::unexpected(r.error(Code::number_out_of_range));
  while (is_digit(r.peek_or_null())) r.eat();
  return positive ? 0.0 : -0.0;
}

FloatStep parse_exponent(Reader& r, bool positive, std::uint64_t significand, std::int32_t starting_exponent) {
  r.eat();
  bool positive_exponent = true;
  if (r.peek_or_null() == '+') {
    r.eat();
  } else if (r.peek_or_null() == '-') {
    r.eat();
    positive_exponent = false;
  }
  const auto next = r.next();
  if (!next) return std::unexpected(r.error(Code::eof_value));
  if (!is_digit(*next)) return std::unexpected(r.error(Code::invalid_number));
  std::int32_t exponent = *next - '0';
  while (is_digit(r.peek_or_null())) {
    const std::int32_t digit = r.peek_or_null() - '0';
    r.eat();
    if (overflows<std::int32_t>(exponent, digit, std::numeric_limits<std::int32_t>::max())) {
      return parse_exponent_overflow(r, positive, significand == 0, positive_exponent);
    }
    exponent = exponent * 10 + digit;
  }
  const std::int32_t total = positive_exponent ? saturate(std::int64_t{starting_exponent} + exponent)
                                               : saturate(std::int64_t{starting_exponent} - exponent);
  return f64_from_parts(r, positive, significand, total);
}

// Fraction digits past what a u64 holds are dropped.
FloatStep parse_decimal_overflow(Reader& r, bool positive, std::uint64_t significand, std::int32_t exponent) {
  while (is_digit(r.peek_or_null())) r.eat();
  const unsigned char c = r.peek_or_null();
  if (c == 'e' || c == 'E') return parse_exponent(r, positive, significand, exponent);
  return f64_from_parts(r, positive, significand, exponent);
}

FloatStep parse_decimal(Reader& r, bool positive, std::uint64_t significand, std::int32_t exponent_before_point) {
  r.eat();
  std::int32_t exponent_after_point = 0;
  while (is_digit(r.peek_or_null())) {
    const std::uint64_t digit = r.peek_or_null() - '0';
    if (overflows<std::uint64_t>(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
      return parse_decimal_overflow(r, positive, significand, exponent_before_point + exponent_after_point);
    }
    r.eat();
    significand = significand * 10 + digit;
    --exponent_after_point;
  }
  if (exponent_after_point == 0) {
    return std::unexpected(r.peek_error(r.peek() ? Code::invalid_number : Code::eof_value));
  }
  const std::int32_t exponent = exponent_before_point + exponent_after_point;
  const unsigned char c = r.peek_or_null();
  if (c == 'e' || c == 'E') return parse_exponent(r, positive, significand, exponent);
  return f64_from_parts(r, positive, significand, exponent);
}

// Integer digits past what a u64 holds only scale it.
FloatStep parse_long_integer(Reader& r, bool positive, std::uint64_t significand) {
  std::int32_t exponent = 0;
  for (;;) {
    const unsigned char c = r.peek_or_null();
    if (is_digit(c)) {
      r.eat();
      ++exponent;
    } else if (c == '.') {
      return parse_decimal(r, positive, significand, exponent);
    } else if (c == 'e' || c == 'E') {
      return parse_exponent(r, positive, significand, exponent);
    } else {
      return f64_from_parts(r, positive, significand, exponent);
    }
  }
}

std::expected<Number, Fault> parse_number(Reader& r, bool positive, std::uint64_t significand) {
  const unsigned char c = r.peek_or_null();
  if (c == '.' || c == 'e' || c == 'E') {
    const auto f = c == '.' ? parse_decimal(r, positive, significand, 0) : parse_exponent(r, positive, significand, 0);
    if (!f) return std::unexpected(f.error());
    return float_number(*f);
  }
  if (positive) return unsigned_number(significand);
  const auto negated = static_cast<std::int64_t>(0 - significand);
  // Below i64::MIN, and -0, become floats.
  if (negated >= 0) return float_number(-static_cast<double>(significand));
  return Number{.kind = Number::Kind::i64, .i = negated};
}

// After the sign, if any.
std::expected<Number, Fault> parse_integer(Reader& r, bool positive) {
  const auto next = r.next();
  if (!next) return std::unexpected(r.error(Code::eof_value));
  if (*next == '0') {
    if (is_digit(r.peek_or_null())) return std::unexpected(r.peek_error(Code::invalid_number));
    return parse_number(r, positive, 0);
  }
  if (!is_digit(*next)) return std::unexpected(r.error(Code::invalid_number));
  std::uint64_t significand = *next - '0';
  for (;;) {
    const unsigned char c = r.peek_or_null();
    if (!is_digit(c)) return parse_number(r, positive, significand);
    const std::uint64_t digit = c - '0';
    if (overflows<std::uint64_t>(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
      const auto f = parse_long_integer(r, positive, significand);
      if (!f) return std::unexpected(f.error());
      return float_number(*f);
    }
    r.eat();
    significand = significand * 10 + digit;
  }
}

// ---- Skipping (unknown members) -------------------------------------------------------------
// Skipped values are checked less strictly than read ones: numbers are not range checked, strings
// not checked for UTF-8, and nesting is not limited.

Step ignore_exponent(Reader& r) {
  r.eat();
  if (r.peek_or_null() == '+' || r.peek_or_null() == '-') r.eat();
  if (!is_digit(r.next_or_null())) return std::unexpected(r.error(Code::invalid_number));
  while (is_digit(r.peek_or_null())) r.eat();
  return {};
}

Step ignore_decimal(Reader& r) {
  r.eat();
  bool any_digit = false;
  while (is_digit(r.peek_or_null())) {
    r.eat();
    any_digit = true;
  }
  if (!any_digit) return std::unexpected(r.peek_error(Code::invalid_number));
  const unsigned char c = r.peek_or_null();
  if (c == 'e' || c == 'E') return ignore_exponent(r);
  return {};
}

Step ignore_integer(Reader& r) {
  const unsigned char first = r.next_or_null();
  if (first == '0') {
    if (is_digit(r.peek_or_null())) return std::unexpected(r.peek_error(Code::invalid_number));
  } else if (is_digit(first)) {
    while (is_digit(r.peek_or_null())) r.eat();
  } else {
    return std::unexpected(r.error(Code::invalid_number));
  }
  const unsigned char c = r.peek_or_null();
  if (c == '.') return ignore_decimal(r);
  if (c == 'e' || c == 'E') return ignore_exponent(r);
  return {};
}

// ---- Strings --------------------------------------------------------------------------------

bool is_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::expected<std::uint32_t, Fault> decode_hex_escape(Reader& r) {
  if (r.index + 4 > r.bytes.size()) {
    r.index = r.bytes.size();
    return std::unexpected(r.error(Code::eof_string));
  }
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const int value = hex_value(r.bytes[r.index]);
    r.eat();
    if (value < 0) return std::unexpected(r.error(Code::invalid_escape));
    n = n << 4 | static_cast<std::uint32_t>(value);
  }
  return n;
}

// After a backslash; appends what the escape stands for.
Step parse_escape(Reader& r, std::string& out) {
  const auto c = r.next();
  if (!c) return std::unexpected(r.error(Code::eof_string));
  switch (*c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return std::unexpected(r.error(Code::invalid_escape));
  }
  const auto first = decode_hex_escape(r);
  if (!first) return std::unexpected(first.error());
  if (*first >= 0xDC00 && *first <= 0xDFFF) return std::unexpected(r.error(Code::lone_leading_surrogate));
  if (*first < 0xD800 || *first > 0xDBFF) {
    append_utf8(out, *first);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (const unsigned char expected : {'\\', 'u'}) {
    const auto c2 = r.peek();
    if (!c2) return std::unexpected(r.error(Code::eof_string));
    r.eat();
    if (*c2 != expected) return std::unexpected(r.error(Code::unexpected_end_of_hex_escape));
  }
  const auto second = decode_hex_escape(r);
  if (!second) return std::unexpected(second.error());
  if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(r.error(Code::lone_leading_surrogate));
  append_utf8(out, ((*first - 0xD800) << 10 | (*second - 0xDC00)) + 0x10000);
  return {};
}

// After the opening quote. The view is into the input or the reader's scratch space and lasts
// until the next string is parsed.
std::expected<std::string_view, Fault> parse_str(Reader& r) {
  std::string& scratch = r.scratch;
  scratch.clear();
  const auto chunk = [&](std::size_t from) {
    return std::string_view(reinterpret_cast<const char*>(r.bytes.data()) + from, r.index - from);
  };
  std::size_t start = r.index;
  for (;;) {
    while (r.index < r.bytes.size() && !is_escape(r.bytes[r.index])) r.eat();
    if (r.index == r.bytes.size()) return std::unexpected(r.error(Code::eof_string));
    switch (r.bytes[r.index]) {
      case '"': {
        std::string_view text;
        if (scratch.empty()) {
          text = chunk(start);
        } else {
          scratch.append(chunk(start));
          text = scratch;
        }
        r.eat();
        if (!valid_utf8(text)) return std::unexpected(r.error(Code::invalid_unicode_code_point));
        return text;
      }
      case '\\':
        scratch.append(chunk(start));
        r.eat();
        if (auto step = parse_escape(r, scratch); !step) return std::unexpected(step.error());
        start = r.index;
        break;
      default:
        r.eat();
        return std::unexpected(r.error(Code::control_character));
    }
  }
}

Step ignore_escape(Reader& r) {
  const auto c = r.next();
  if (!c) return std::unexpected(r.error(Code::eof_string));
  switch (*c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return {};
    case 'u': {
      const auto n = decode_hex_escape(r);
      if (!n) return std::unexpected(n.error());
      return {};
    }
    default: return std::unexpected(r.error(Code::invalid_escape));
  }
}

Step ignore_str(Reader& r) {
  for (;;) {
    while (r.index < r.bytes.size() && !is_escape(r.bytes[r.index])) r.eat();
    if (r.index == r.bytes.size()) return std::unexpected(r.error(Code::eof_string));
    switch (r.bytes[r.index]) {
      case '"': r.eat(); return {};
      case '\\':
        r.eat();
        if (auto step = ignore_escape(r); !step) return step;
        break;
      default: return std::unexpected(r.error(Code::control_character));
    }
  }
}

Step parse_ident(Reader& r, std::string_view rest) {
  for (const char expected : rest) {
    const auto c = r.next();
    if (!c) return std::unexpected(r.error(Code::eof_value));
    if (*c != static_cast<unsigned char>(expected)) return std::unexpected(r.error(Code::expected_ident));
  }
  return {};
}

// Skips one value of any depth without recursing.
Step ignore_value(Reader& r) {
  std::string& frames = r.frames;
  frames.clear();
  std::optional<unsigned char> enclosing;
  for (;;) {
    const auto c = r.skip_whitespace();
    if (!c) return std::unexpected(r.peek_error(Code::eof_value));
    std::optional<unsigned char> frame;
    Step step;
    switch (*c) {
      case 'n': r.eat(); step = parse_ident(r, "ull"); break;
      case 't': r.eat(); step = parse_ident(r, "rue"); break;
      case 'f': r.eat(); step = parse_ident(r, "alse"); break;
      case '-': r.eat(); step = ignore_integer(r); break;
      case '"': r.eat(); step = ignore_str(r); break;
      case '[':
      case '{':
        if (enclosing) frames += static_cast<char>(*std::exchange(enclosing, std::nullopt));
        r.eat();
        frame = *c;
        break;
      default:
        if (!is_digit(*c)) return std::unexpected(r.peek_error(Code::expected_value));
        step = ignore_integer(r);
    }
    if (!step) return step;

    bool accept_comma = false;
    unsigned char open = 0;
    if (frame) {
      open = *frame;
    } else if (enclosing) {
      accept_comma = true;
      open = *std::exchange(enclosing, std::nullopt);
    } else if (!frames.empty()) {
      accept_comma = true;
      open = static_cast<unsigned char>(frames.back());
      frames.pop_back();
    } else {
      return {};
    }

    for (;;) {
      const auto d = r.skip_whitespace();
      if (d == ',' && accept_comma) {
        r.eat();
        break;
      }
      const bool closes = (d == ']' && open == '[') || (d == '}' && open == '{');
      if (!closes) {
        if (!d) return std::unexpected(r.peek_error(open == '[' ? Code::eof_list : Code::eof_object));
        if (!accept_comma) break;
        return std::unexpected(
            r.peek_error(open == '[' ? Code::expected_list_comma_or_end : Code::expected_object_comma_or_end));
      }
      r.eat();
      if (frames.empty()) return {};
      open = static_cast<unsigned char>(frames.back());
      frames.pop_back();
      accept_comma = true;
    }

    if (open == '{') {
      const auto quote = r.skip_whitespace();
      if (!quote) return std::unexpected(r.peek_error(Code::eof_object));
      if (*quote != '"') return std::unexpected(r.peek_error(Code::key_must_be_a_string));
      r.eat();
      if (auto skipped = ignore_str(r); !skipped) return skipped;
      const auto colon = r.skip_whitespace();
      if (!colon) return std::unexpected(r.peek_error(Code::eof_object));
      if (*colon != ':') return std::unexpected(r.peek_error(Code::expected_colon));
      r.eat();
    }
    enclosing = open;
  }
}

// ---- Structure ------------------------------------------------------------------------------

Step parse_object_colon(Reader& r) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(Code::eof_object));
  if (*c != ':') return std::unexpected(r.peek_error(Code::expected_colon));
  r.eat();
  return {};
}

// Whether another element follows; consumes the comma before it.
std::expected<bool, Fault> has_next_element(Reader& r, bool& first) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(Code::eof_list));
  if (*c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (*c != ',') return std::unexpected(r.peek_error(Code::expected_list_comma_or_end));
  r.eat();
  const auto after = r.skip_whitespace();
  if (!after) return std::unexpected(r.peek_error(Code::eof_value));
  if (*after == ']') return std::unexpected(r.peek_error(Code::trailing_comma));
  return true;
}

// Whether another member follows; consumes the comma before it, leaves its opening quote.
std::expected<bool, Fault> has_next_key(Reader& r, bool& first) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(Code::eof_object));
  if (*c == '}') return false;
  if (first) {
    first = false;
    if (*c == '"') return true;
    return std::unexpected(r.peek_error(Code::key_must_be_a_string));
  }
  if (*c != ',') return std::unexpected(r.peek_error(Code::expected_object_comma_or_end));
  r.eat();
  const auto after = r.skip_whitespace();
  if (!after) return std::unexpected(r.peek_error(Code::eof_value));
  if (*after == '"') return true;
  return std::unexpected(r.peek_error(*after == '}' ? Code::trailing_comma : Code::key_must_be_a_string));
}

// The next member name, copied; failures carry an unknown key in their path.
std::expected<std::optional<std::string>, Fault> next_key(Reader& r, bool& first) {
  const PathScope unknown(r, unknown_segment());
  const auto more = has_next_key(r, first);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::nullopt;
  r.eat();
  const auto key = parse_str(r);
  if (!key) return std::unexpected(key.error());
  return std::string(*key);
}

Step end_seq(Reader& r) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(Code::eof_list));
  if (*c == ']') {
    r.eat();
    return {};
  }
  if (*c == ',') {
    r.eat();
    const auto after = r.skip_whitespace();
    return std::unexpected(r.peek_error(after == ']' ? Code::trailing_comma : Code::trailing_characters));
  }
  return std::unexpected(r.peek_error(Code::trailing_characters));
}

Step end_map(Reader& r) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(Code::eof_object));
  if (*c == '}') {
    r.eat();
    return {};
  }
  return std::unexpected(r.peek_error(*c == ',' ? Code::trailing_comma : Code::trailing_characters));
}

// Runs `visit` inside one more level of nesting (the opening bracket is next), then closes it.
// The closing bracket is consumed even when the visit failed, so a data failure is reported at
// the position after it.
template <class Visit>
Step nested(Reader& r, unsigned char open, Visit&& visit) {
  if (--r.remaining_depth == 0) return std::unexpected(r.peek_error(Code::recursion_limit));
  r.eat();
  Step visited = visit();
  ++r.remaining_depth;
  Step closed = open == '[' ? end_seq(r) : end_map(r);
  return visited ? closed : visited;
}

// What the next value is, for "invalid type" failures; consumes scalars to report them.
Fault peek_invalid_type(Reader& r, std::string_view expected) {
  const auto invalid = [&](std::string_view found) {
    return r.data("invalid type: " + std::string(found) + ", expected " + std::string(expected));
  };
  Fault fault;
  const unsigned char c = r.peek_or_null();
  switch (c) {
    case 'n':
    case 't':
    case 'f': {
      r.eat();
      const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
      if (auto step = parse_ident(r, rest); !step) return step.error();
      fault = invalid(c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`");
      break;
    }
    case '"': {
      r.eat();
      const auto text = parse_str(r);
      if (!text) return text.error();
      fault = invalid("string " + debug_quoted(*text));
      break;
    }
    case '[': fault = invalid("sequence"); break;
    case '{': fault = invalid("map"); break;
    default: {
      if (c != '-' && !is_digit(c)) return r.peek_error(Code::expected_value);
      if (c == '-') r.eat();
      const auto n = parse_integer(r, c != '-');
      if (!n) return n.error();
      fault = invalid(unexpected_number(*n));
    }
  }
  r.fix_position(fault);
  return fault;
}

// The number a numeric member holds; anything else fails as "invalid type".
std::expected<Number, Fault> read_number(Reader& r, std::string_view expected) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(Code::eof_value));
  if (*c == '-') {
    r.eat();
    return parse_integer(r, false);
  }
  if (is_digit(*c)) return parse_integer(r, true);
  return std::unexpected(peek_invalid_type(r, expected));
}

Step read_unsigned(Reader& r, std::uint64_t& out, std::string_view expected) {
  const auto n = read_number(r, expected);
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    case Number::Kind::u64: out = n->u; return {};
    case Number::Kind::i64: {
      Fault fault = r.data("invalid value: " + unexpected_number(*n) + ", expected " + std::string(expected));
      r.fix_position(fault);
      return std::unexpected(std::move(fault));
    }
    case Number::Kind::f64: break;
  }
  Fault fault = r.data("invalid type: " + unexpected_number(*n) + ", expected " + std::string(expected));
  r.fix_position(fault);
  return std::unexpected(std::move(fault));
}

nlohmann::json tree_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::u64: return n.u;
    case Number::Kind::i64: return n.i;
    case Number::Kind::f64: break;
  }
  return n.f;
}

Step read_tree_elements(Reader& r, nlohmann::json& out) {
  out = nlohmann::json::array();
  bool first = true;
  for (std::size_t index = 0;; ++index) {
    const auto more = has_next_element(r, first);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    const PathScope scope(r, index_segment(index));
    nlohmann::json element;
    if (auto step = read_tree(r, element); !step) return step;
    out.push_back(std::move(element));
  }
}

Step read_tree_members(Reader& r, nlohmann::json& out) {
  out = nlohmann::json::object();
  bool first = true;
  for (;;) {
    auto key = next_key(r, first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    if (auto step = parse_object_colon(r); !step) return step;
    if (r.refuse_repeated_names && out.contains(**key)) {
      return std::unexpected(r.data("duplicate field `" + **key + '`'));
    }
    const PathScope scope(r, key_segment(**key));
    nlohmann::json value;
    if (auto step = read_tree(r, value); !step) return step;
    out[std::move(**key)] = std::move(value);
  }
}

// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
std::string expected_one_of(std::span<const std::string_view> names, std::string_view what) {
  const auto quoted = [](std::string_view name) { return '`' + std::string(name) + '`'; };
  switch (names.size()) {
    case 0: return "there are no " + std::string(what);
    case 1: return "expected " + quoted(names[0]);
    case 2: return "expected " + quoted(names[0]) + " or " + quoted(names[1]);
    default: break;
  }
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

Step visit_record_elements(Reader& r, const RecordView& record, void* out) {
  bool first = true;
  for (std::size_t index = 0; index < record.members.size(); ++index) {
    const auto more = has_next_element(r, first);
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      const std::size_t count = record.members.size();
      return std::unexpected(r.data("invalid length " + std::to_string(index) + ", expected struct " +
                                    std::string(record.name) + " with " + std::to_string(count) +
                                    (count == 1 ? " element" : " elements")));
    }
    const PathScope scope(r, index_segment(index));
    if (auto step = record.members[index].read(r, out); !step) return step;
  }
  return {};
}

Step visit_record_members(Reader& r, const RecordView& record, void* out) {
  std::uint64_t seen = 0;
  bool first = true;
  for (;;) {
    auto key = next_key(r, first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    const auto member = std::find_if(record.members.begin(), record.members.end(),
                                     [&](const MemberView& m) { return m.name == **key; });
    if (member == record.members.end()) {
      if (record.refuse_unknown && **key != record.tag) {
        std::vector<std::string_view> names;
        for (const auto& m : record.members) names.push_back(m.name);
        return std::unexpected(r.data("unknown field `" + **key + "`, " + expected_one_of(names, "fields")));
      }
      if (auto step = parse_object_colon(r); !step) return step;
      const PathScope scope(r, key_segment(std::move(**key)));
      if (auto step = ignore_value(r); !step) return step;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << (member - record.members.begin());
    if (seen & bit) return std::unexpected(r.data("duplicate field `" + std::string(member->name) + '`'));
    seen |= bit;
    if (auto step = parse_object_colon(r); !step) return step;
    const PathScope scope(r, key_segment(std::string(member->name)));
    if (auto step = member->read(r, out); !step) return step;
  }
  for (std::size_t i = 0; i < record.members.size(); ++i) {
    if (record.members[i].required && !(seen & std::uint64_t{1} << i)) {
      return std::unexpected(r.data("missing field `" + std::string(record.members[i].name) + '`'));
    }
  }
  return {};
}

}  // namespace

std::expected<bool, Fault> take_null(Reader& r) {
  if (r.skip_whitespace() != 'n') return false;
  r.eat();
  if (auto step = parse_ident(r, "ull"); !step) return std::unexpected(step.error());
  return true;
}

Step read_tree(Reader& r, nlohmann::json& out) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(Code::eof_value));
  Step step;
  switch (*c) {
    case 'n': r.eat(); step = parse_ident(r, "ull"); out = nullptr; break;
    case 't': r.eat(); step = parse_ident(r, "rue"); out = true; break;
    case 'f': r.eat(); step = parse_ident(r, "alse"); out = false; break;
    case '"': {
      r.eat();
      const auto text = parse_str(r);
      if (!text) return std::unexpected(text.error());
      out = std::string(*text);
      break;
    }
    case '[': step = nested(r, '[', [&] { return read_tree_elements(r, out); }); break;
    case '{': step = nested(r, '{', [&] { return read_tree_members(r, out); }); break;
    default: {
      if (*c != '-' && !is_digit(*c)) return std::unexpected(r.peek_error(Code::expected_value));
      if (*c == '-') r.eat();
      const auto n = parse_integer(r, *c != '-');
      if (!n) return std::unexpected(n.error());
      out = tree_number(*n);
    }
  }
  if (!step) r.fix_position(step.error());
  return step;
}

Fault no_variant(Reader& r, std::string_view enum_name) {
  return r.data("data did not match any variant of untagged enum " + std::string(enum_name));
}

Step read_record(Reader& r, const RecordView& record, void* out) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(Code::eof_value));
  Step step;
  if (*c == '[') {
    step = nested(r, '[', [&] { return visit_record_elements(r, record, out); });
  } else if (*c == '{') {
    step = nested(r, '{', [&] { return visit_record_members(r, record, out); });
  } else {
    step = std::unexpected(peek_invalid_type(r, "struct " + std::string(record.name)));
  }
  if (!step) r.fix_position(step.error());
  return step;
}

namespace {

ReadError finished(const Fault& fault) {
  ReadError error{.syntax = fault.syntax, .path = fault.path, .reason = fault.text};
  error.message = fault.path ? *fault.path + ": " + fault.text : fault.text;
  if (fault.line != 0) {
    error.message += " at line " + std::to_string(fault.line) + " column " + std::to_string(fault.column);
  }
  return error;
}

template <class Visit>
std::expected<void, ReadError> document(std::span<const unsigned char> bytes, bool refuse_repeated_names,
                                        Visit&& visit) {
  try {
    Reader r(bytes);
    r.refuse_repeated_names = refuse_repeated_names;
    Step step = visit(r);
    if (step && r.skip_whitespace()) step = std::unexpected(r.peek_error(Code::trailing_characters));
    if (step) return {};
    return std::unexpected(finished(step.error()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(ReadError{.syntax = false, .message = "out of memory", .reason = "out of memory"});
  }
}

}  // namespace

std::expected<void, ReadError> read_document(std::span<const unsigned char> bytes, const RecordView& record,
                                             void* out) {
  return document(bytes, false, [&](Reader& r) { return read_record(r, record, out); });
}

std::expected<void, ReadError> read_document(std::span<const unsigned char> bytes, Step (*read)(Reader&, void*),
                                             void* out) {
  return document(bytes, true, [&](Reader& r) {
    Step step = read(r, out);
    if (!step) r.fix_position(step.error());
    return step;
  });
}

Step read_sequence(Reader& r, Step (*element)(Reader&, void*), void* context) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(Code::eof_value));
  if (*c != '[') return std::unexpected(peek_invalid_type(r, "a sequence"));
  Step step = nested(r, '[', [&]() -> Step {
    bool first = true;
    for (std::size_t index = 0;; ++index) {
      const auto more = has_next_element(r, first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      const PathScope scope(r, index_segment(index));
      if (auto read = element(r, context); !read) return read;
    }
  });
  if (!step) r.fix_position(step.error());
  return step;
}

Step read_map(Reader& r, Step (*member)(Reader&, std::string, void*), void* context) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(Code::eof_value));
  if (*c != '{') return std::unexpected(peek_invalid_type(r, "a map"));
  Step step = nested(r, '{', [&]() -> Step {
    std::vector<std::string> seen;
    bool first = true;
    for (;;) {
      auto key = next_key(r, first);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return {};
      if (std::find(seen.begin(), seen.end(), **key) != seen.end()) {
        return std::unexpected(r.data("duplicate field `" + **key + '`'));
      }
      seen.push_back(**key);
      if (auto colon = parse_object_colon(r); !colon) return colon;
      const PathScope scope(r, key_segment(**key));
      if (auto read = member(r, std::move(**key), context); !read) return read;
    }
  });
  if (!step) r.fix_position(step.error());
  return step;
}

Step skip(Reader& r) { return ignore_value(r); }

Step read_identifier(Reader& r, std::span<const std::string_view> names, std::string& out) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(Code::eof_value));
  if (*c != '"') return std::unexpected(peek_invalid_type(r, "variant identifier"));
  r.eat();
  const auto text = parse_str(r);
  if (!text) return std::unexpected(text.error());
  if (std::find(names.begin(), names.end(), *text) == names.end()) {
    Fault fault = r.data("unknown variant `" + std::string(*text) + "`, " + expected_one_of(names, "variants"));
    r.fix_position(fault);
    return std::unexpected(std::move(fault));
  }
  out.assign(*text);
  return {};
}

std::expected<std::size_t, Fault> find_variant(Reader& r, std::string_view enum_name, std::string_view tag,
                                               std::span<const std::string_view> variants) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(Code::eof_value));
  if (*c != '{') return std::unexpected(peek_invalid_type(r, "internally tagged enum " + std::string(enum_name)));
  const std::size_t start = r.index;
  std::optional<std::string> name;
  Step step = nested(r, '{', [&]() -> Step {
    bool first = true;
    for (;;) {
      auto key = next_key(r, first);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return {};
      if (auto colon = parse_object_colon(r); !colon) return colon;
      if (**key != tag) {
        if (auto skipped = ignore_value(r); !skipped) return skipped;
        continue;
      }
      if (name) return std::unexpected(r.data("duplicate field `" + std::string(tag) + '`'));
      std::string value;
      if (auto read = read_identifier(r, variants, value); !read) return read;
      name = std::move(value);
    }
  });
  if (step && !name) step = std::unexpected(r.data("missing field `" + std::string(tag) + '`'));
  if (!step) {
    r.fix_position(step.error());
    return std::unexpected(std::move(step.error()));
  }
  r.index = start;
  return static_cast<std::size_t>(std::find(variants.begin(), variants.end(), *name) - variants.begin());
}

Step read_bounded(Reader& r, std::uint64_t max, std::string_view type, std::uint64_t& out) {
  if (auto step = read_unsigned(r, out, type); !step) return step;
  if (out <= max) return {};
  Fault fault = r.data("invalid value: integer `" + std::to_string(out) + "`, expected " + std::string(type));
  r.fix_position(fault);
  return std::unexpected(std::move(fault));
}

}  // namespace detail

using detail::Reader;
using detail::Step;

Step Boolean::read(Reader& r, bool& out) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(detail::Code::eof_value));
  if (*c != 't' && *c != 'f') return std::unexpected(detail::peek_invalid_type(r, "a boolean"));
  r.eat();
  out = *c == 't';
  return detail::parse_ident(r, out ? "rue" : "alse");
}

Step String::read(Reader& r, std::string& out) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(detail::Code::eof_value));
  if (*c != '"') return std::unexpected(detail::peek_invalid_type(r, "a string"));
  r.eat();
  const auto text = detail::parse_str(r);
  if (!text) return std::unexpected(text.error());
  out.assign(*text);
  return {};
}

Step U64::read(Reader& r, std::uint64_t& out) { return detail::read_unsigned(r, out, "u64"); }

Step Usize::read(Reader& r, std::size_t& out) {
  std::uint64_t value = 0;
  if (auto step = detail::read_unsigned(r, value, "usize"); !step) return step;
  out = value;
  return {};
}

Step F32::read(Reader& r, float& out) {
  const auto n = detail::read_number(r, "f32");
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    case detail::Number::Kind::u64: out = static_cast<float>(n->u); break;
    case detail::Number::Kind::i64: out = static_cast<float>(n->i); break;
    case detail::Number::Kind::f64: out = detail::narrow_to_f32(n->f); break;
  }
  return {};
}

Step F64::read(Reader& r, double& out) {
  const auto n = detail::read_number(r, "f64");
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    case detail::Number::Kind::u64: out = static_cast<double>(n->u); break;
    case detail::Number::Kind::i64: out = static_cast<double>(n->i); break;
    case detail::Number::Kind::f64: out = n->f; break;
  }
  return {};
}

Step Value::read(Reader& r, nlohmann::json& out) { return detail::read_tree(r, out); }

Step U8::read(Reader& r, std::uint8_t& out) {
  std::uint64_t value = 0;
  if (auto step = detail::read_bounded(r, 0xFF, "u8", value); !step) return step;
  out = static_cast<std::uint8_t>(value);
  return {};
}

Step U16::read(Reader& r, std::uint16_t& out) {
  std::uint64_t value = 0;
  if (auto step = detail::read_bounded(r, 0xFFFF, "u16", value); !step) return step;
  out = static_cast<std::uint16_t>(value);
  return {};
}

std::expected<std::vector<RawMember>, ReadError> object_members(std::span<const unsigned char> bytes) {
  std::vector<RawMember> members;
  auto done = detail::read_document(
      bytes,
      [](Reader& r, void* out) -> Step {
        auto& list = *static_cast<std::vector<RawMember>*>(out);
        const auto c = r.skip_whitespace();
        if (!c) return std::unexpected(r.peek_error(detail::Code::eof_value));
        if (*c != '{') return std::unexpected(detail::peek_invalid_type(r, "a map"));
        return detail::nested(r, '{', [&]() -> Step {
          bool first = true;
          for (;;) {
            auto key = detail::next_key(r, first);
            if (!key) return std::unexpected(std::move(key.error()));
            if (!*key) return {};
            if (auto colon = detail::parse_object_colon(r); !colon) return colon;
            r.skip_whitespace();
            const std::size_t begin = r.index;
            if (auto skipped = detail::ignore_value(r); !skipped) return skipped;
            list.push_back({std::move(**key), r.bytes.subspan(begin, r.index - begin)});
          }
        });
      },
      &members);
  if (!done) return std::unexpected(std::move(done.error()));
  return members;
}

std::optional<float> number_as_f32(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_unsigned: return static_cast<float>(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return static_cast<float>(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return detail::narrow_to_f32(value.get<double>());
    default: return std::nullopt;
  }
}

}  // namespace quavora::strict_json
