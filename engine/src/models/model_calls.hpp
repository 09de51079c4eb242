#pragma once
// Float32 multi-array I/O, predictions and the four model calls on the loaded model set.
// Callers hold the model set's mutex for the duration of a call.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/model_slot.hpp"
#include "quavora/platform/ml.hpp"

namespace quavora::engine {

// A new zero-filled Float32 array of the shape, paired with the name.
std::expected<InputArray, std::string> create_input_array(std::string name, std::span<const std::size_t> shape);

// Copies row-major `values` into the array, following its strides.
std::expected<void, std::string> write_input(ml::MultiArray& array, std::span<const float> values);

// The named output as a row-major flat list, following its strides.
std::expected<std::vector<float>, std::string> read_output(const ml::FeatureProvider& prediction,
                                                           std::string_view name);

// Runs the model on its own input arrays as they are now; one list per output name, in order.
std::expected<std::vector<std::vector<float>>, std::string> predict_features(
    ml::Model& model, std::span<const InputArray> inputs, std::span<const std::string_view> output_names);
std::expected<std::vector<std::vector<float>>, std::string> predict_features(
    LoadedModel& model, std::span<const std::string_view> output_names);

// 38,400 samples in, the 120 × 1024 embedding out.
std::expected<std::vector<float>, std::string> run_acoustic_encoder(LoadedModel& encoder,
                                                                    std::span<const float> samples);

struct StreamGraphOutput {
  std::vector<float> tail;   // out_len samples
  std::vector<float> fresh;  // unchecked here
};

// One stream-graph prediction with the tail of `shape`; `frames` fill input "mid".
std::expected<StreamGraphOutput, std::string> run_stream_graph(CoreMlModels& models, std::span<const float> samples,
                                                               std::span<const float> frames, TailShape shape);

// Conditions every loaded tail on a 96,000-sample reference and records its identity.
std::expected<void, std::string> run_reference_model(CoreMlModels& models, std::span<const float> samples,
                                                     std::optional<std::string> reference_id,
                                                     std::optional<std::string> reference_scope);

// 20,480 samples at 16 kHz in, 61,440 at 48 kHz out.
std::expected<std::vector<float>, std::string> run_lavasr_model(CoreMlModels& models, std::span<const float> window);

}  // namespace quavora::engine
