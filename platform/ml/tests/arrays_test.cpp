// Multi-arrays and feature dictionaries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ml_test_support.hpp"

namespace quavora::ml::testing {
namespace {

using ::testing::ElementsAre;

TEST(MultiArray, CreatesZeroFilledArraysOfEachType) {
  const struct {
    DataType type;
    std::uint32_t number;
    std::size_t element;
  } cases[] = {
      {DataType::float16, 65552, 2},
      {DataType::float32, 65568, 4},
      {DataType::float64, 65600, 8},
      {DataType::int32, 131104, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(c.type), c.number);
    auto array = MultiArray::create({2, 3, 4}, c.type);
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ((*array)->data_type(), c.type);
    EXPECT_THAT((*array)->shape(), ElementsAre(2, 3, 4));
    EXPECT_THAT((*array)->strides(), ElementsAre(12, 4, 1));
    EXPECT_EQ((*array)->count(), 24u);
    (*array)->get_bytes([&](std::span<const std::byte> bytes) {
      EXPECT_EQ(bytes.size(), 24 * c.element);
      EXPECT_TRUE(std::ranges::all_of(bytes, [](std::byte b) { return b == std::byte{0}; }));
    });
  }
}

TEST(MultiArray, SizesTheBufferToTheStrides) {
  const struct {
    std::vector<std::size_t> shape;
    std::vector<std::size_t> strides;
    std::size_t elements;
  } cases[] = {
      {{2, 3}, {8, 1}, 11},     // padded rows: the last row is not padded
      {{2, 3}, {1, 2}, 6},      // column-major
      {{3}, {0}, 1},            // one element seen three times
      {{2, 0, 3}, {0, 3, 1}, 0},  // empty
  };
  for (const auto& c : cases) {
    auto array = MultiArray::create(c.shape, DataType::float32, c.strides);
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ((*array)->strides(), c.strides);
    (*array)->get_bytes([&](std::span<const std::byte> bytes) { EXPECT_EQ(bytes.size(), c.elements * 4); });
  }
  auto empty = MultiArray::create({4, 0}, DataType::float32);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)->count(), 0u);
}

TEST(MultiArray, RefusesShapesItCannotHold) {
  EXPECT_EQ(MultiArray::create({}, DataType::float32).error(), "a multi-array needs at least one dimension");
  EXPECT_EQ(MultiArray::create({2, 3}, DataType::float32, {1}).error(), "strides [1] do not match shape [2, 3]");
  EXPECT_EQ(MultiArray::create({1u << 20, 1u << 20, 1u << 20}, DataType::float32).error(),
            "shape [1048576, 1048576, 1048576] is too large");
  EXPECT_EQ(MultiArray::create({2}, static_cast<DataType>(7)).error(), "unsupported data type 7");
  EXPECT_EQ(element_size(static_cast<DataType>(7)), 0u);
}

TEST(MultiArray, WritesThroughTheMutableBytes) {
  auto array = MultiArray::create({2, 2}, DataType::float32, {3, 1});
  ASSERT_TRUE(array.has_value());
  (*array)->get_mutable_bytes([](std::span<std::byte> bytes, std::span<const std::size_t> strides) {
    ASSERT_THAT(strides, ElementsAre(3, 1));
    const float values[5] = {1, 2, -9, 3, 4};
    ASSERT_EQ(bytes.size(), sizeof values);
    std::memcpy(bytes.data(), values, sizeof values);
  });
  EXPECT_THAT(read_values(**array), ElementsAre(1, 2, 3, 4));
}

TEST(FeatureProvider, HoldsNamedValues) {
  auto array = make_array({2}, {1, 2});
  auto provider = FeatureProvider::from_dictionary(
      {{"b", FeatureValue::with_multi_array(array)}, {"a", FeatureValue::with_double(0.5)}});
  ASSERT_TRUE(provider.has_value()) << provider.error();
  EXPECT_THAT(provider->feature_names(), ElementsAre("b", "a"));
  ASSERT_NE(provider->feature_value("b"), nullptr);
  EXPECT_EQ(provider->feature_value("b")->multi_array_value(), array);  // shared, not copied
  EXPECT_EQ(provider->feature_value("a")->multi_array_value(), nullptr);
  EXPECT_EQ(provider->feature_value("a")->double_value(), 0.5);
  EXPECT_EQ(provider->feature_value("c"), nullptr);

  const struct {
    std::vector<std::pair<std::string, FeatureValue>> features;
    std::string error;
  } refused[] = {
      {{{"", FeatureValue::with_double(1)}}, "a feature name is empty"},
      {{{"x", FeatureValue::with_multi_array(nullptr)}}, "feature 'x' has no value"},
      {{{"x", FeatureValue::with_double(1)}, {"x", FeatureValue::with_double(2)}}, "feature 'x' is given twice"},
  };
  for (const auto& c : refused) EXPECT_EQ(FeatureProvider::from_dictionary(c.features).error(), c.error);
}

}  // namespace
}  // namespace quavora::ml::testing
