#include "quavora/common/utf8.hpp"

#include <gtest/gtest.h>

namespace quavora {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesMalformed) {
  struct Case {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"--port", true},
      {"gr\xc3\xbc\xc3\x9f", true},
      {"\xe2\x82\xac", true},          // U+20AC
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {"\xff", false},
      {"\x80", false},                 // lone continuation byte
      {"\xc3", false},                 // truncated
      {"\xe2\x82", false},             // truncated
      {"\xc0\xaf", false},             // overlong '/'
      {"\xe0\x80\xaf", false},         // overlong
      {"\xed\xa0\x80", false},         // surrogate U+D800
      {"\xf4\x90\x80\x80", false},     // above U+10FFFF
      {"ok\xc3(", false},              // bad continuation
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, LossyReplacesEachMaximalIllFormedPart) {
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff" "b", "a" + r + "b"},
      {"\xe2\x82", r},             // a sequence cut short: one replacement
      {"\xe2\x82x", r + "x"},
      {"\xe0\x80", r + r},         // overlong start: each byte on its own
      {"\xed\xa0\x80", r + r + r},  // surrogate
      {"\xf0\x9f\x98", r},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {"\xe3\x80\x80" "Ctrl + V\xc2\xa0", "Ctrl + V"},     // U+3000 and U+00A0 go, inner spaces stay
      {"\xe2\x80\xa8\xc3\xa9\xe2\x80\x89", "\xc3\xa9"},  // U+2028 and U+2009 around é
      {"\xe2\x80\x8bV", "\xe2\x80\x8bV"},               // U+200B is no white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace quavora
