#include "program.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <variant>

namespace quavora::ml::detail {
namespace {

// Keeps every buffer well below 4 GiB.
constexpr std::size_t kMaxElements = std::size_t{1} << 28;
constexpr std::size_t kMaxRank = 8;

std::string ints_text(const std::vector<std::int64_t>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}

std::expected<void, std::string> check_shape(const Shape& shape) {
  if (shape.empty()) return std::unexpected("a shape needs at least one dimension");
  if (shape.size() > kMaxRank) return std::unexpected("shape " + format_shape(shape) + " has more than 8 dimensions");
  std::size_t count = 1;
  for (std::size_t d : shape) {
    if (d == 0) return std::unexpected("shape " + format_shape(shape) + " has an empty dimension");
    if (d > kMaxElements || count * d > kMaxElements)
      return std::unexpected("shape " + format_shape(shape) + " is too large");
    count *= d;
  }
  return {};
}

std::expected<Shape, std::string> broadcast(const Shape& a, const Shape& b) {
  Shape out(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::size_t da = i < out.size() - a.size() ? 1 : a[i - (out.size() - a.size())];
    std::size_t db = i < out.size() - b.size() ? 1 : b[i - (out.size() - b.size())];
    if (da != db && da != 1 && db != 1)
      return std::unexpected("shapes " + format_shape(a) + " and " + format_shape(b) + " do not broadcast");
    out[i] = std::max(da, db);
  }
  return out;
}

// ---- text ----------------------------------------------------------------------------------

struct Token {
  enum Kind { name, number, punct, end } kind = end;
  std::string text;
  double value = 0;
  bool integral = false;
  std::uint32_t line = 1;
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  std::expected<Token, std::string> next() {
    skip_blanks();
    Token token;
    token.line = line_;
    if (pos_ >= text_.size()) return token;
    char c = text_[pos_];
    if (is_name_start(c)) {
      std::size_t start = pos_;
      while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
      token.kind = Token::name;
      token.text = text_.substr(start, pos_ - start);
      return token;
    }
    if (is_digit(c) || ((c == '-' || c == '.') && pos_ + 1 < text_.size() &&
                        (is_digit(text_[pos_ + 1]) || text_[pos_ + 1] == '.'))) {
      std::size_t start = pos_++;
      while (pos_ < text_.size() && (is_digit(text_[pos_]) || text_[pos_] == '.' || text_[pos_] == 'e' ||
                                     text_[pos_] == 'E' ||
                                     ((text_[pos_] == '-' || text_[pos_] == '+') &&
                                      (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E'))))
        ++pos_;
      token.kind = Token::number;
      token.text = text_.substr(start, pos_ - start);
      const char* first = token.text.data();
      const char* last = first + token.text.size();
      auto [end, ec] = std::from_chars(first, last, token.value);
      if (ec != std::errc() || end != last) return error("'" + token.text + "' is not a number");
      token.integral = token.text.find_first_of(".eE") == std::string::npos;
      return token;
    }
    if (std::string_view("(){}[]<>,:=").find(c) != std::string_view::npos) {
      ++pos_;
      token.kind = Token::punct;
      token.text = std::string(1, c);
      return token;
    }
    return error(std::string("unexpected character '") + c + "'");
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
  static bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

  void skip_blanks() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  std::unexpected<std::string> error(const std::string& what) const {
    return std::unexpected("model.mil:" + std::to_string(line_) + ": " + what);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
};

// An attribute as written: a number, a list of numbers or true/false.
struct Attr {
  std::variant<double, std::vector<double>, bool> value;
  bool integral = true;  // every number in it is written as an integer
};

struct OpInfo {
  Op op;
  std::string_view name;
  int operands;  // -1: two or more
  bool literal_operands;
  std::vector<std::string_view> required;
  std::vector<std::string_view> optional;
};

const std::vector<OpInfo>& op_table() {
  static const std::vector<OpInfo> table = {
      {Op::const_, "const", 0, false, {"shape", "offset"}, {}},
      {Op::fill, "fill", 0, false, {"shape", "value"}, {}},
      {Op::slice, "slice", 1, false, {"axis", "begin", "end"}, {"step"}},
      {Op::frame, "frame", 1, false, {"length", "hop"}, {}},
      {Op::matmul, "matmul", 2, false, {}, {}},
      {Op::add, "add", 2, true, {}, {}},
      {Op::sub, "sub", 2, true, {}, {}},
      {Op::mul, "mul", 2, true, {}, {}},
      {Op::div, "div", 2, true, {}, {}},
      {Op::abs, "abs", 1, false, {}, {}},
      {Op::log, "log", 1, false, {}, {}},
      {Op::exp, "exp", 1, false, {}, {}},
      {Op::sqrt, "sqrt", 1, false, {}, {}},
      {Op::tanh, "tanh", 1, false, {}, {}},
      {Op::clamp, "clamp", 1, false, {"min", "max"}, {}},
      {Op::reduce_sum, "reduce_sum", 1, false, {"axis"}, {"keep_dims"}},
      {Op::reduce_mean, "reduce_mean", 1, false, {"axis"}, {"keep_dims"}},
      {Op::reduce_max, "reduce_max", 1, false, {"axis"}, {"keep_dims"}},
      {Op::concat, "concat", -1, false, {"axis"}, {}},
      {Op::reshape, "reshape", 1, false, {"shape"}, {}},
      {Op::transpose, "transpose", 1, false, {"perm"}, {}},
      {Op::fir, "fir", 2, false, {}, {}},
  };
  return table;
}

const OpInfo* find_op(std::string_view name) {
  for (const auto& info : op_table())
    if (info.name == name) return &info;
  return nullptr;
}

class Parser {
 public:
  Parser(std::string_view text, std::size_t weight_bytes) : lexer_(text), weight_bytes_(weight_bytes) {}

  std::expected<Program, std::string> run() {
    if (auto ok = advance(); !ok) return std::unexpected(ok.error());
    Program program;
    std::set<std::string> names;
    while (token_.kind != Token::end) {
      auto function = parse_function();
      if (!function) return std::unexpected(function.error());
      if (!names.insert(function->name).second)
        return at(function->line, "function '" + function->name + "' is defined twice");
      program.functions.push_back(std::move(*function));
    }
    if (program.functions.empty()) return at(token_.line, "the program has no function");
    return program;
  }

 private:
  using Error = std::unexpected<std::string>;

  static Error at(std::uint32_t line, const std::string& what) {
    return std::unexpected("model.mil:" + std::to_string(line) + ": " + what);
  }
  Error here(const std::string& what) const { return at(token_.line, what); }

  static std::string describe(const Token& token) {
    return token.kind == Token::end ? "the end of the file" : "'" + token.text + "'";
  }

  std::expected<void, std::string> advance() {
    auto token = lexer_.next();
    if (!token) return std::unexpected(token.error());
    token_ = std::move(*token);
    return {};
  }

  bool is_punct(char c) const { return token_.kind == Token::punct && token_.text[0] == c; }

  std::expected<void, std::string> expect(char c) {
    if (!is_punct(c)) return here(std::string("expected '") + c + "' but found " + describe(token_));
    return advance();
  }

  std::expected<std::string, std::string> expect_name(std::string_view what) {
    if (token_.kind != Token::name) return here("expected " + std::string(what) + " but found " + describe(token_));
    std::string name = token_.text;
    if (auto ok = advance(); !ok) return std::unexpected(ok.error());
    return name;
  }

  std::expected<std::size_t, std::string> expect_dimension() {
    if (token_.kind != Token::number || !token_.integral || token_.value < 1)
      return here("expected a dimension but found " + describe(token_));
    auto d = static_cast<std::size_t>(std::min(token_.value, 1e18));
    if (auto ok = advance(); !ok) return std::unexpected(ok.error());
    return d;
  }

  std::expected<Function, std::string> parse_function() {
    Function f;
    f.line = token_.line;
    if (token_.kind != Token::name || token_.text != "func")
      return here("expected 'func' but found " + describe(token_));
    if (auto ok = advance(); !ok) return std::unexpected(ok.error());
    auto name = expect_name("a function name");
    if (!name) return std::unexpected(name.error());
    f.name = std::move(*name);
    if (auto ok = expect('<'); !ok) return std::unexpected(ok.error());
    std::uint32_t opset_line = token_.line;
    auto opset = expect_name("an operator set");
    if (!opset) return std::unexpected(opset.error());
    if (*opset != "q1") return at(opset_line, "unknown operator set '" + *opset + "' (this runtime has q1)");
    f.opset = std::move(*opset);
    if (auto ok = expect('>'); !ok) return std::unexpected(ok.error());

    values_.clear();
    if (auto ok = expect('('); !ok) return std::unexpected(ok.error());
    while (!is_punct(')')) {
      if (!f.inputs.empty())
        if (auto ok = expect(','); !ok) return std::unexpected(ok.error());
      std::uint32_t line = token_.line;
      auto input = expect_name("an input name");
      if (!input) return std::unexpected(input.error());
      if (auto ok = expect(':'); !ok) return std::unexpected(ok.error());
      auto type = expect_name("an element type");
      if (!type) return std::unexpected(type.error());
      if (*type != "fp32") return at(line, "input '" + *input + "' must be fp32, not " + *type);
      if (auto ok = expect('['); !ok) return std::unexpected(ok.error());
      Shape shape;
      while (!is_punct(']')) {
        if (!shape.empty())
          if (auto ok = expect(','); !ok) return std::unexpected(ok.error());
        auto d = expect_dimension();
        if (!d) return std::unexpected(d.error());
        shape.push_back(*d);
      }
      if (auto ok = advance(); !ok) return std::unexpected(ok.error());
      if (auto ok = check_shape(shape); !ok) return at(line, "input '" + *input + "': " + ok.error());
      if (auto ok = define(*input, line, static_cast<std::uint32_t>(f.inputs.size())); !ok)
        return std::unexpected(ok.error());
      f.inputs.push_back({*input, static_cast<std::uint32_t>(f.inputs.size()), std::move(shape)});
    }
    if (auto ok = advance(); !ok) return std::unexpected(ok.error());
    if (auto ok = expect('{'); !ok) return std::unexpected(ok.error());

    bool returned = false;
    while (!is_punct('}')) {
      if (token_.kind == Token::end) return here("function '" + f.name + "' is not closed with '}'");
      if (returned) return here("statement after return");
      if (token_.kind == Token::name && token_.text == "return") {
        if (auto ok = parse_return(f); !ok) return std::unexpected(ok.error());
        returned = true;
      } else if (auto ok = parse_statement(f); !ok) {
        return std::unexpected(ok.error());
      }
    }
    if (!returned) return here("function '" + f.name + "' has no return");
    if (auto ok = advance(); !ok) return std::unexpected(ok.error());
    return f;
  }

  std::expected<void, std::string> define(const std::string& name, std::uint32_t line, std::uint32_t value) {
    if (name == "func" || name == "return" || name == "true" || name == "false")
      return at(line, "'" + name + "' cannot name a value");
    if (!values_.emplace(name, value).second) return at(line, "'" + name + "' is already defined");
    return {};
  }

  std::expected<void, std::string> parse_return(Function& f) {
    if (auto ok = advance(); !ok) return std::unexpected(ok.error());
    if (auto ok = expect('('); !ok) return std::unexpected(ok.error());
    std::set<std::string> names;
    while (!is_punct(')')) {
      if (!f.outputs.empty())
        if (auto ok = expect(','); !ok) return std::unexpected(ok.error());
      std::uint32_t line = token_.line;
      auto name = expect_name("an output name");
      if (!name) return std::unexpected(name.error());
      std::string value_name = *name;
      if (is_punct('=')) {
        if (auto ok = advance(); !ok) return std::unexpected(ok.error());
        auto v = expect_name("a value name");
        if (!v) return std::unexpected(v.error());
        value_name = *v;
      }
      auto it = values_.find(value_name);
      if (it == values_.end()) return at(line, "'" + value_name + "' is not defined");
      if (!names.insert(*name).second) return at(line, "output '" + *name + "' is listed twice");
      f.outputs.push_back({*name, it->second, f.shape_of(it->second)});
    }
    if (f.outputs.empty()) return here("return needs at least one output");
    return advance();
  }

  std::expected<Attr, std::string> parse_attr() {
    Attr attr;
    if (token_.kind == Token::number) {
      attr.value = token_.value;
      attr.integral = token_.integral;
    } else if (token_.kind == Token::name && (token_.text == "true" || token_.text == "false")) {
      attr.value = token_.text == "true";
    } else if (is_punct('[')) {
      std::vector<double> list;
      if (auto ok = advance(); !ok) return std::unexpected(ok.error());
      while (!is_punct(']')) {
        if (!list.empty())
          if (auto ok = expect(','); !ok) return std::unexpected(ok.error());
        if (token_.kind != Token::number) return here("expected a number but found " + describe(token_));
        list.push_back(token_.value);
        attr.integral = attr.integral && token_.integral;
        if (auto ok = advance(); !ok) return std::unexpected(ok.error());
      }
      attr.value = std::move(list);
    } else {
      return here("expected a value but found " + describe(token_));
    }
    if (auto ok = advance(); !ok) return std::unexpected(ok.error());
    return attr;
  }

  std::expected<void, std::string> parse_statement(Function& f) {
    std::uint32_t line = token_.line;
    auto target = expect_name("a statement");
    if (!target) return std::unexpected(target.error());
    if (auto ok = expect('='); !ok) return std::unexpected(ok.error());
    std::uint32_t op_line = token_.line;
    auto op_name = expect_name("an operator");
    if (!op_name) return std::unexpected(op_name.error());
    const OpInfo* info = find_op(*op_name);
    if (!info) return at(op_line, "unknown operator '" + *op_name + "'");
    const std::string prefix = std::string(info->name) + ": ";
    if (auto ok = expect('('); !ok) return std::unexpected(ok.error());

    Node node;
    node.op = info->op;
    node.line = line;
    std::map<std::string, Attr, std::less<>> attrs;
    bool first = true;
    while (!is_punct(')')) {
      if (!first)
        if (auto ok = expect(','); !ok) return std::unexpected(ok.error());
      first = false;
      if (token_.kind == Token::name && token_.text != "true" && token_.text != "false") {
        std::string name = token_.text;
        if (auto ok = advance(); !ok) return std::unexpected(ok.error());
        if (is_punct('=')) {
          if (auto ok = advance(); !ok) return std::unexpected(ok.error());
          bool known = std::ranges::find(info->required, name) != info->required.end() ||
                       std::ranges::find(info->optional, name) != info->optional.end();
          if (!known) return at(line, prefix + "no attribute '" + name + "'");
          auto attr = parse_attr();
          if (!attr) return std::unexpected(attr.error());
          if (!attrs.emplace(name, std::move(*attr)).second) return at(line, prefix + "'" + name + "' is given twice");
          continue;
        }
        if (is_punct('(')) return at(line, prefix + "calls do not nest; name the result of '" + name + "' first");
        auto it = values_.find(name);
        if (it == values_.end()) return at(line, "'" + name + "' is not defined");
        node.args.push_back(it->second);
      } else if (token_.kind == Token::number) {
        if (!info->literal_operands) return at(line, prefix + "operands must be named values");
        Node literal;
        literal.op = Op::fill;
        literal.floats = {static_cast<float>(token_.value)};
        literal.shape = {1};
        literal.line = line;
        f.nodes.push_back(std::move(literal));
        node.args.push_back(static_cast<std::uint32_t>(f.inputs.size() + f.nodes.size() - 1));
        if (auto ok = advance(); !ok) return std::unexpected(ok.error());
      } else {
        return here("expected an operand but found " + describe(token_));
      }
    }
    if (auto ok = advance(); !ok) return std::unexpected(ok.error());

    for (std::string_view required : info->required)
      if (!attrs.contains(required)) return at(line, prefix + "needs '" + std::string(required) + "'");
    if (auto ok = set_attributes(node, attrs, f); !ok) return at(line, prefix + ok.error());

    std::vector<const Shape*> operands;
    for (std::uint32_t arg : node.args) operands.push_back(&f.shape_of(arg));
    auto shape = infer_shape(node, operands, weight_bytes_);
    if (!shape) return at(line, shape.error());
    node.shape = std::move(*shape);
    if (auto ok = define(*target, line, static_cast<std::uint32_t>(f.inputs.size() + f.nodes.size())); !ok)
      return std::unexpected(ok.error());
    f.nodes.push_back(std::move(node));
    return {};
  }

  // Moves the written attributes into the node's fields, normalising axes.
  static std::expected<void, std::string> set_attributes(Node& node, const std::map<std::string, Attr, std::less<>>& attrs,
                                                         const Function& f) {
    auto integer = [&](std::string_view name, std::int64_t fallback) -> std::expected<std::int64_t, std::string> {
      auto it = attrs.find(name);
      if (it == attrs.end()) return fallback;
      const double* v = std::get_if<double>(&it->second.value);
      if (!v || !it->second.integral || std::abs(*v) > 1e15)
        return std::unexpected("'" + std::string(name) + "' must be an integer");
      return static_cast<std::int64_t>(*v);
    };
    auto number = [&](std::string_view name) -> std::expected<float, std::string> {
      const double* v = std::get_if<double>(&attrs.find(name)->second.value);
      if (!v) return std::unexpected("'" + std::string(name) + "' must be a number");
      return static_cast<float>(*v);
    };
    auto list = [&](std::string_view name) -> std::expected<std::vector<std::int64_t>, std::string> {
      const auto* v = std::get_if<std::vector<double>>(&attrs.find(name)->second.value);
      if (!v || !attrs.find(name)->second.integral)
        return std::unexpected("'" + std::string(name) + "' must be a list of integers");
      std::vector<std::int64_t> out;
      for (double d : *v) {
        if (std::abs(d) > 1e15) return std::unexpected("'" + std::string(name) + "' must be a list of integers");
        out.push_back(static_cast<std::int64_t>(d));
      }
      return out;
    };
    // Rank of the first operand, for axes.
    std::size_t rank = node.args.empty() ? 0 : f.shape_of(node.args[0]).size();
    auto axis = [&]() -> std::expected<std::int64_t, std::string> {
      auto a = integer("axis", 0);
      if (!a) return a;
      auto r = static_cast<std::int64_t>(rank);
      if (*a < -r || *a >= r)
        return std::unexpected("axis " + std::to_string(*a) + " is out of range for rank " + std::to_string(rank));
      return *a < 0 ? *a + r : *a;
    };
    auto shape_list = [&]() -> std::expected<Shape, std::string> {
      auto dims = list("shape");
      if (!dims) return std::unexpected(dims.error());
      Shape shape;
      for (std::int64_t d : *dims) {
        if (d < 1) return std::unexpected("shape " + ints_text(*dims) + " has a dimension below 1");
        shape.push_back(static_cast<std::size_t>(d));
      }
      return shape;
    };

    switch (node.op) {
      case Op::const_: {
        auto shape = shape_list();
        auto offset = integer("offset", 0);
        if (!shape) return std::unexpected(shape.error());
        if (!offset) return std::unexpected(offset.error());
        node.shape = std::move(*shape);
        node.ints = {*offset};
        return {};
      }
      case Op::fill: {
        auto shape = shape_list();
        auto value = number("value");
        if (!shape) return std::unexpected(shape.error());
        if (!value) return std::unexpected(value.error());
        node.shape = std::move(*shape);
        node.floats = {*value};
        return {};
      }
      case Op::slice: {
        auto a = axis();
        auto begin = integer("begin", 0);
        auto end = integer("end", 0);
        auto step = integer("step", 1);
        for (const auto* r : {&a, &begin, &end, &step})
          if (!*r) return std::unexpected(r->error());
        node.ints = {*a, *begin, *end, *step};
        return {};
      }
      case Op::frame: {
        auto length = integer("length", 0);
        auto hop = integer("hop", 0);
        if (!length) return std::unexpected(length.error());
        if (!hop) return std::unexpected(hop.error());
        node.ints = {*length, *hop};
        return {};
      }
      case Op::clamp: {
        auto lo = number("min");
        auto hi = number("max");
        if (!lo) return std::unexpected(lo.error());
        if (!hi) return std::unexpected(hi.error());
        node.floats = {*lo, *hi};
        return {};
      }
      case Op::reduce_sum:
      case Op::reduce_mean:
      case Op::reduce_max: {
        auto a = axis();
        if (!a) return std::unexpected(a.error());
        bool keep = false;
        if (auto it = attrs.find("keep_dims"); it != attrs.end()) {
          const bool* b = std::get_if<bool>(&it->second.value);
          if (!b) return std::unexpected("'keep_dims' must be true or false");
          keep = *b;
        }
        node.ints = {*a, keep ? 1 : 0};
        return {};
      }
      case Op::concat: {
        auto a = axis();
        if (!a) return std::unexpected(a.error());
        node.ints = {*a};
        return {};
      }
      case Op::reshape: {
        auto dims = list("shape");
        if (!dims) return std::unexpected(dims.error());
        std::size_t known = 1;
        int wildcard = -1;
        for (std::size_t i = 0; i < dims->size(); ++i) {
          std::int64_t d = (*dims)[i];
          if (d == -1 && wildcard < 0) {
            wildcard = static_cast<int>(i);
          } else if (d < 1 || static_cast<std::size_t>(d) > kMaxElements) {
            return std::unexpected("shape " + ints_text(*dims) + " is not a shape (one -1 at most, others above 0)");
          } else {
            known = std::min(known * static_cast<std::size_t>(d), kMaxElements + 1);
          }
        }
        node.shape.assign(dims->begin(), dims->end());
        if (wildcard >= 0) {
          std::size_t count = node.args.empty() ? 0 : element_count(f.shape_of(node.args[0]));
          if (count % known != 0)
            return std::unexpected("cannot reshape " + std::to_string(count) + " elements to " + ints_text(*dims));
          node.shape[static_cast<std::size_t>(wildcard)] = count / known;
        }
        return {};
      }
      case Op::transpose: {
        auto perm = list("perm");
        if (!perm) return std::unexpected(perm.error());
        node.ints = std::move(*perm);
        return {};
      }
      default:
        return {};
    }
  }

  Lexer lexer_;
  Token token_;
  std::size_t weight_bytes_;
  std::map<std::string, std::uint32_t> values_;
};

}  // namespace

std::string_view op_name(Op op) {
  for (const auto& info : op_table())
    if (info.op == op) return info.name;
  return "unknown";
}

std::size_t element_count(const Shape& shape) {
  std::size_t count = 1;
  for (std::size_t d : shape) count *= d;
  return count;
}

std::string format_shape(const Shape& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

std::expected<Program, std::string> parse_program(std::string_view text, std::size_t weight_bytes) {
  return Parser(text, weight_bytes).run();
}

std::expected<Shape, std::string> infer_shape(const Node& node, const std::vector<const Shape*>& operands,
                                              std::size_t weight_bytes) {
  const auto op = node.op;
  if (static_cast<std::size_t>(op) >= kOpCount) return std::unexpected("unknown operator");
  const OpInfo& info = op_table()[static_cast<std::size_t>(op)];
  const std::string prefix = std::string(info.name) + ": ";
  auto fail = [&](const std::string& what) { return std::unexpected(prefix + what); };

  if (info.operands >= 0 && operands.size() != static_cast<std::size_t>(info.operands))
    return fail("takes " + std::to_string(info.operands) + " operand" + (info.operands == 1 ? "" : "s") + ", got " +
                std::to_string(operands.size()));
  if (info.operands < 0 && operands.size() < 2) return fail("takes two or more operands");
  auto need = [&](std::size_t ints, std::size_t floats) { return node.ints.size() == ints && node.floats.size() == floats; };
  const Shape* x = operands.empty() ? nullptr : operands[0];
  auto axis_ok = [&](std::int64_t axis) { return axis >= 0 && static_cast<std::size_t>(axis) < x->size(); };

  Shape out;
  switch (op) {
    case Op::const_: {
      if (!need(1, 0)) return fail("malformed");
      if (auto ok = check_shape(node.shape); !ok) return fail(ok.error());
      std::int64_t offset = node.ints[0];
      std::size_t bytes = element_count(node.shape) * 4;
      if (offset < 0) return fail("'offset' must not be negative");
      auto first = static_cast<std::size_t>(offset);
      if (first > weight_bytes || bytes > weight_bytes - first)
        return fail("bytes " + std::to_string(first) + " to " + std::to_string(first + bytes) +
                    " lie past the end of weights/weight.bin (" + std::to_string(weight_bytes) + " bytes)");
      out = node.shape;
      break;
    }
    case Op::fill:
      if (!need(0, 1)) return fail("malformed");
      if (auto ok = check_shape(node.shape); !ok) return fail(ok.error());
      out = node.shape;
      break;
    case Op::slice: {
      if (!need(4, 0) || !axis_ok(node.ints[0])) return fail("malformed");
      auto [axis, begin, end, step] = std::array{node.ints[0], node.ints[1], node.ints[2], node.ints[3]};
      auto dim = static_cast<std::int64_t>((*x)[static_cast<std::size_t>(axis)]);
      if (step < 1) return fail("'step' must be 1 or more");
      if (begin < 0 || end > dim || begin >= end)
        return fail("[" + std::to_string(begin) + ", " + std::to_string(end) + ") is not a non-empty part of axis " +
                    std::to_string(axis) + " of " + format_shape(*x));
      out = *x;
      out[static_cast<std::size_t>(axis)] = static_cast<std::size_t>((end - begin + step - 1) / step);
      break;
    }
    case Op::frame: {
      if (!need(2, 0)) return fail("malformed");
      std::int64_t length = node.ints[0], hop = node.ints[1];
      if (length < 1 || hop < 1) return fail("'length' and 'hop' must be 1 or more");
      auto n = static_cast<std::int64_t>(x->back());
      if (length > n)
        return fail("frames of " + std::to_string(length) + " do not fit the last axis of " + format_shape(*x));
      out.assign(x->begin(), x->end() - 1);
      out.push_back(static_cast<std::size_t>((n - length) / hop + 1));
      out.push_back(static_cast<std::size_t>(length));
      break;
    }
    case Op::matmul: {
      const Shape& a = *operands[0];
      const Shape& b = *operands[1];
      if (!need(0, 0)) return fail("malformed");
      if (a.size() < 2 || b.size() < 2) return fail("operands need two or more dimensions, got " + format_shape(a) + " x " + format_shape(b));
      if (b.size() != 2 && !std::equal(a.begin(), a.end() - 2, b.begin(), b.end() - 2))
        return fail("batch dimensions differ: " + format_shape(a) + " x " + format_shape(b));
      if (a.back() != b[b.size() - 2])
        return fail("inner dimensions differ: " + format_shape(a) + " x " + format_shape(b));
      out = a;
      out.back() = b.back();
      break;
    }
    case Op::add:
    case Op::sub:
    case Op::mul:
    case Op::div: {
      if (!need(0, 0)) return fail("malformed");
      auto shape = broadcast(*operands[0], *operands[1]);
      if (!shape) return fail(shape.error());
      out = std::move(*shape);
      break;
    }
    case Op::abs:
    case Op::log:
    case Op::exp:
    case Op::sqrt:
    case Op::tanh:
      if (!need(0, 0)) return fail("malformed");
      out = *x;
      break;
    case Op::clamp:
      if (!need(0, 2)) return fail("malformed");
      if (!(node.floats[0] <= node.floats[1])) return fail("'min' must not exceed 'max'");
      out = *x;
      break;
    case Op::reduce_sum:
    case Op::reduce_mean:
    case Op::reduce_max: {
      if (!need(2, 0) || !axis_ok(node.ints[0])) return fail("malformed");
      auto axis = static_cast<std::size_t>(node.ints[0]);
      out = *x;
      if (node.ints[1]) {
        out[axis] = 1;
      } else {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(axis));
        if (out.empty()) out = {1};
      }
      break;
    }
    case Op::concat: {
      if (!need(1, 0) || !axis_ok(node.ints[0])) return fail("malformed");
      auto axis = static_cast<std::size_t>(node.ints[0]);
      out = *x;
      for (std::size_t i = 1; i < operands.size(); ++i) {
        const Shape& s = *operands[i];
        bool same = s.size() == x->size();
        for (std::size_t d = 0; same && d < s.size(); ++d) same = d == axis || s[d] == (*x)[d];
        if (!same) return fail("shapes " + format_shape(*x) + " and " + format_shape(s) + " differ outside axis " + std::to_string(axis));
        out[axis] += s[axis];
      }
      if (auto ok = check_shape(out); !ok) return fail(ok.error());
      break;
    }
    case Op::reshape:
      if (!need(0, 0)) return fail("malformed");
      if (auto ok = check_shape(node.shape); !ok) return fail(ok.error());
      if (element_count(node.shape) != element_count(*x))
        return fail("cannot reshape " + format_shape(*x) + " to " + format_shape(node.shape));
      out = node.shape;
      break;
    case Op::transpose: {
      if (!node.floats.empty()) return fail("malformed");
      std::vector<bool> seen(x->size());
      bool ok = node.ints.size() == x->size();
      for (std::int64_t p : node.ints) {
        ok = ok && p >= 0 && static_cast<std::size_t>(p) < x->size() && !seen[static_cast<std::size_t>(p)];
        if (ok) seen[static_cast<std::size_t>(p)] = true;
      }
      if (!ok) return fail(ints_text(node.ints) + " does not reorder the axes of " + format_shape(*x));
      for (std::int64_t p : node.ints) out.push_back((*x)[static_cast<std::size_t>(p)]);
      break;
    }
    case Op::fir:
      if (!need(0, 0)) return fail("malformed");
      if (operands[1]->size() != 1) return fail("taps must have one dimension, got " + format_shape(*operands[1]));
      out = *x;
      break;
  }
  return out;
}

std::expected<void, std::string> verify_function(const Function& f, std::size_t weight_bytes) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < f.inputs.size(); ++i) {
    const Port& input = f.inputs[i];
    if (input.value != i || !names.insert(input.name).second || !check_shape(input.shape))
      return std::unexpected("input '" + input.name + "' is malformed");
  }
  for (std::size_t i = 0; i < f.nodes.size(); ++i) {
    const Node& node = f.nodes[i];
    std::vector<const Shape*> operands;
    for (std::uint32_t arg : node.args) {
      if (arg >= f.inputs.size() + i) return std::unexpected("node " + std::to_string(i) + " reads a later value");
      operands.push_back(&f.shape_of(arg));
    }
    auto shape = infer_shape(node, operands, weight_bytes);
    if (!shape) return std::unexpected(shape.error());
    if (*shape != node.shape) return std::unexpected("node " + std::to_string(i) + " has the wrong shape");
  }
  names.clear();
  for (const Port& output : f.outputs) {
    if (output.value >= f.inputs.size() + f.nodes.size() || !names.insert(output.name).second ||
        output.shape != f.shape_of(output.value))
      return std::unexpected("output '" + output.name + "' is malformed");
  }
  if (f.outputs.empty()) return std::unexpected("no outputs");
  return {};
}

}  // namespace quavora::ml::detail
