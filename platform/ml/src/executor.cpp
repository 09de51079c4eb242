#include "executor.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace quavora::ml::detail {
namespace {

std::vector<std::size_t> row_major_strides(const Shape& shape) {
  std::vector<std::size_t> strides(shape.size(), 1);
  for (std::size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * shape[i];
  return strides;
}

// out[i...] = in[base + sum(i[d] * strides[d])], over the index space of `shape` in row-major order.
void gather(std::span<float> out, const Shape& shape, std::span<const float> in, std::size_t base,
            const std::vector<std::size_t>& strides) {
  std::vector<std::size_t> index(shape.size(), 0);
  std::size_t offset = base;
  for (float& o : out) {
    o = in[offset];
    for (std::size_t d = shape.size(); d-- > 0;) {
      offset += strides[d];
      if (++index[d] < shape[d]) break;
      offset -= strides[d] * shape[d];
      index[d] = 0;
    }
  }
}

float apply(Op op, float a, float b) {
  switch (op) {
    case Op::add: return a + b;
    case Op::sub: return a - b;
    case Op::mul: return a * b;
    default: return a / b;
  }
}

void binary(Op op, const Shape& as, std::span<const float> a, const Shape& bs, std::span<const float> b,
            const Shape& os, std::span<float> out) {
  if (as == bs) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = apply(op, a[i], b[i]);
    return;
  }
  // Strides of each operand over the result's index space; 0 along broadcast axes.
  auto aligned = [&](const Shape& s) {
    std::vector<std::size_t> strides(os.size(), 0);
    auto own = row_major_strides(s);
    std::size_t skip = os.size() - s.size();
    for (std::size_t d = 0; d < s.size(); ++d) strides[skip + d] = s[d] == 1 ? 0 : own[d];
    return strides;
  };
  auto sa = aligned(as);
  auto sb = aligned(bs);
  std::vector<std::size_t> index(os.size(), 0);
  std::size_t oa = 0, ob = 0;
  for (float& o : out) {
    o = apply(op, a[oa], b[ob]);
    for (std::size_t d = os.size(); d-- > 0;) {
      oa += sa[d];
      ob += sb[d];
      if (++index[d] < os[d]) break;
      oa -= sa[d] * os[d];
      ob -= sb[d] * os[d];
      index[d] = 0;
    }
  }
}

float unary(Op op, float x) {
  switch (op) {
    case Op::abs: return std::abs(x);
    case Op::log: return std::log(x);
    case Op::exp: return std::exp(x);
    case Op::sqrt: return std::sqrt(x);
    default: return std::tanh(x);
  }
}

// Splits a shape around one axis: elements before it, along it and after it.
struct Around {
  std::size_t outer = 1, length = 1, inner = 1;
};
Around around(const Shape& shape, std::size_t axis) {
  Around a;
  for (std::size_t d = 0; d < shape.size(); ++d) (d < axis ? a.outer : d == axis ? a.length : a.inner) *= shape[d];
  return a;
}

}  // namespace

Executor Executor::create(Function function, std::span<const std::byte> weights) {
  Executor e;
  e.function_ = std::move(function);
  const Function& f = e.function_;
  e.values_.reserve(f.inputs.size() + f.nodes.size());
  for (const Port& input : f.inputs) e.values_.emplace_back(element_count(input.shape), 0.0f);
  for (const Node& node : f.nodes) {
    auto& buffer = e.values_.emplace_back(element_count(node.shape), 0.0f);
    if (node.op == Op::fill) {
      std::ranges::fill(buffer, node.floats[0]);
    } else if (node.op == Op::const_) {
      // Little-endian Float32, whatever the host's order.
      auto bytes = weights.subspan(static_cast<std::size_t>(node.ints[0]), buffer.size() * 4);
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 4; ++k) bits |= std::uint32_t(std::to_integer<std::uint8_t>(bytes[i * 4 + k])) << (8 * k);
        buffer[i] = std::bit_cast<float>(bits);
      }
    }
  }
  return e;
}

void Executor::run() {
  const Function& f = function_;
  for (std::size_t n = 0; n < f.nodes.size(); ++n) {
    const Node& node = f.nodes[n];
    std::span<float> out = values_[f.inputs.size() + n];
    auto arg = [&](std::size_t i) { return std::span<const float>(values_[node.args[i]]); };
    auto arg_shape = [&](std::size_t i) -> const Shape& { return f.shape_of(node.args[i]); };
    switch (node.op) {
      case Op::const_:
      case Op::fill:
        break;
      case Op::slice: {
        const Shape& x = arg_shape(0);
        auto axis = static_cast<std::size_t>(node.ints[0]);
        auto strides = row_major_strides(x);
        std::size_t base = static_cast<std::size_t>(node.ints[1]) * strides[axis];
        strides[axis] *= static_cast<std::size_t>(node.ints[3]);
        gather(out, node.shape, arg(0), base, strides);
        break;
      }
      case Op::frame: {
        const Shape& x = arg_shape(0);
        std::size_t n_in = x.back();
        auto length = static_cast<std::size_t>(node.ints[0]);
        auto hop = static_cast<std::size_t>(node.ints[1]);
        std::size_t frames = node.shape[node.shape.size() - 2];
        std::size_t rows = element_count(x) / n_in;
        auto in = arg(0);
        for (std::size_t r = 0; r < rows; ++r)
          for (std::size_t fr = 0; fr < frames; ++fr)
            std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(r * n_in + fr * hop), length,
                        out.begin() + static_cast<std::ptrdiff_t>((r * frames + fr) * length));
        break;
      }
      case Op::matmul: {
        const Shape& as = arg_shape(0);
        const Shape& bs = arg_shape(1);
        std::size_t m = as[as.size() - 2], k = as.back(), cols = bs.back();
        std::size_t batches = element_count(as) / (m * k);
        bool shared_b = bs.size() == 2;
        auto a = arg(0);
        auto b = arg(1);
        std::ranges::fill(out, 0.0f);
        for (std::size_t batch = 0; batch < batches; ++batch) {
          const float* pa = a.data() + batch * m * k;
          const float* pb = b.data() + (shared_b ? 0 : batch * k * cols);
          float* po = out.data() + batch * m * cols;
          for (std::size_t i = 0; i < m; ++i)
            for (std::size_t kk = 0; kk < k; ++kk) {
              float av = pa[i * k + kk];
              for (std::size_t j = 0; j < cols; ++j) po[i * cols + j] += av * pb[kk * cols + j];
            }
        }
        break;
      }
      case Op::add:
      case Op::sub:
      case Op::mul:
      case Op::div:
        binary(node.op, arg_shape(0), arg(0), arg_shape(1), arg(1), node.shape, out);
        break;
      case Op::abs:
      case Op::log:
      case Op::exp:
      case Op::sqrt:
      case Op::tanh: {
        auto in = arg(0);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = unary(node.op, in[i]);
        break;
      }
      case Op::clamp: {
        auto in = arg(0);
        float lo = node.floats[0], hi = node.floats[1];
        // NaN stays NaN.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = in[i] < lo ? lo : in[i] > hi ? hi : in[i];
        break;
      }
      case Op::reduce_sum:
      case Op::reduce_mean:
      case Op::reduce_max: {
        auto [outer, length, inner] = around(arg_shape(0), static_cast<std::size_t>(node.ints[0]));
        auto in = arg(0);
        for (std::size_t o = 0; o < outer; ++o)
          for (std::size_t i = 0; i < inner; ++i) {
            const float* p = in.data() + o * length * inner + i;
            float acc = p[0];
            for (std::size_t r = 1; r < length; ++r) {
              float v = p[r * inner];
              if (node.op != Op::reduce_max) acc += v;
              else if (v > acc || std::isnan(v)) acc = std::isnan(acc) ? acc : v;
            }
            if (node.op == Op::reduce_mean) acc /= static_cast<float>(length);
            out[o * inner + i] = acc;
          }
        break;
      }
      case Op::concat: {
        auto axis = static_cast<std::size_t>(node.ints[0]);
        std::size_t outer = around(node.shape, axis).outer;
        float* po = out.data();
        for (std::size_t o = 0; o < outer; ++o)
          for (std::size_t i = 0; i < node.args.size(); ++i) {
            auto [unused, length, inner] = around(arg_shape(i), axis);
            po = std::copy_n(arg(i).data() + o * length * inner, length * inner, po);
          }
        break;
      }
      case Op::reshape:
        std::ranges::copy(arg(0), out.begin());
        break;
      case Op::transpose: {
        auto own = row_major_strides(arg_shape(0));
        std::vector<std::size_t> strides;
        for (std::int64_t p : node.ints) strides.push_back(own[static_cast<std::size_t>(p)]);
        gather(out, node.shape, arg(0), 0, strides);
        break;
      }
      case Op::fir: {
        std::size_t length = node.shape.back();
        auto in = arg(0);
        auto taps = arg(1);
        for (std::size_t row = 0; row < out.size() / length; ++row) {
          const float* x = in.data() + row * length;
          float* y = out.data() + row * length;
          for (std::size_t t = 0; t < length; ++t) {
            float acc = 0.0f;
            for (std::size_t k = 0; k < taps.size() && k <= t; ++k) acc += taps[k] * x[t - k];
            y[t] = acc;
          }
        }
        break;
      }
    }
  }
}

}  // namespace quavora::ml::detail
