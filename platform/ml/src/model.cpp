// Loading a model function (with the specialisation cache) and running predictions.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "executor.hpp"
#include "faults.hpp"
#include "program.hpp"
#include "quavora/platform/ml.hpp"
#include "store.hpp"

namespace quavora::ml {

namespace fs = std::filesystem;
using detail::Executor;
using detail::FaultSet;
using detail::Function;
using detail::OutputFault;

struct Model::State {
  std::optional<Executor> executor;
  FaultSet faults;
  std::uint64_t calls = 0;
  std::vector<FeatureDescription> inputs;
  std::vector<FeatureDescription> outputs;
  Specialization specialization = Specialization::none;
  fs::path specialization_path;
};

namespace {

constexpr std::string_view kHeader = "quavora-ml 1";
constexpr std::string_view kProgramFile = "program.bin";

std::string_view units_name(ComputeUnits units) {
  switch (units) {
    case ComputeUnits::cpu_only: return "cpu_only";
    case ComputeUnits::cpu_and_gpu: return "cpu_and_gpu";
    case ComputeUnits::all: return "all";
    case ComputeUnits::cpu_and_neural_engine: return "cpu_and_neural_engine";
  }
  return {};
}

std::expected<std::string, std::string> read_file(const fs::path& path, const std::string& label) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::unexpected(label + " could not be read: " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(label + " could not be read");
  return text.str();
}

std::string hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return text;
}

void sleep_ms(std::optional<double> ms) {
  if (ms && *ms > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(*ms));
}

// Writes the bundle through a temporary directory next to it, so a reader sees all of it or none.
bool store_bundle(const fs::path& bundle, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  fs::create_directories(bundle.parent_path(), ec);
  if (ec) return false;
  fs::path temp = bundle.parent_path() / (".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  if (!fs::create_directory(temp, ec) || ec) return false;
  bool written = false;
  {
    std::ofstream out(temp / kProgramFile, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    written = out.good();
  }
  if (written) {
    fs::remove_all(bundle, ec);
    fs::rename(temp, bundle, ec);
    written = !ec;
  }
  if (!written) fs::remove_all(temp, ec);
  return written;
}

// The functions a load may name, for the error that names none of them.
std::string function_list(const detail::Program& program, const detail::Faults& faults) {
  std::string list;
  for (const Function& f : program.functions) {
    if (faults.for_function(f.name).hidden.value_or(false)) continue;
    list += (list.empty() ? "" : ", ") + f.name;
  }
  return list.empty() ? "none" : list;
}

std::vector<FeatureDescription> describe(const std::vector<detail::Port>& ports) {
  std::vector<FeatureDescription> out;
  for (const auto& port : ports) out.push_back({port.name, port.shape, DataType::float32});
  return out;
}

std::uint16_t to_half(float value) {
  std::uint32_t x = std::bit_cast<std::uint32_t>(value);
  std::uint32_t sign = (x >> 16) & 0x8000u;
  std::uint32_t exponent = (x >> 23) & 0xffu;
  std::uint32_t mantissa = x & 0x7fffffu;
  if (exponent == 0xff) return static_cast<std::uint16_t>(sign | 0x7c00u | (mantissa ? 0x200u : 0u));
  int e = static_cast<int>(exponent) - 127 + 15;
  if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
  std::uint32_t shift = 13;
  std::uint32_t bits = 0;
  if (e <= 0) {
    if (e < -10) return static_cast<std::uint16_t>(sign);
    mantissa |= 0x800000u;
    shift = static_cast<std::uint32_t>(14 - e);
  } else {
    bits = static_cast<std::uint32_t>(e) << 10;
  }
  std::uint32_t half = bits | (mantissa >> shift);
  std::uint32_t rest = mantissa & ((1u << shift) - 1);
  std::uint32_t middle = 1u << (shift - 1);
  if (rest > middle || (rest == middle && (half & 1u))) ++half;  // a carry may round up to infinity
  return static_cast<std::uint16_t>(sign | half);
}

// A new output array for row-major `values`: the innermost dimension (the outermost one for
// column_major) is padded to the next multiple of 16 above it, and the padding holds NaN.
FeatureValue make_output(const detail::Shape& shape, std::span<const float> values, std::optional<OutputFault> fault) {
  if (fault == OutputFault::not_array) return FeatureValue::with_double(0.0);
  const std::size_t rank = shape.size();
  const bool column_major = fault == OutputFault::column_major;
  const std::size_t padded_axis = column_major ? 0 : rank - 1;
  std::vector<std::size_t> strides(rank);
  std::size_t stride = 1;
  for (std::size_t i = 0; i < rank; ++i) {
    std::size_t d = column_major ? i : rank - 1 - i;
    strides[d] = stride;
    stride *= d == padded_axis ? (shape[d] / 16 + 1) * 16 : shape[d];
  }
  std::size_t elements = stride;
  if (fault == OutputFault::short_buffer) {
    elements = 0;
    for (std::size_t d = 0; d < rank; ++d) elements += (shape[d] - 1) * strides[d];
  }
  const DataType type = fault == OutputFault::float16 ? DataType::float16 : DataType::float32;
  const std::size_t size = element_size(type);
  std::vector<std::byte> bytes(elements * size);
  auto put = [&](std::size_t offset, float v) {
    if (offset >= elements) return;
    if (type == DataType::float16) {
      std::uint16_t h = to_half(v);
      std::memcpy(bytes.data() + offset * 2, &h, 2);
    } else {
      std::memcpy(bytes.data() + offset * 4, &v, 4);
    }
  };
  for (std::size_t i = 0; i < elements; ++i) put(i, std::numeric_limits<float>::quiet_NaN());
  std::vector<std::size_t> index(rank, 0);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    float v = values[i];
    if (i == 0 && fault == OutputFault::nan) v = std::numeric_limits<float>::quiet_NaN();
    if (i == 0 && fault == OutputFault::inf) v = std::numeric_limits<float>::infinity();
    put(offset, v);
    for (std::size_t d = rank; d-- > 0;) {
      offset += strides[d];
      if (++index[d] < shape[d]) break;
      offset -= strides[d] * shape[d];
      index[d] = 0;
    }
  }
  return FeatureValue::with_multi_array(
      std::make_shared<MultiArray>(shape, type, std::move(strides), std::move(bytes)));
}

// Copies a Float32 array of `shape` into row-major `out`, following its strides.
std::expected<void, std::string> read_input(const std::string& name, const MultiArray& array,
                                            const detail::Shape& shape, std::span<float> out) {
  if (array.data_type() != DataType::float32) return std::unexpected("input '" + name + "' is not Float32");
  if (array.shape() != shape)
    return std::unexpected("input '" + name + "' has shape " + detail::format_shape(array.shape()) +
                           ", the model takes " + detail::format_shape(shape));
  const auto& strides = array.strides();
  std::size_t last = 0;
  for (std::size_t d = 0; d < shape.size() && d < strides.size(); ++d) last += (shape[d] - 1) * strides[d];
  std::expected<void, std::string> result;
  array.get_bytes([&](std::span<const std::byte> bytes) {
    if (strides.size() != shape.size() || last >= bytes.size() / 4) {
      result = std::unexpected("input '" + name + "' strides reach past its buffer");
      return;
    }
    std::vector<std::size_t> index(shape.size(), 0);
    std::size_t offset = 0;
    for (float& o : out) {
      std::memcpy(&o, bytes.data() + offset * 4, 4);
      for (std::size_t d = shape.size(); d-- > 0;) {
        offset += strides[d];
        if (++index[d] < shape[d]) break;
        offset -= strides[d] * shape[d];
        index[d] = 0;
      }
    }
  });
  return result;
}

}  // namespace

Model::Model(std::unique_ptr<State> state) : state_(std::move(state)) {}
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

std::expected<Model, std::string> Model::load(const fs::path& directory, const ModelConfiguration& config) {
  const std::string function_name = config.function_name.value_or("main");
  if (units_name(config.compute_units).empty())
    return std::unexpected("unknown compute units " + std::to_string(static_cast<int>(config.compute_units)));
  if (directory.empty()) return std::unexpected("the model path is empty");
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) return std::unexpected("not a model directory");
  for (std::string_view part : {"model.mil", "coremldata.bin", "weights/weight.bin"})
    if (!fs::is_regular_file(directory / part, ec))
      return std::unexpected("the model directory has no " + std::string(part));

  auto header = read_file(directory / "coremldata.bin", "coremldata.bin");
  if (!header) return std::unexpected(header.error());
  if (!header->starts_with(kHeader) ||
      (header->size() > kHeader.size() && (*header)[kHeader.size()] != '\n' && (*header)[kHeader.size()] != '\r'))
    return std::unexpected("coremldata.bin does not start with the line \"" + std::string(kHeader) + "\"");

  auto faults = detail::read_faults(directory);
  if (!faults) return std::unexpected(faults.error());
  auto state = std::make_unique<State>();
  state->faults = faults->for_function(function_name);
  const FaultSet& own = state->faults;
  sleep_ms(own.load_delay_ms);
  if (own.load_error) return std::unexpected(*own.load_error);

  auto text = read_file(directory / "model.mil", "model.mil");
  if (!text) return std::unexpected(text.error());
  auto weights_text = read_file(directory / "weights" / "weight.bin", "weights/weight.bin");
  if (!weights_text) return std::unexpected(weights_text.error());
  auto weights = std::as_bytes(std::span(weights_text->data(), weights_text->size()));

  // The store: <cache>/<kSpecializationCacheName>/<os build>/<key>/<function>.<units>.bundle
  std::optional<fs::path> cache;
  if (config.use_specialization_cache) cache = config.cache_directory ? config.cache_directory : default_cache_directory();
  fs::path canonical = fs::weakly_canonical(fs::absolute(directory, ec), ec);
  if (ec) canonical = directory;
  const std::uint64_t key = detail::fnv1a(*text, detail::fnv1a(canonical.string() + '\0'));
  // Function names are plain identifiers; anything else matches no function and is not looked up.
  const bool plain = !function_name.empty() && std::ranges::all_of(function_name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  fs::path bundle;
  if (cache && !cache->empty() && plain)
    bundle = *cache / kSpecializationCacheName / operating_system_build() / hex(key) /
             (function_name + "." + std::string(units_name(config.compute_units)) + ".bundle");

  const bool hidden = own.hidden.value_or(false);
  std::optional<Function> function;
  if (!bundle.empty() && !hidden) {
    if (auto stored = read_file(bundle / kProgramFile, "bundle")) {
      auto restored = detail::deserialize_function(*stored, key);
      if (restored && restored->name == function_name && detail::verify_function(*restored, weights.size())) {
        function = std::move(*restored);
        state->specialization = Specialization::warm;
        state->specialization_path = bundle;
      }
    }
  }
  if (!function) {
    auto program = detail::parse_program(*text, weights.size());
    if (!program) return std::unexpected(program.error());
    for (Function& f : program->functions)
      if (f.name == function_name && !hidden) function = std::move(f);
    if (!function)
      return std::unexpected("the model has no function '" + function_name + "' (it has " +
                             function_list(*program, *faults) + ")");
    sleep_ms(own.cold_load_delay_ms);
    if (!bundle.empty()) {
      state->specialization = Specialization::cold;
      if (store_bundle(bundle, detail::serialize_function(*function, key))) state->specialization_path = bundle;
    }
  }

  for (const auto& [output, fault] : own.outputs) {
    bool known = std::ranges::any_of(function->outputs, [&](const auto& port) { return port.name == output; });
    if (!known) return std::unexpected("faults.json: function '" + function_name + "' has no output '" + output + "'");
  }
  state->inputs = describe(function->inputs);
  state->outputs = describe(function->outputs);
  state->executor = Executor::create(std::move(*function), weights);
  return Model(std::move(state));
}

std::expected<FeatureProvider, std::string> Model::predict(const FeatureProvider& inputs) {
  State& s = *state_;
  const bool faulty = ++s.calls >= s.faults.from_call.value_or(1);
  if (faulty) {
    sleep_ms(s.faults.call_delay_ms);
    if (s.faults.prediction_error) return std::unexpected(*s.faults.prediction_error);
  }
  Executor& executor = *s.executor;
  const Function& f = executor.function();
  for (std::size_t i = 0; i < f.inputs.size(); ++i) {
    const auto& port = f.inputs[i];
    const FeatureValue* value = inputs.feature_value(port.name);
    if (!value) return std::unexpected("input '" + port.name + "' is missing");
    if (!value->multi_array_value()) return std::unexpected("input '" + port.name + "' is not a multi-array");
    if (auto ok = read_input(port.name, *value->multi_array_value(), port.shape, executor.input(i)); !ok)
      return std::unexpected(ok.error());
  }
  executor.run();

  std::vector<std::pair<std::string, FeatureValue>> outputs;
  for (const auto& port : f.outputs) {
    std::optional<OutputFault> fault;
    if (auto it = s.faults.outputs.find(port.name); faulty && it != s.faults.outputs.end()) fault = it->second;
    if (fault == OutputFault::missing) continue;
    outputs.emplace_back(port.name, make_output(port.shape, executor.value(port.value), fault));
  }
  return FeatureProvider::from_dictionary(std::move(outputs));
}

const std::string& Model::function_name() const { return state_->executor->function().name; }
const std::vector<FeatureDescription>& Model::inputs() const { return state_->inputs; }
const std::vector<FeatureDescription>& Model::outputs() const { return state_->outputs; }
Specialization Model::specialization() const { return state_->specialization; }
const fs::path& Model::specialization_path() const { return state_->specialization_path; }

}  // namespace quavora::ml
