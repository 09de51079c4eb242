// Every operator on a tiny example, with results worked out by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ml_test_support.hpp"

namespace quavora::ml::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::FloatNear;
using ::testing::Pointwise;

struct OpCase {
  std::string name;
  std::string inputs;  // the declaration list
  std::string body;    // statements that define y
  Inputs values;
  std::vector<std::size_t> shape;
  std::vector<float> expected;
  std::vector<float> weights = {};
};

std::string program_for(const OpCase& c) {
  return "func main<q1>(" + c.inputs + ") {\n" + c.body + "\n  return (y)\n}\n";
}

TEST(Operators, ComputeTheirResults) {
  const std::vector<float> x23 = {1, 2, 3, 4, 5, 6};
  const OpCase cases[] = {
      {"const", "", "y = const(shape=[2, 2], offset=8)", {}, {2, 2}, {3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {"fill", "", "y = fill(shape=[3], value=2.5)", {}, {3}, {2.5f, 2.5f, 2.5f}},
      {"slice with a step", "x: fp32[2, 5]", "y = slice(x, axis=1, begin=1, end=5, step=2)",
       {{"x", {{2, 5}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}}}, {2, 2}, {1, 3, 6, 8}},
      {"slice on a negative axis", "x: fp32[2, 5]", "y = slice(x, axis=-2, begin=1, end=2)",
       {{"x", {{2, 5}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}}}, {1, 5}, {5, 6, 7, 8, 9}},
      {"slice keeps the end exclusive", "x: fp32[1, 4]", "y = slice(x, axis=1, begin=0, end=4, step=3)",
       {{"x", {{1, 4}, {1, 2, 3, 4}}}}, {1, 2}, {1, 4}},
      {"frame", "x: fp32[1, 7]", "y = frame(x, length=3, hop=2)", {{"x", {{1, 7}, {0, 1, 2, 3, 4, 5, 6}}}},
       {1, 3, 3}, {0, 1, 2, 2, 3, 4, 4, 5, 6}},
      {"frame drops a partial frame", "x: fp32[2, 4]", "y = frame(x, length=2, hop=3)",
       {{"x", {{2, 4}, {0, 1, 2, 3, 4, 5, 6, 7}}}}, {2, 1, 2}, {0, 1, 4, 5}},
      {"matmul", "a: fp32[2, 3], b: fp32[3, 2]", "y = matmul(a, b)",
       {{"a", {{2, 3}, x23}}, {"b", {{3, 2}, {7, 8, 9, 10, 11, 12}}}}, {2, 2}, {58, 64, 139, 154}},
      {"matmul per batch", "a: fp32[2, 1, 2], b: fp32[2, 2, 1]", "y = matmul(a, b)",
       {{"a", {{2, 1, 2}, {1, 2, 3, 4}}}, {"b", {{2, 2, 1}, {1, 1, 2, 3}}}}, {2, 1, 1}, {3, 18}},
      {"matmul with shared weights", "a: fp32[2, 1, 2], b: fp32[2, 1]", "y = matmul(a, b)",
       {{"a", {{2, 1, 2}, {1, 2, 3, 4}}}, {"b", {{2, 1}, {10, 1}}}}, {2, 1, 1}, {12, 34}},
      {"add broadcasts a row", "x: fp32[2, 3], b: fp32[3]", "y = add(x, b)",
       {{"x", {{2, 3}, x23}}, {"b", {{3}, {10, 20, 30}}}}, {2, 3}, {11, 22, 33, 14, 25, 36}},
      {"sub of a literal", "x: fp32[2, 3]", "y = sub(x, 1)", {{"x", {{2, 3}, x23}}}, {2, 3}, {0, 1, 2, 3, 4, 5}},
      {"sub from a literal", "x: fp32[3]", "y = sub(10, x)", {{"x", {{3}, {1, 2, 3}}}}, {3}, {9, 8, 7}},
      {"mul broadcasts both ways", "a: fp32[2, 1], b: fp32[1, 3]", "y = mul(a, b)",
       {{"a", {{2, 1}, {1, 2}}}, {"b", {{1, 3}, {3, 4, 5}}}}, {2, 3}, {3, 4, 5, 6, 8, 10}},
      {"mul broadcasts a middle axis", "a: fp32[2, 1, 2], b: fp32[2, 3, 1]", "y = mul(a, b)",
       {{"a", {{2, 1, 2}, {1, 2, 3, 4}}}, {"b", {{2, 3, 1}, {1, 2, 3, 4, 5, 6}}}}, {2, 3, 2},
       {1, 2, 2, 4, 3, 6, 12, 16, 15, 20, 18, 24}},
      {"div", "x: fp32[4]", "y = div(x, 2)", {{"x", {{4}, {1, 2, 3, 4}}}}, {4}, {0.5f, 1, 1.5f, 2}},
      {"abs", "x: fp32[2]", "y = abs(x)", {{"x", {{2}, {-2, 0.5f}}}}, {2}, {2, 0.5f}},
      {"log", "x: fp32[2]", "y = log(x)", {{"x", {{2}, {1, 2}}}}, {2}, {0, 0.6931472f}},
      {"exp", "x: fp32[2]", "y = exp(x)", {{"x", {{2}, {0, 1}}}}, {2}, {1, 2.7182818f}},
      {"sqrt", "x: fp32[2]", "y = sqrt(x)", {{"x", {{2}, {4, 2.25f}}}}, {2}, {2, 1.5f}},
      {"tanh", "x: fp32[3]", "y = tanh(x)", {{"x", {{3}, {0, 1, -1}}}}, {3}, {0, 0.7615942f, -0.7615942f}},
      {"clamp", "x: fp32[3]", "y = clamp(x, min=-1, max=1)", {{"x", {{3}, {-2, 0.5f, 3}}}}, {3}, {-1, 0.5f, 1}},
      {"reduce_sum", "x: fp32[2, 3]", "y = reduce_sum(x, axis=1)", {{"x", {{2, 3}, x23}}}, {2}, {6, 15}},
      {"reduce_mean keeping the axis", "x: fp32[2, 3]", "y = reduce_mean(x, axis=0, keep_dims=true)",
       {{"x", {{2, 3}, x23}}}, {1, 3}, {2.5f, 3.5f, 4.5f}},
      {"reduce_max", "x: fp32[2, 3]", "y = reduce_max(x, axis=-1)", {{"x", {{2, 3}, {1, 7, 3, -4, -5, -6}}}},
       {2}, {7, -4}},
      {"reduce over the middle axis", "x: fp32[2, 2, 2]", "y = reduce_sum(x, axis=1)",
       {{"x", {{2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}}}}, {2, 2}, {4, 6, 12, 14}},
      {"reduce to one value", "x: fp32[3]", "y = reduce_sum(x, axis=0)", {{"x", {{3}, {1, 2, 3}}}}, {1}, {6}},
      {"concat on the last axis", "a: fp32[2, 2], b: fp32[2, 1]", "y = concat(a, b, axis=1)",
       {{"a", {{2, 2}, {1, 2, 3, 4}}}, {"b", {{2, 1}, {5, 6}}}}, {2, 3}, {1, 2, 5, 3, 4, 6}},
      {"concat of three on the first axis", "a: fp32[1, 2], b: fp32[2, 2]", "y = concat(a, b, a, axis=0)",
       {{"a", {{1, 2}, {1, 2}}}, {"b", {{2, 2}, {3, 4, 5, 6}}}}, {4, 2}, {1, 2, 3, 4, 5, 6, 1, 2}},
      {"reshape", "x: fp32[2, 3]", "y = reshape(x, shape=[3, -1])", {{"x", {{2, 3}, x23}}}, {3, 2}, x23},
      {"transpose", "x: fp32[2, 3]", "y = transpose(x, perm=[1, 0])", {{"x", {{2, 3}, x23}}}, {3, 2},
       {1, 4, 2, 5, 3, 6}},
      {"transpose of three axes", "x: fp32[2, 1, 2]", "y = transpose(x, perm=[2, 0, 1])",
       {{"x", {{2, 1, 2}, {1, 2, 3, 4}}}}, {2, 2, 1}, {1, 3, 2, 4}},
      {"fir", "x: fp32[1, 5], taps: fp32[3]", "y = fir(x, taps)",
       {{"x", {{1, 5}, {1, 0, 0, 2, 0}}}, {"taps", {{3}, {1, 0.5f, 0.25f}}}}, {1, 5}, {1, 0.5f, 0.25f, 2, 1}},
      {"fir per row", "x: fp32[2, 3], taps: fp32[2]", "y = fir(x, taps)",
       {{"x", {{2, 3}, {1, 2, 3, 1, 0, 0}}}, {"taps", {{2}, {1, -1}}}}, {2, 3}, {1, 1, 1, 1, -1, 0}},
      {"fir longer than the signal", "x: fp32[2], taps: fp32[4]", "y = fir(x, taps)",
       {{"x", {{2}, {1, 2}}}, {"taps", {{4}, {1, 1, 1, 1}}}}, {2}, {1, 3}},
      {"fir with constant taps", "x: fp32[3]", "t = const(shape=[2], offset=0)\n y = fir(x, t)",
       {{"x", {{3}, {1, 2, 3}}}}, {3}, {0.5f, 1.5f, 2.5f}, {0.5f, 0.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_model(dir.path() / "m.mlmodelc", {program_for(c), c.weights});
    auto model = Model::load(dir.path() / "m.mlmodelc", no_cache());
    ASSERT_TRUE(model.has_value()) << model.error();
    ASSERT_EQ(model->outputs().size(), 1u);
    EXPECT_EQ(model->outputs()[0].shape, c.shape);
    auto result = predict(*model, c.values);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_THAT(output_values(*result, "y"), Pointwise(FloatNear(1e-6f), c.expected));
  }
}

TEST(Operators, FollowFloatRulesForNonFiniteValues) {
  TempDir dir;
  write_model(dir.path() / "m", {R"(
    func main<q1>(x: fp32[3]) {
      q = div(x, 0)
      r = log(x)
      c = clamp(r, min=-1, max=1)
      m = reduce_max(r, axis=0)
      return (q, r, c, m)
    })"});
  auto model = Model::load(dir.path() / "m", no_cache());
  ASSERT_TRUE(model.has_value()) << model.error();
  auto result = predict(*model, {{"x", {{3}, {1, 0, -1}}}});
  ASSERT_TRUE(result.has_value()) << result.error();
  constexpr float inf = std::numeric_limits<float>::infinity();
  EXPECT_THAT(output_values(*result, "q"), ElementsAre(inf, ::testing::IsNan(), -inf));
  EXPECT_THAT(output_values(*result, "r"), ElementsAre(0.0f, -inf, ::testing::IsNan()));
  // Clamping bounds infinities but keeps NaN; a maximum over a NaN is NaN.
  EXPECT_THAT(output_values(*result, "c"), ElementsAre(0.0f, -1.0f, ::testing::IsNan()));
  EXPECT_THAT(output_values(*result, "m"), ElementsAre(::testing::IsNan()));
}

// A chain through several operators, the way fixture models are built: frames of a signal times
// a weight matrix, then a mean over frames.
TEST(Operators, ComposeIntoAChain) {
  TempDir dir;
  write_model(dir.path() / "m", {R"(
    func main<q1>(wav: fp32[1, 1, 8]) {
      frames = frame(wav, length=4, hop=4)        # [1, 1, 2, 4]
      w = const(shape=[4, 2], offset=0)
      proj = matmul(frames, w)                    # [1, 1, 2, 2]
      mean = reduce_mean(proj, axis=2)            # [1, 1, 2]
      return (embedding = proj, summary = mean)
    })",
                                 {1, 0, 0, 1, 1, 0, 0, 1}});
  auto model = Model::load(dir.path() / "m", no_cache());
  ASSERT_TRUE(model.has_value()) << model.error();
  auto result = predict(*model, {{"wav", {{1, 1, 8}, {1, 2, 3, 4, 5, 6, 7, 8}}}});
  ASSERT_TRUE(result.has_value()) << result.error();
  // Each frame [a, b, c, d] projects to [a + c, b + d].
  EXPECT_THAT(output_values(*result, "embedding"), ElementsAreArray({4.0f, 6.0f, 12.0f, 14.0f}));
  EXPECT_THAT(output_values(*result, "summary"), ElementsAreArray({8.0f, 10.0f}));
}

}  // namespace
}  // namespace quavora::ml::testing
