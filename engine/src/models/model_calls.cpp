#include "models/model_calls.hpp"

#include <cmath>
#include <cstring>

#include "models/graph_tails.hpp"
#include "models/model_loader.hpp"

namespace quavora::engine {
namespace {

constexpr std::size_t kWindowSamples = 38'400;
constexpr std::size_t kEmbeddingValues = 120 * 1024;
constexpr std::size_t kReferenceSamples = 96'000;
constexpr std::size_t kLavaSrOutput = 61'440;

// Start offset of every innermost row, or none when the layout does not fit `buffer_len` floats.
std::optional<std::vector<std::size_t>> row_offsets(std::span<const std::size_t> shape,
                                                    std::span<const std::size_t> strides, std::size_t buffer_len) {
  if (shape.size() != strides.size() || shape.empty()) return std::nullopt;
  for (std::size_t d : shape)
    if (d == 0) return std::vector<std::size_t>{};
  std::size_t largest = 0;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    std::size_t step = 0;
    if (__builtin_mul_overflow(strides[i], shape[i] - 1, &step) || __builtin_add_overflow(largest, step, &largest))
      return std::nullopt;
  }
  if (largest >= buffer_len) return std::nullopt;
  const std::size_t outer = shape.size() - 1;
  std::size_t rows = 1;
  for (std::size_t i = 0; i < outer; ++i) rows *= shape[i];
  std::vector<std::size_t> offsets;
  offsets.reserve(rows);
  std::vector<std::size_t> index(outer, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < outer; ++i) offset += index[i] * strides[i];
    offsets.push_back(offset);
    for (std::size_t i = outer; i-- > 0;) {
      if (++index[i] < shape[i]) break;
      index[i] = 0;
    }
  }
  return offsets;
}

std::size_t product(std::span<const std::size_t> shape) {
  std::size_t n = 1;
  for (std::size_t d : shape) n *= d;
  return n;
}

bool all_finite(std::span<const float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

InputArray* input_at(std::vector<InputArray>& inputs, std::size_t position) {
  return position < inputs.size() ? &inputs[position] : nullptr;
}

std::expected<void, std::string> write_at(std::vector<InputArray>& inputs, std::size_t position,
                                          std::span<const float> values) {
  InputArray* input = input_at(inputs, position);
  if (!input || !input->second) return std::unexpected(std::string("Core ML input has the wrong type or size"));
  return write_input(*input->second, values);
}

GraphTail* find_tail(CoreMlModels& models, TailShape shape) {
  for (GraphTail& tail : models.tails)
    if (tail.shape == shape) return &tail;
  return nullptr;
}

}  // namespace

std::expected<InputArray, std::string> create_input_array(std::string name, std::span<const std::size_t> shape) {
  auto array = ml::MultiArray::create(std::vector<std::size_t>(shape.begin(), shape.end()), ml::DataType::float32);
  if (!array) return std::unexpected(array.error());
  std::vector<float> zeros(product(shape), 0.0f);
  if (auto written = write_input(**array, zeros); !written) return std::unexpected(written.error());
  return InputArray{std::move(name), std::move(*array)};
}

std::expected<void, std::string> write_input(ml::MultiArray& array, std::span<const float> values) {
  if (array.data_type() != ml::DataType::float32 || values.size() != product(array.shape()))
    return std::unexpected(std::string("Core ML input has the wrong type or size"));
  const std::vector<std::size_t> shape = array.shape();
  bool fits = true;
  array.get_mutable_bytes([&](std::span<std::byte> bytes, std::span<const std::size_t> strides) {
    auto rows = row_offsets(shape, strides, bytes.size() / sizeof(float));
    if (!rows) {
      fits = false;
      return;
    }
    const std::size_t row_len = shape.back();
    const std::size_t last_stride = strides.back();
    const float* source = values.data();
    for (std::size_t offset : *rows) {
      std::byte* row = bytes.data() + offset * sizeof(float);
      if (last_stride == 1) {
        std::memcpy(row, source, row_len * sizeof(float));
      } else {
        for (std::size_t j = 0; j < row_len; ++j)
          std::memcpy(row + j * last_stride * sizeof(float), source + j, sizeof(float));
      }
      source += row_len;
    }
  });
  if (!fits) return std::unexpected(std::string("Core ML input strides reach past its buffer"));
  return {};
}

std::expected<std::vector<float>, std::string> read_output(const ml::FeatureProvider& prediction,
                                                           std::string_view name) {
  const ml::FeatureValue* value = prediction.feature_value(name);
  if (!value || !value->multi_array_value())
    return std::unexpected("Core ML output " + std::string(name) + " is missing");
  const ml::MultiArray& array = *value->multi_array_value();
  if (array.data_type() != ml::DataType::float32) return std::unexpected(std::string("Core ML output is not FP32"));
  const std::vector<std::size_t>& shape = array.shape();
  const std::vector<std::size_t>& strides = array.strides();
  std::vector<float> out;
  bool fits = true;
  array.get_bytes([&](std::span<const std::byte> bytes) {
    auto rows = row_offsets(shape, strides, bytes.size() / sizeof(float));
    if (!rows) {
      fits = false;
      return;
    }
    out.resize(rows->empty() ? 0 : product(shape));
    const std::size_t row_len = shape.back();
    const std::size_t last_stride = strides.back();
    float* target = out.data();
    for (std::size_t offset : *rows) {
      const std::byte* row = bytes.data() + offset * sizeof(float);
      if (last_stride == 1) {
        std::memcpy(target, row, row_len * sizeof(float));
      } else {
        for (std::size_t j = 0; j < row_len; ++j)
          std::memcpy(target + j, row + j * last_stride * sizeof(float), sizeof(float));
      }
      target += row_len;
    }
  });
  if (!fits) return std::unexpected(std::string("Core ML output strides reach past its buffer"));
  return out;
}

std::expected<std::vector<std::vector<float>>, std::string> predict_features(
    ml::Model& model, std::span<const InputArray> inputs, std::span<const std::string_view> output_names) {
  std::vector<std::pair<std::string, ml::FeatureValue>> features;
  features.reserve(inputs.size());
  for (const auto& [name, array] : inputs) features.emplace_back(name, ml::FeatureValue::with_multi_array(array));
  auto provider = ml::FeatureProvider::from_dictionary(std::move(features));
  if (!provider) return std::unexpected(provider.error());
  auto prediction = model.predict(*provider);
  if (!prediction) return std::unexpected("Core ML prediction failed: " + prediction.error());
  std::vector<std::vector<float>> outputs;
  outputs.reserve(output_names.size());
  for (std::string_view name : output_names) {
    auto values = read_output(*prediction, name);
    if (!values) return std::unexpected(values.error());
    outputs.push_back(std::move(*values));
  }
  return outputs;
}

std::expected<std::vector<std::vector<float>>, std::string> predict_features(
    LoadedModel& model, std::span<const std::string_view> output_names) {
  if (!model.model) return std::unexpected(std::string("Core ML prediction failed: the model is not loaded"));
  return predict_features(*model.model, model.inputs, output_names);
}

std::expected<std::vector<float>, std::string> run_acoustic_encoder(LoadedModel& encoder,
                                                                    std::span<const float> samples) {
  if (samples.size() != kWindowSamples)
    return std::unexpected(std::string("acoustic encoder input has the wrong size"));
  if (auto r = write_at(encoder.inputs, 0, samples); !r) return std::unexpected(r.error());
  constexpr std::string_view names[] = {"embedding"};
  auto out = predict_features(encoder, names);
  if (!out) return std::unexpected(out.error());
  if ((*out)[0].size() != kEmbeddingValues)
    return std::unexpected(std::string("acoustic encoder returned an invalid embedding size"));
  return std::move((*out)[0]);
}

std::expected<StreamGraphOutput, std::string> run_stream_graph(CoreMlModels& models, std::span<const float> samples,
                                                               std::span<const float> frames, TailShape shape) {
  if (!models.reference_id) return std::unexpected(std::string("Upload a target voice reference first."));
  if (samples.size() != kWindowSamples || shape.rec > 111 || frames.size() != (111 - shape.rec) * 1024)
    return std::unexpected(std::string("cached stream graph inputs have the wrong size"));
  if (auto r = wait_for_tail(models, shape); !r) return std::unexpected(r.error());
  GraphTail& tail = *find_tail(models, shape);
  if (auto r = write_at(tail.inputs, 0, samples); !r) return std::unexpected(r.error());
  if (auto r = write_at(tail.inputs, 3, frames); !r) return std::unexpected(r.error());
  constexpr std::string_view names[] = {"tail", "fresh"};
  auto out = predict_features(*tail.model, tail.inputs, names);
  if (!out) return std::unexpected(out.error());
  if ((*out)[0].size() != shape.out_len || !all_finite((*out)[0]))
    return std::unexpected(std::string("Invalid model audio output"));
  return StreamGraphOutput{std::move((*out)[0]), std::move((*out)[1])};
}

std::expected<void, std::string> run_reference_model(CoreMlModels& models, std::span<const float> samples,
                                                     std::optional<std::string> reference_id,
                                                     std::optional<std::string> reference_scope) {
  if (samples.size() != kReferenceSamples || !all_finite(samples))
    return std::unexpected(std::string("Invalid reference audio"));
  models.reference_id.reset();
  models.reference_scope.reset();
  if (auto r = write_at(models.reference.inputs, 0, samples); !r) return r;
  constexpr std::string_view names[] = {"speaker_condition", "frame_condition"};
  auto out = predict_features(models.reference, names);
  if (!out) return std::unexpected(out.error());
  for (GraphTail& tail : models.tails) {
    if (auto r = write_at(tail.inputs, 1, (*out)[0]); !r) return r;
    if (auto r = write_at(tail.inputs, 2, (*out)[1]); !r) return r;
  }
  models.conditioning = Conditioning{std::move((*out)[0]), std::move((*out)[1])};
  models.reference_id = std::move(reference_id);
  models.reference_scope = std::move(reference_scope);
  return {};
}

std::expected<std::vector<float>, std::string> run_lavasr_model(CoreMlModels& models, std::span<const float> window) {
  if (!all_finite(window))
    return std::unexpected(std::string("Invalid LavaSR window"));
  if (auto r = write_at(models.lavasr.inputs, 0, window); !r) return std::unexpected(r.error());
  constexpr std::string_view names[] = {"audio_48k"};
  auto out = predict_features(models.lavasr, names);
  if (!out) return std::unexpected(out.error());
  if ((*out)[0].size() != kLavaSrOutput || !all_finite((*out)[0]))
    return std::unexpected(std::string("Invalid LavaSR output"));
  return std::move((*out)[0]);
}

}  // namespace quavora::engine
