#include "quavora/common/form_urlencoded.hpp"

#include <gtest/gtest.h>

namespace quavora {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormUrlencoded, ParsesPairsInOrder) {
  struct Case {
    std::string_view text;
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {"a=1&&b=&c", {{"a", "1"}, {"b", ""}, {"c", ""}}},
      {"k=a+b%20c%2B%3d=x", {{"k", "a b c+==x"}}},
      {"a%zz=%4", {{"a%zz", "%4"}}},
      {"%FF=%e2%82%ac&a=1&a=2", {{"\xff", "\xe2\x82\xac"}, {"a", "1"}, {"a", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_form_urlencoded(c.text), c.pairs) << c.text;
}

TEST(FormUrlencoded, AppendsEncodedPairsThatParseBack) {
  std::string text;
  append_form_urlencoded(text, "redirect_uri", "http://127.0.0.1:9/auth/callback");
  append_form_urlencoded(text, "locale", "pt BR*-._~\xc3\xa9&=+");
  EXPECT_EQ(text, "redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fauth%2Fcallback&locale=pt+BR*-._%7E%C3%A9%26%3D%2B");
  EXPECT_EQ(parse_form_urlencoded(text),
            (Pairs{{"redirect_uri", "http://127.0.0.1:9/auth/callback"}, {"locale", "pt BR*-._~\xc3\xa9&=+"}}));
}

}  // namespace
}  // namespace quavora
