#include <gtest/gtest.h>

#include "core/api_events.hpp"

namespace quavora::app {
namespace {

using nlohmann::json;

TEST(JsonValuesDiffer, KindsValuesAndAbsence) {
  struct Case {
    std::optional<json> a;
    std::optional<json> b;
    bool differ;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {std::nullopt, json(nullptr), true},
      {json(nullptr), json(nullptr), false},
      {json::parse("1"), json::parse("1.0"), true},
      {json::parse("-1"), json::parse("-1.0"), true},
      {json::parse("1"), json(1), false},  // unsigned and signed storage of one non-negative integer
      {json::parse("2"), json::parse("3"), true},
      {json::parse("0.5"), json::parse("5e-1"), false},
      {json::parse("1"), json::parse("true"), true},
      {json::parse("\"a\""), json::parse("\"a\""), false},
      {json::parse("\"a\""), json::parse("\"A\""), true},
      {json::parse(R"({"a":1,"b":[1,2]})"), json::parse(R"({"b":[1,2],"a":1})"), false},
      {json::parse(R"({"a":1})"), json::parse(R"({"a":1.0})"), true},
      {json::parse(R"({"a":1})"), json::parse(R"({"a":1,"b":null})"), true},
      {json::parse("[1,2]"), json::parse("[2,1]"), true},
      {json::parse("[]"), json::parse("{}"), true},
  };
  for (const auto& c : cases) {
    const json* a = c.a ? &*c.a : nullptr;
    const json* b = c.b ? &*c.b : nullptr;
    EXPECT_EQ(json_values_differ(a, b), c.differ) << (a ? a->dump() : "absent") << " / " << (b ? b->dump() : "absent");
    EXPECT_EQ(json_values_differ(b, a), c.differ);
  }
}

}  // namespace
}  // namespace quavora::app
