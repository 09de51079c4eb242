#include "quavora/common/json_out.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quavora::json_out {
namespace {

TEST(JsonOut, MembersInByteOrderCompactAndNulls) {
  Json doc;
  doc["zeta"] = 1;
  doc["Alpha"] = true;
  doc["alpha"] = std::numeric_limits<double>::quiet_NaN();
  doc["\xc3\xa9t\xc3\xa9"] = std::numeric_limits<double>::infinity();  // bytes above ASCII sort last
  doc["beta"] = optional(std::optional<int>{});
  doc["gamma"] = optional(std::optional<std::string>{"x"});
  doc["nested"] = Json{{"b", 22.0}, {"a", -0.5}};
  EXPECT_EQ(dump(doc),
            R"({"Alpha":true,"alpha":null,"beta":null,"gamma":"x","nested":{"a":-0.5,"b":22.0},"zeta":1,)"
            "\"\xc3\xa9t\xc3\xa9\":null}");
}

TEST(JsonOut, FloatForms) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {f32_widened(1.2f), "1.2000000476837158"},
      {f32_shortest(1.2f), "1.2"},
      {f32_shortest(-45.3f), "-45.3"},
      {f32_shortest(0.82f), "0.82"},
      {f32_shortest(3.0f), "3.0"},
      {f32_widened(0.5f), "0.5"},
      {f32_shortest(std::numeric_limits<float>::quiet_NaN()), "null"},
      {f32_widened(-std::numeric_limits<float>::infinity()), "null"},
      {22.0, "22.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(Json(c.value)), c.text) << c.text;
}

TEST(JsonOut, InvalidUtf8IsReplacedNotThrown) {
  EXPECT_EQ(dump(Json("a\xff")), "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace quavora::json_out
