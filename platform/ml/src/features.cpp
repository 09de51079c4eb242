// Multi-arrays, feature values and feature dictionaries.
#include <algorithm>
#include <limits>

#include "quavora/platform/ml.hpp"

namespace quavora::ml {
namespace {

std::string shape_text(const std::vector<std::size_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

}  // namespace

std::size_t element_size(DataType type) {
  switch (type) {
    case DataType::float16: return 2;
    case DataType::float32: return 4;
    case DataType::float64: return 8;
    case DataType::int32: return 4;
  }
  return 0;
}

std::expected<std::shared_ptr<MultiArray>, std::string> MultiArray::create(std::vector<std::size_t> shape,
                                                                           DataType type) {
  std::vector<std::size_t> strides(shape.size(), 1);
  for (std::size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * std::max<std::size_t>(shape[i], 1);
  return create(std::move(shape), type, std::move(strides));
}

std::expected<std::shared_ptr<MultiArray>, std::string> MultiArray::create(std::vector<std::size_t> shape,
                                                                           DataType type,
                                                                           std::vector<std::size_t> strides) {
  const std::size_t size = element_size(type);
  if (size == 0) return std::unexpected("unsupported data type " + std::to_string(static_cast<std::uint32_t>(type)));
  if (shape.empty()) return std::unexpected("a multi-array needs at least one dimension");
  if (strides.size() != shape.size())
    return std::unexpected("strides " + shape_text(strides) + " do not match shape " + shape_text(shape));
  // Elements up to and including the largest offset; none when a dimension is empty.
  constexpr std::size_t kLimit = std::size_t{1} << 32;
  std::size_t elements = 1;
  for (std::size_t d = 0; d < shape.size(); ++d) {
    if (shape[d] == 0) {
      elements = 0;
      break;
    }
    if (shape[d] > kLimit || strides[d] > kLimit || (shape[d] - 1) * strides[d] > kLimit - elements)
      return std::unexpected("shape " + shape_text(shape) + " is too large");
    elements += (shape[d] - 1) * strides[d];
  }
  std::vector<std::byte> bytes(elements * size);
  return std::make_shared<MultiArray>(std::move(shape), type, std::move(strides), std::move(bytes));
}

std::size_t MultiArray::count() const {
  std::size_t count = 1;
  for (std::size_t d : shape_) count *= d;
  return count;
}

FeatureValue FeatureValue::with_multi_array(std::shared_ptr<MultiArray> array) {
  FeatureValue value;
  value.array_ = std::move(array);
  return value;
}

FeatureValue FeatureValue::with_double(double number) {
  FeatureValue value;
  value.number_ = number;
  return value;
}

std::expected<FeatureProvider, std::string> FeatureProvider::from_dictionary(
    std::vector<std::pair<std::string, FeatureValue>> features) {
  for (std::size_t i = 0; i < features.size(); ++i) {
    const auto& [name, value] = features[i];
    if (name.empty()) return std::unexpected("a feature name is empty");
    if (!value.multi_array_value() && !value.double_value())
      return std::unexpected("feature '" + name + "' has no value");
    for (std::size_t j = 0; j < i; ++j)
      if (features[j].first == name) return std::unexpected("feature '" + name + "' is given twice");
  }
  FeatureProvider provider;
  provider.features_ = std::move(features);
  return provider;
}

std::vector<std::string> FeatureProvider::feature_names() const {
  std::vector<std::string> names;
  for (const auto& feature : features_) names.push_back(feature.first);
  return names;
}

const FeatureValue* FeatureProvider::feature_value(std::string_view name) const {
  for (const auto& feature : features_)
    if (feature.first == name) return &feature.second;
  return nullptr;
}

}  // namespace quavora::ml
