#pragma once
// The neural-model runtime: model directories loaded per function, Float32 multi-arrays with
// shape, strides and byte access, feature dictionaries and synchronous predictions. On Linux it
// is a small interpreter for the model format described in platform/ml/README.md.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quavora::ml {

// Element types, numbered as the system runtime numbers them.
enum class DataType : std::uint32_t {
  float16 = 65552,
  float32 = 65568,
  float64 = 65600,
  int32 = 131104,
};

// Bytes per element; 0 for a value outside the enumeration.
std::size_t element_size(DataType type);

// An n-dimensional array over one buffer. Strides count elements. Arrays are shared by
// reference (std::shared_ptr), as feature values and predictions hand them around.
class MultiArray {
 public:
  // A zero-filled row-major array without padding.
  static std::expected<std::shared_ptr<MultiArray>, std::string> create(std::vector<std::size_t> shape,
                                                                        DataType type);
  // A zero-filled array with the given strides; the buffer reaches just past the largest offset.
  static std::expected<std::shared_ptr<MultiArray>, std::string> create(std::vector<std::size_t> shape,
                                                                        DataType type,
                                                                        std::vector<std::size_t> strides);

  DataType data_type() const { return type_; }
  const std::vector<std::size_t>& shape() const { return shape_; }
  const std::vector<std::size_t>& strides() const { return strides_; }
  // Product of the shape.
  std::size_t count() const;

  // Hands the whole buffer (padding included) to `handler` on the calling thread.
  template <class Handler>
  void get_bytes(Handler&& handler) const {
    std::forward<Handler>(handler)(std::span<const std::byte>(bytes_));
  }
  // Hands the whole buffer and the strides to `handler` for writing.
  template <class Handler>
  void get_mutable_bytes(Handler&& handler) {
    std::forward<Handler>(handler)(std::span<std::byte>(bytes_), std::span<const std::size_t>(strides_));
  }

  // An array over exactly these bytes, unchecked: the strides may reach past the buffer (for
  // tests of readers that must refuse such an array).
  MultiArray(std::vector<std::size_t> shape, DataType type, std::vector<std::size_t> strides,
             std::vector<std::byte> bytes)
      : shape_(std::move(shape)), strides_(std::move(strides)), type_(type), bytes_(std::move(bytes)) {}

 private:
  std::vector<std::size_t> shape_;
  std::vector<std::size_t> strides_;
  DataType type_;
  std::vector<std::byte> bytes_;
};

// One named input or output value: a multi-array or a plain number.
class FeatureValue {
 public:
  static FeatureValue with_multi_array(std::shared_ptr<MultiArray> array);
  static FeatureValue with_double(double value);

  // The array; null when the value is not a multi-array.
  const std::shared_ptr<MultiArray>& multi_array_value() const { return array_; }
  std::optional<double> double_value() const { return number_; }

 private:
  std::shared_ptr<MultiArray> array_;
  std::optional<double> number_;
};

// Named feature values: the inputs of a prediction and its result.
class FeatureProvider {
 public:
  // Fails on an empty or repeated name and on an array value that is null.
  static std::expected<FeatureProvider, std::string> from_dictionary(
      std::vector<std::pair<std::string, FeatureValue>> features);

  std::vector<std::string> feature_names() const;
  // Null when there is no feature of that name.
  const FeatureValue* feature_value(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, FeatureValue>> features_;
};

// Where a model may run. Recorded in the specialisation; results do not depend on it.
enum class ComputeUnits : int { cpu_only = 0, cpu_and_gpu = 1, all = 2, cpu_and_neural_engine = 3 };

struct ModelConfiguration {
  ComputeUnits compute_units = ComputeUnits::all;
  // The function to load; none loads "main".
  std::optional<std::string> function_name;
  // The directory that holds the specialisation cache (kSpecializationCacheName inside it);
  // none: default_cache_directory().
  std::optional<std::filesystem::path> cache_directory;
  // False: no specialisation is read or written.
  bool use_specialization_cache = true;
};

// How a load used the specialisation cache.
enum class Specialization {
  none,  // no cache directory, or caching switched off
  cold,  // specialised now (and stored, when the cache could be written)
  warm,  // a stored specialisation was reused
};

struct FeatureDescription {
  std::string name;
  std::vector<std::size_t> shape;
  DataType type = DataType::float32;
};

// One loaded function of a model directory. Predictions run on the calling thread; one model
// must not be used from two threads at once, different models are independent.
class Model {
 public:
  // Loads `config.function_name` (or "main") from a model directory. The error is a description
  // of what is wrong (the caller adds which model and path).
  static std::expected<Model, std::string> load(const std::filesystem::path& model_directory,
                                                const ModelConfiguration& config);

  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;
  ~Model();

  // Runs the function on the provider's arrays (which must match the inputs' names, Float32
  // type and shapes; other features are ignored). Every output is a new Float32 array whose
  // innermost dimension is padded, so its strides are not plain row-major (faults.json in the
  // model directory can break outputs on purpose, see README.md).
  std::expected<FeatureProvider, std::string> predict(const FeatureProvider& inputs);

  const std::string& function_name() const;
  const std::vector<FeatureDescription>& inputs() const;
  const std::vector<FeatureDescription>& outputs() const;
  Specialization specialization() const;
  // The stored specialisation this load wrote or reused; empty when none.
  const std::filesystem::path& specialization_path() const;

 private:
  struct State;
  explicit Model(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Name of the specialisation cache directory inside the engine cache directory; one directory per
// operating-system build sits at its top level.
inline constexpr std::string_view kSpecializationCacheName = "com.apple.e5rt.e5bundlecache";

// "Version <kernel release> (Build <kernel release>)" from uname(2); QUAVORA_ML_OS_VERSION, when
// set and not empty, replaces the whole text.
std::string operating_system_version_string();

// The build in the version string: the text after the first "Build ", without trailing ')' and
// surrounding blanks; "unknown" when that is empty or not a plain file name.
std::string operating_system_build();

// The running executable (/proc/self/exe); the error is the system's text.
std::expected<std::filesystem::path, std::string> executable_path();

// The user's cache folder joined with the executable's file name: $XDG_CACHE_HOME when it is an
// absolute path, else $HOME/.cache; none without either, or when the executable path cannot be
// read or does not end in a plain name.
std::optional<std::filesystem::path> default_cache_directory();
// The same from explicit inputs (either text may be null).
std::optional<std::filesystem::path> cache_directory_for(const char* xdg_cache_home, const char* home,
                                                         const std::optional<std::filesystem::path>& executable);

}  // namespace quavora::ml
