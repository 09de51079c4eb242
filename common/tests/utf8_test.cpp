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

}  // namespace
}  // namespace quavora
