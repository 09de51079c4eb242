#include "quavora/common/json_out.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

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

// The writer gives dump()'s text for the same document: escapes, number forms, nulls, nesting and
// the merged members wherever their names sort.
TEST(JsonOut, ObjectWriterWritesWhatDumpWrites) {
  const std::string awkward = "q\"b\\c\n\x01\x7f\xc3\xa9\xff";
  const RawMember merged[] = {{"Aa", "1"}, {"m", R"({"x":[1,2]})"}, {"zz", "null"}};
  const std::string text = object_text(
      [&](ObjectWriter& o) {
        o.member("b", true)
            .member("d1", 22.0)
            .member("d2", 1e-7)
            .member("d3", 1e21)
            .member("d4", -0.0)
            .member("d5", f32_widened(0.82f))
            .member("d6", std::numeric_limits<double>::quiet_NaN())
            .member("i1", -42)
            .member("i2", std::numeric_limits<std::uint64_t>::max())
            .object("n", [](ObjectWriter& n) { n.member("a", nullptr).object("e", [](ObjectWriter&) {}); })
            .member("o1", std::optional<std::string>{})
            .member("o2", std::optional<double>{0.5})
            .member("s1", "plain")
            .member("s2", awkward)
            .member("s3", "");
      },
      merged);
  Json expected{{"b", true},
                {"d1", 22.0},
                {"d2", 1e-7},
                {"d3", 1e21},
                {"d4", -0.0},
                {"d5", f32_widened(0.82f)},
                {"d6", nullptr},
                {"i1", -42},
                {"i2", std::numeric_limits<std::uint64_t>::max()},
                {"n", {{"a", nullptr}, {"e", Json::object()}}},
                {"o1", nullptr},
                {"o2", 0.5},
                {"s1", "plain"},
                {"s2", awkward},
                {"s3", ""},
                {"Aa", 1},
                {"m", {{"x", {1, 2}}}},
                {"zz", nullptr}};
  EXPECT_EQ(text, dump(expected));
}

}  // namespace
}  // namespace quavora::json_out
