#pragma once
// The model program: functions of operator nodes over Float32 tensors with static shapes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quavora::ml::detail {

using Shape = std::vector<std::size_t>;

// The frozen operator set "q1". Numbers are stored in specialisations: append only.
enum class Op : std::uint8_t {
  const_ = 0,
  fill,
  slice,
  frame,
  matmul,
  add,
  sub,
  mul,
  div,
  abs,
  log,
  exp,
  sqrt,
  tanh,
  clamp,
  reduce_sum,
  reduce_mean,
  reduce_max,
  concat,
  reshape,
  transpose,
  fir,
};
inline constexpr std::size_t kOpCount = static_cast<std::size_t>(Op::fir) + 1;

std::string_view op_name(Op op);

// Attributes by operator:
//   const_      ints {byte offset}, shape given
//   fill        floats {value}, shape given
//   slice       ints {axis, begin, end, step}
//   frame       ints {length, hop}
//   clamp       floats {min, max}
//   reduce_*    ints {axis, keep_dims}
//   concat      ints {axis}
//   reshape     shape given
//   transpose   ints {perm...}
// Axes are stored non-negative.
struct Node {
  Op op = Op::fill;
  std::vector<std::uint32_t> args;  // value numbers
  std::vector<std::int64_t> ints;
  std::vector<float> floats;
  Shape shape;  // of the result
  std::uint32_t line = 0;
  bool operator==(const Node&) const = default;
};

struct Port {
  std::string name;
  std::uint32_t value = 0;  // inputs: their own value number
  Shape shape;
  bool operator==(const Port&) const = default;
};

// Values are numbered inputs first, then one per node in order.
struct Function {
  std::string name;
  std::string opset;
  std::uint32_t line = 0;
  std::vector<Port> inputs;
  std::vector<Node> nodes;
  std::vector<Port> outputs;
  bool operator==(const Function&) const = default;

  const Shape& shape_of(std::uint32_t value) const {
    return value < inputs.size() ? inputs[value].shape : nodes[value - inputs.size()].shape;
  }
};

struct Program {
  std::vector<Function> functions;
};

// Parses model.mil text and infers every shape. `weight_bytes` is the size of weights/weight.bin,
// which constants must fit. Errors read "model.mil:LINE: what".
std::expected<Program, std::string> parse_program(std::string_view text, std::size_t weight_bytes);

// The shape of a node's result from its operands' shapes and its attributes (axes already
// normalised); for const_, fill and reshape `node.shape` is the request. Checks everything a
// kernel relies on. The error has no location.
std::expected<Shape, std::string> infer_shape(const Node& node, const std::vector<const Shape*>& operands,
                                              std::size_t weight_bytes);

// Checks a function built elsewhere (a stored specialisation) as parse_program would.
std::expected<void, std::string> verify_function(const Function& function, std::size_t weight_bytes);

std::size_t element_count(const Shape& shape);
// "[1, 2, 3]"
std::string format_shape(const Shape& shape);

}  // namespace quavora::ml::detail
