// Fault variants, option checks and rewriting a fixture set.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include "support.hpp"

namespace quavora::tools {
namespace {

namespace fs = std::filesystem;
using testing::Fixtures;
using testing::Input;

std::vector<Input> zero_inputs(const ml::Model& model) {
  std::vector<Input> inputs;
  for (const auto& in : model.inputs()) {
    std::size_t n = 1;
    for (std::size_t d : in.shape) n *= d;
    inputs.push_back({in.name, in.shape, std::vector<float>(n, 0.0f)});
  }
  return inputs;
}

fs::path model_of(const FixtureSet& set, std::string_view key) {
  return key == "reference" ? set.reference : key == "lavasr" ? set.lavasr : set.stream;
}

std::string function_of(std::string_view key) {
  return key == "reference" || key == "lavasr" ? "main" : std::string(key);
}

TEST(FixtureFaultsTest, WithoutTheSmallTailTheStreamModelOnlyHasTheLargeOne) {
  Fixtures fixtures({.small_tail = false});
  const std::string text = testing::read_text(fixtures.set.stream / "model.mil");
  // The engine decides which tails exist from this text alone.
  EXPECT_EQ(text.find("func level_240_20_120<"), std::string::npos);
  EXPECT_NE(text.find("func level_480_20_120<"), std::string::npos);
  auto small = testing::load(fixtures.set.stream, "level_240_20_120");
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error(), "the model has no function 'level_240_20_120' (it has encode, level_480_20_120)");
  EXPECT_TRUE(testing::load(fixtures.set.stream, "level_480_20_120").has_value());

  Fixtures full;
  EXPECT_NE(testing::read_text(full.set.stream / "model.mil").find("func level_240_20_120<"), std::string::npos);
}

TEST(FixtureFaultsTest, LongOutputsHaveOneValueMoreAndKeepTheirValues) {
  std::vector<OutputRef> all;
  const std::vector<std::pair<OutputRef, std::size_t>> table = {
      {{"encode", "embedding"}, 122880},         {{"level_240_20_120", "tail"}, 6080},
      {{"level_240_20_120", "fresh"}, 12 * 1024}, {{"level_480_20_120", "tail"}, 9920},
      {{"level_480_20_120", "fresh"}, 24 * 1024}, {{"reference", "speaker_condition"}, 192},
      {{"reference", "frame_condition"}, 128 * 301}, {{"lavasr", "audio_48k"}, 61440},
  };
  for (const auto& [ref, count] : table) all.push_back(ref);
  Fixtures normal;
  Fixtures long_outputs({.long_outputs = all});
  for (const auto& [ref, count] : table) {
    SCOPED_TRACE(ref.function + "." + ref.output);
    auto model = testing::load(model_of(long_outputs.set, ref.function), function_of(ref.function));
    auto plain = testing::load(model_of(normal.set, ref.function), function_of(ref.function));
    ASSERT_TRUE(model && plain);
    auto described = std::ranges::find(model->outputs(), ref.output, &ml::FeatureDescription::name);
    ASSERT_NE(described, model->outputs().end());
    EXPECT_EQ(described->shape, (std::vector<std::size_t>{1, count + 1}));

    auto inputs = zero_inputs(*model);
    inputs[0].values.assign(inputs[0].values.size(), 0.25f);
    auto result = testing::predict(*model, inputs);
    auto expected = testing::predict(*plain, inputs);
    ASSERT_TRUE(result && expected);
    auto values = testing::values(*result, ref.output);
    auto good = testing::values(*expected, ref.output);
    ASSERT_EQ(values.size(), count + 1);
    EXPECT_EQ(std::vector<float>(values.begin(), values.end() - 1), good);
  }
}

TEST(FixtureFaultsTest, OutputHooksBreakTheirOutputFromTheirCall) {
  struct Case {
    std::string function, output;
    OutputFault fault;
    std::function<void(const ml::FeatureProvider&)> check;
  };
  auto first_value = [](const ml::FeatureProvider& r, std::string_view name) { return testing::values(r, name).at(0); };
  const std::vector<Case> cases = {
      {"level_240_20_120", "tail", OutputFault::nan,
       [&](const auto& r) { EXPECT_TRUE(std::isnan(first_value(r, "tail"))); }},
      {"lavasr", "audio_48k", OutputFault::inf,
       [&](const auto& r) { EXPECT_TRUE(std::isinf(first_value(r, "audio_48k"))); }},
      {"encode", "embedding", OutputFault::float16,
       [](const auto& r) {
         ASSERT_NE(r.feature_value("embedding"), nullptr);
         EXPECT_EQ(r.feature_value("embedding")->multi_array_value()->data_type(), ml::DataType::float16);
       }},
      {"level_480_20_120", "fresh", OutputFault::missing,
       [](const auto& r) {
         EXPECT_EQ(r.feature_value("fresh"), nullptr);
         EXPECT_NE(r.feature_value("tail"), nullptr);
       }},
      {"reference", "frame_condition", OutputFault::not_array,
       [](const auto& r) {
         ASSERT_NE(r.feature_value("frame_condition"), nullptr);
         EXPECT_EQ(r.feature_value("frame_condition")->multi_array_value(), nullptr);
       }},
  };
  FixtureOptions options;
  for (const Case& c : cases)
    options.faults.push_back({.function = c.function, .from_call = 2, .outputs = {{c.output, c.fault}}});
  Fixtures fixtures(options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function + "." + c.output);
    auto model = testing::load(model_of(fixtures.set, c.function), function_of(c.function));
    ASSERT_TRUE(model.has_value()) << model.error();
    auto inputs = zero_inputs(*model);
    // The first call (the engine's call at load) is still sound.
    auto first = testing::predict(*model, inputs);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(std::isfinite(first_value(*first, c.output)));
    auto second = testing::predict(*model, inputs);
    ASSERT_TRUE(second.has_value()) << second.error();
    c.check(*second);
  }
}

TEST(FixtureFaultsTest, HiddenFunctionsAndErrorsFailWhereTheEngineMeetsThem) {
  Fixtures fixtures({.faults = {{.function = "encode", .hidden = true},
                                {.function = "level_480_20_120", .load_error = "tail broke"},
                                {.function = "reference", .prediction_error = "reference broke"}}});
  auto encode = testing::load(fixtures.set.stream, "encode");
  ASSERT_FALSE(encode.has_value());
  EXPECT_EQ(encode.error(), "the model has no function 'encode' (it has level_240_20_120, level_480_20_120)");
  // A hidden function is still in the text, so the engine counts the tail as available.
  EXPECT_NE(testing::read_text(fixtures.set.stream / "model.mil").find("func encode<"), std::string::npos);

  auto large = testing::load(fixtures.set.stream, "level_480_20_120");
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error(), "tail broke");
  EXPECT_TRUE(testing::load(fixtures.set.stream, "level_240_20_120").has_value());

  auto reference = testing::load(fixtures.set.reference, "main");
  ASSERT_TRUE(reference.has_value()) << reference.error();
  auto result = testing::predict(*reference, zero_inputs(*reference));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "reference broke");
}

// Delays are not timed here; the hooks are written where the runtime reads them.
TEST(FixtureFaultsTest, DelaysGoToTheirModelsFaultsFile) {
  Fixtures fixtures({.faults = {{.function = "level_240_20_120", .call_delay_ms = 30, .from_call = 3},
                                {.function = "reference", .load_delay_ms = 5, .cold_load_delay_ms = 250}}});
  auto stream = nlohmann::json::parse(testing::read_text(fixtures.set.stream / "faults.json"));
  EXPECT_EQ(stream, nlohmann::json::parse(R"({"functions": {"level_240_20_120": {"call_delay_ms": 30.0, "from_call": 3}}})"));
  auto reference = nlohmann::json::parse(testing::read_text(fixtures.set.reference / "faults.json"));
  EXPECT_EQ(reference,
            nlohmann::json::parse(R"({"functions": {"main": {"load_delay_ms": 5.0, "cold_load_delay_ms": 250.0}}})"));
  EXPECT_FALSE(fs::exists(fixtures.set.lavasr / "faults.json"));
  // The runtime accepts them.
  auto tail = testing::load(fixtures.set.stream, "level_240_20_120");
  ASSERT_TRUE(tail.has_value()) << tail.error();
  EXPECT_TRUE(testing::predict(*tail, zero_inputs(*tail)).has_value());
}

TEST(FixtureFaultsTest, InvalidOptionsAreRefusedAndWriteNothing) {
  const std::vector<std::pair<FixtureOptions, std::string>> cases = {
      {{.long_outputs = {{"decode", "tail"}}}, "unknown function 'decode' (one of encode, level_240_20_120, "
                                               "level_480_20_120, reference, lavasr)"},
      {{.long_outputs = {{"encode", "tail"}}}, "function 'encode' has no output 'tail' (it has embedding)"},
      {{.small_tail = false, .faults = {{.function = "level_240_20_120", .hidden = true}}},
       "level_240_20_120 is left out of this fixture set"},
      {{.faults = {{.function = "lavasr"}, {.function = "lavasr"}}}, "faults for 'lavasr' are given twice"},
      {{.faults = {{.function = "encode", .call_delay_ms = -1}}}, "delays of 'encode' must be 0 ms or more"},
      {{.faults = {{.function = "encode", .load_delay_ms = NAN}}}, "delays of 'encode' must be 0 ms or more"},
      {{.faults = {{.function = "encode", .from_call = 0}}}, "from_call of 'encode' must be 1 or more"},
      {{.faults = {{.function = "reference", .outputs = {{"speaker_condition", OutputFault::nan},
                                                          {"speaker_condition", OutputFault::inf}}}}},
       "output 'speaker_condition' of 'reference' has two faults"},
      {{.echo_gain = INFINITY}, "the echo gain must be finite"},
      {{.timbre_strength = -0.5f}, "the timbre strength must be finite and not negative"},
  };
  for (const auto& [options, error] : cases) {
    testing::TempDir dir;
    auto written = write_fixture_models(dir.path() / "models", options);
    ASSERT_FALSE(written.has_value()) << error;
    EXPECT_EQ(written.error(), error);
    EXPECT_FALSE(fs::exists(dir.path() / "models"));
  }
}

TEST(FixtureFaultsTest, RewritingReplacesTheWholeModelDirectory) {
  testing::TempDir dir;
  auto first = write_fixture_models(dir.path(), {.faults = {{.function = "encode", .hidden = true}}});
  ASSERT_TRUE(first.has_value()) << first.error();
  std::ofstream(first->stream / "stale.txt") << "left over";
  auto second = write_fixture_models(dir.path());
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(fs::exists(second->stream / "faults.json"));
  EXPECT_FALSE(fs::exists(second->stream / "stale.txt"));
  EXPECT_TRUE(testing::load(second->stream, "encode").has_value());
  // No temporary directories stay behind.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 3u);
}

}  // namespace
}  // namespace quavora::tools
