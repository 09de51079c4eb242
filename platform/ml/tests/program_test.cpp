// The model text: what it accepts, the shapes it infers and the load errors it reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ml_test_support.hpp"

namespace quavora::ml::testing {
namespace {

using ::testing::ElementsAre;

std::expected<Model, std::string> load_text(const TempDir& dir, const std::string& program,
                                            std::vector<float> weights = {},
                                            std::optional<std::string> function = std::nullopt) {
  write_model(dir.path() / "m", {program, std::move(weights)});
  return Model::load(dir.path() / "m", no_cache(std::move(function)));
}

std::string load_error(const std::string& program, std::vector<float> weights = {}) {
  TempDir dir;
  auto model = load_text(dir, program, std::move(weights));
  return model ? "" : model.error();
}

// One statement between a fixed header and return: "y = <expression>".
std::string one(const std::string& inputs, const std::string& expression) {
  return "func main<q1>(" + inputs + ") {\n  y = " + expression + "\n  return (y)\n}\n";
}

TEST(ProgramText, ReportsSyntaxErrorsWithTheirLine) {
  const struct {
    std::string program;
    std::string error;
  } cases[] = {
      {"", "model.mil:1: the program has no function"},
      {"# only a comment\n", "model.mil:2: the program has no function"},
      {"fn main<q1>() {}", "model.mil:1: expected 'func' but found 'fn'"},
      {"func main() {}", "model.mil:1: expected '<' but found '('"},
      {"func main<q2>() { }", "model.mil:1: unknown operator set 'q2' (this runtime has q1)"},
      {"func main<q1>(x: fp16[2]) {}", "model.mil:1: input 'x' must be fp32, not fp16"},
      {"func main<q1>(x: fp32[2, 0]) {}", "model.mil:1: expected a dimension but found '0'"},
      {"func main<q1>(x: fp32[]) {}", "model.mil:1: input 'x': a shape needs at least one dimension"},
      {"func main<q1>(x: fp32[2], x: fp32[3]) {}", "model.mil:1: 'x' is already defined"},
      {"func main<q1>(x: fp32[2]) {\n}", "model.mil:2: function 'main' has no return"},
      {"func main<q1>(x: fp32[2]) {\n  return (x)\n", "model.mil:3: function 'main' is not closed with '}'"},
      {"func main<q1>(x: fp32[2]) {\n  return ()\n}", "model.mil:2: return needs at least one output"},
      {"func main<q1>(x: fp32[2]) {\n  return (x)\n  y = abs(x)\n}", "model.mil:3: statement after return"},
      {"func main<q1>(x: fp32[2]) {\n  return (y)\n}", "model.mil:2: 'y' is not defined"},
      {"func main<q1>(x: fp32[2]) {\n  return (x, x)\n}", "model.mil:2: output 'x' is listed twice"},
      {"func main<q1>(x: fp32[2]) {\n  y = abs(x) $\n}", "model.mil:2: unexpected character '$'"},
      {"func main<q1>(x: fp32[2]) {\n  y = abs(x\n}", "model.mil:3: expected ',' but found '}'"},
      {"func main<q1>(x: fp32[2]) {\n  y = mul(x, 1.5.2)\n  return (y)\n}", "model.mil:2: '1.5.2' is not a number"},
      {"func main<q1>(x: fp32[2]) { return (x) }\nfunc main<q1>(x: fp32[2]) { return (x) }",
       "model.mil:2: function 'main' is defined twice"},
      {"func main<q1>(x: fp32[2]) {\n  return = abs(x)\n  return (x)\n}", "model.mil:2: expected '(' but found '='"},
      {"func main<q1>(x: fp32[2]) {\n  x = abs(x)\n  return (x)\n}", "model.mil:2: 'x' is already defined"},
      {"func main<q1>(x: fp32[2]) {\n  true = abs(x)\n  return (x)\n}", "model.mil:2: 'true' cannot name a value"},
  };
  for (const auto& c : cases) EXPECT_EQ(load_error(c.program), c.error) << c.program;
}

TEST(ProgramText, ReportsOperatorAndShapeErrors) {
  const struct {
    std::string inputs;
    std::string expression;
    std::string error;
  } cases[] = {
      {"x: fp32[2]", "softmax(x)", "unknown operator 'softmax'"},
      {"x: fp32[2]", "abs(z)", "'z' is not defined"},
      {"x: fp32[2]", "abs(x, x)", "abs: takes 1 operand, got 2"},
      {"x: fp32[2]", "add(x)", "add: takes 2 operands, got 1"},
      {"x: fp32[2]", "concat(x, axis=0)", "concat: takes two or more operands"},
      {"x: fp32[2]", "abs(x, axis=0)", "abs: no attribute 'axis'"},
      {"x: fp32[2]", "slice(x, axis=0, begin=0)", "slice: needs 'end'"},
      {"x: fp32[2]", "slice(x, axis=0, axis=0, begin=0, end=1)", "slice: 'axis' is given twice"},
      {"x: fp32[2]", "slice(x, axis=0.5, begin=0, end=1)", "slice: 'axis' must be an integer"},
      {"x: fp32[2]", "slice(x, axis=[0], begin=0, end=1)", "slice: 'axis' must be an integer"},
      {"x: fp32[2]", "abs(2)", "abs: operands must be named values"},
      {"x: fp32[2]", "add(x, [1, 2])", "expected an operand but found '['"},
      {"x: fp32[2]", "abs(neg(x))", "abs: calls do not nest; name the result of 'neg' first"},
      {"x: fp32[2, 3]", "slice(x, axis=2, begin=0, end=1)", "slice: axis 2 is out of range for rank 2"},
      {"x: fp32[2, 3]", "slice(x, axis=-3, begin=0, end=1)", "slice: axis -3 is out of range for rank 2"},
      {"x: fp32[2, 3]", "slice(x, axis=1, begin=1, end=4)", "slice: [1, 4) is not a non-empty part of axis 1 of [2, 3]"},
      {"x: fp32[2, 3]", "slice(x, axis=1, begin=2, end=2)", "slice: [2, 2) is not a non-empty part of axis 1 of [2, 3]"},
      {"x: fp32[2, 3]", "slice(x, axis=1, begin=-1, end=2)", "slice: [-1, 2) is not a non-empty part of axis 1 of [2, 3]"},
      {"x: fp32[2, 3]", "slice(x, axis=1, begin=0, end=2, step=0)", "slice: 'step' must be 1 or more"},
      {"x: fp32[1, 3]", "frame(x, length=4, hop=1)", "frame: frames of 4 do not fit the last axis of [1, 3]"},
      {"x: fp32[1, 3]", "frame(x, length=2, hop=0)", "frame: 'length' and 'hop' must be 1 or more"},
      {"a: fp32[2, 3], b: fp32[2, 3]", "matmul(a, b)", "matmul: inner dimensions differ: [2, 3] x [2, 3]"},
      {"a: fp32[3], b: fp32[3, 1]", "matmul(a, b)", "matmul: operands need two or more dimensions, got [3] x [3, 1]"},
      {"a: fp32[2, 1, 3], b: fp32[3, 3, 1]", "matmul(a, b)", "matmul: batch dimensions differ: [2, 1, 3] x [3, 3, 1]"},
      {"a: fp32[2, 3], b: fp32[2]", "add(a, b)", "add: shapes [2, 3] and [2] do not broadcast"},
      {"a: fp32[4, 1], b: fp32[3, 2]", "mul(a, b)", "mul: shapes [4, 1] and [3, 2] do not broadcast"},
      {"x: fp32[2]", "clamp(x, min=1, max=0)", "clamp: 'min' must not exceed 'max'"},
      {"x: fp32[2]", "clamp(x, min=[0], max=1)", "clamp: 'min' must be a number"},
      {"x: fp32[2]", "reduce_sum(x, axis=0, keep_dims=1)", "reduce_sum: 'keep_dims' must be true or false"},
      {"a: fp32[2, 3], b: fp32[3, 3]", "concat(a, b, axis=1)", "concat: shapes [2, 3] and [3, 3] differ outside axis 1"},
      {"a: fp32[2, 3], b: fp32[2, 3, 1]", "concat(a, b, axis=0)", "concat: shapes [2, 3] and [2, 3, 1] differ outside axis 0"},
      {"x: fp32[2, 3]", "reshape(x, shape=[4, 2])", "reshape: cannot reshape [2, 3] to [4, 2]"},
      {"x: fp32[2, 3]", "reshape(x, shape=[4, -1])", "reshape: cannot reshape 6 elements to [4, -1]"},
      {"x: fp32[2, 3]", "reshape(x, shape=[-1, -1])", "reshape: shape [-1, -1] is not a shape (one -1 at most, others above 0)"},
      {"x: fp32[2, 3]", "transpose(x, perm=[0, 0])", "transpose: [0, 0] does not reorder the axes of [2, 3]"},
      {"x: fp32[2, 3]", "transpose(x, perm=[1])", "transpose: [1] does not reorder the axes of [2, 3]"},
      {"x: fp32[4], t: fp32[2, 2]", "fir(x, t)", "fir: taps must have one dimension, got [2, 2]"},
      {"", "const(shape=[2], offset=-4)", "const: 'offset' must not be negative"},
      {"", "const(shape=[2, 0], offset=0)", "const: shape [2, 0] has a dimension below 1"},
      {"", "fill(shape=[65536, 65536], value=0)", "fill: shape [65536, 65536] is too large"},
      {"", "fill(shape=[1, 1, 1, 1, 1, 1, 1, 1, 1], value=0)", "fill: shape [1, 1, 1, 1, 1, 1, 1, 1, 1] has more than 8 dimensions"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(load_error(one(c.inputs, c.expression)), "model.mil:2: " + c.error) << c.expression;
  }
}

TEST(ProgramText, ConstantsMustLieInsideTheWeights) {
  // Four floats: 16 bytes.
  const std::vector<float> weights = {1, 2, 3, 4};
  EXPECT_EQ(load_error(one("", "const(shape=[4], offset=0)"), weights), "");
  EXPECT_EQ(load_error(one("", "const(shape=[2], offset=8)"), weights), "");
  EXPECT_EQ(load_error(one("", "const(shape=[2], offset=12)"), weights),
            "model.mil:2: const: bytes 12 to 20 lie past the end of weights/weight.bin (16 bytes)");
  EXPECT_EQ(load_error(one("", "const(shape=[5], offset=0)"), weights),
            "model.mil:2: const: bytes 0 to 20 lie past the end of weights/weight.bin (16 bytes)");
}

TEST(ProgramText, InfersShapesThroughAFunction) {
  TempDir dir;
  auto model = load_text(dir, R"(
    # Comments run to the end of the line; line breaks are free.
    func main<q1>(wav: fp32[1, 1, 40],
                  cond: fp32[1, 3]) {
      f = frame(wav, length=8, hop=4)       # [1, 1, 9, 8]
      s = slice(f, axis=-1, begin=0, end=8, step=3)
      t = transpose(s, perm=[0, 1, 3, 2])
      r = reduce_mean(t, axis=3, keep_dims=true)
      flat = reshape(f, shape=[-1, 8])
      both = concat(cond, cond, axis=0)
      return (frames = f, s, t, r, flat, both, cond)
    })");
  ASSERT_TRUE(model.has_value()) << model.error();
  std::vector<std::pair<std::string, std::vector<std::size_t>>> outputs;
  for (const auto& o : model->outputs()) {
    EXPECT_EQ(o.type, DataType::float32);
    outputs.emplace_back(o.name, o.shape);
  }
  using Shape = std::vector<std::size_t>;
  EXPECT_THAT(outputs, ElementsAre(std::pair{"frames", Shape{1, 1, 9, 8}}, std::pair{"s", Shape{1, 1, 9, 3}},
                                   std::pair{"t", Shape{1, 1, 3, 9}}, std::pair{"r", Shape{1, 1, 3, 1}},
                                   std::pair{"flat", Shape{9, 8}}, std::pair{"both", Shape{2, 3}},
                                   std::pair{"cond", Shape{1, 3}}));
  ASSERT_EQ(model->inputs().size(), 2u);
  EXPECT_EQ(model->inputs()[0].name, "wav");
  EXPECT_EQ(model->inputs()[1].shape, (Shape{1, 3}));
}

TEST(ProgramText, ChecksEveryFunctionNotOnlyTheLoadedOne) {
  TempDir dir;
  auto model = load_text(dir, R"(
    func main<q1>(x: fp32[2]) { return (x) }
    func other<q1>(x: fp32[2]) {
      y = reshape(x, shape=[3])
      return (y)
    })");
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error(), "model.mil:4: reshape: cannot reshape [2] to [3]");
}

}  // namespace
}  // namespace quavora::ml::testing
