#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "dsp.hpp"
#include "dynamics.hpp"
#include "filters.hpp"
#include "params.hpp"
#include "quavora/fx/effects.hpp"

namespace quavora::fx {
namespace {

using nlohmann::json;

constexpr float kInf = std::numeric_limits<float>::infinity();

// {"k": value}, or {} without a value.
json with_key(const char* value) {
  return value == nullptr ? json::object() : json::parse(std::string("{\"k\": ") + value + "}");
}

// A test signal that exercises every block: noise rising from silence to 1.5 and back.
std::vector<float> probe_signal() {
  Xorshift32 rng(99);
  std::vector<float> out(24000);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float envelope = 1.5f * float(std::sin(std::numbers::pi * double(i) / double(out.size())));
    out[i] = envelope * rng.next();
  }
  return out;
}

std::vector<float> run(EffectBlock& block, std::vector<float> samples) {
  block.process(samples);
  return samples;
}

std::vector<float> run(EffectPreset& preset, std::vector<float> samples) {
  for (auto& block : preset.blocks) block->process(samples);
  return samples;
}

EffectPreset parse_ok(std::string_view text) {
  auto preset = parse_preset("fx-id", json::parse(text));
  EXPECT_TRUE(preset.has_value()) << text << ": " << (preset ? "" : preset.error());
  return preset ? std::move(*preset) : EffectPreset{};
}

std::string repeat_blocks(std::size_t n, std::string_view block) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) (out += i == 0 ? "" : ",") += block;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading rules

TEST(ReadingRules, NumberKeys) {
  struct Case {
    const char* value;
    float want;
  };
  const Case cases[] = {
      {"3", 3.0f},
      {"-2", -2.0f},
      {"2.5", 2.5f},
      {"1e40", kInf},
      {"-1e300", -kInf},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"18446744073709551615", 1.8446744e19f},
      {"\"3\"", 7.0f},
      {"true", 7.0f},
      {"null", 7.0f},
      {"[3]", 7.0f},
      {nullptr, 7.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(read_number(with_key(c.value), "k", 7.0f), c.want) << c.value;
}

TEST(ReadingRules, LimitedKeys) {
  struct Case {
    const char* value;
    float want;
  };
  const Case cases[] = {
      {"440", 440.0f},   {"30000", 23000.0f}, {"0.5", 1.0f},        {"-5", 1.0f},
      {"1e40", 1000.0f}, {"-1e40", 1000.0f},  {"\"440\"", 1000.0f}, {nullptr, 1000.0f},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_limited(with_key(c.value), "k", 1000.0f, 1.0f, 23000.0f), c.want) << c.value;
}

TEST(ReadingRules, IntegerKeys) {
  struct Case {
    const char* value;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"4", 4},   {"0", 0},     {"12", 12},  {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"-2", 2},  {"-0", 2},    {"2.5", 2},  {"4.0", 2},
      {"4e0", 2}, {"\"4\"", 2}, {"true", 2}, {nullptr, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(read_integer(with_key(c.value), "k", 2), c.want) << c.value;
  // JSON built in code holds a positive integer as a signed number.
  EXPECT_EQ(read_integer(json{{"k", 4}}, "k", 2), 4u);
}

TEST(ReadingRules, BooleanAndWordKeys) {
  EXPECT_FALSE(read_bool(with_key("false"), "k", true));
  EXPECT_TRUE(read_bool(with_key("true"), "k", false));
  for (const char* other : {"0", "1", "\"false\"", "null"}) {
    EXPECT_TRUE(read_bool(with_key(other), "k", true)) << other;
    EXPECT_FALSE(read_bool(with_key(other), "k", false)) << other;
  }

  constexpr std::array<std::string_view, 3> kShapes{"sine", "triangle", "random"};
  struct Case {
    const char* value;
    std::size_t want;
  };
  const Case cases[] = {
      {"\"triangle\"", 1},  {"\"random\"", 2}, {"\"sine\"", 0}, {"\"Triangle\"", 0},
      {"\"triangle \"", 0}, {"\"square\"", 0}, {"1", 0},        {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(read_word(with_key(c.value), "k", kShapes, 0), c.want) << c.value;
}

// ---------------------------------------------------------------------------------------------
// Structure and errors

TEST(ParsePreset, StructureErrors) {
  struct Case {
    const char* preset;
    const char* error;
  };
  const Case cases[] = {
      {"[]", "preset without chain"},
      {"\"lpf\"", "preset without chain"},
      {"null", "preset without chain"},
      {R"({"name": "x"})", "preset without chain"},
      {R"({"chain": {}})", "chain must be an array"},
      {R"({"chain": null})", "chain must be an array"},
      {R"({"chain": "lpf"})", "chain must be an array"},
      {R"({"chain": [5]})", "block without type"},
      {R"({"chain": [{"kind": "lpf"}]})", "block without type"},
      {R"({"chain": [{"type": 3}]})", "block without type"},
      {R"({"chain": [{"type": "Lpf"}]})", "unknown block type Lpf"},
      {R"({"chain": [{"type": "GAIN"}]})", "unknown block type GAIN"},
      {R"({"chain": [{"type": ""}]})", "unknown block type "},
      // The first bad block's error wins.
      {R"({"chain": [{"type": "gain"}, {}, {"type": "wobble"}]})", "block without type"},
      {R"({"chain": [{"type": "gain"}, {"type": "wobble"}, {}]})", "unknown block type wobble"},
  };
  for (const Case& c : cases) {
    const auto preset = parse_preset("id", json::parse(c.preset));
    ASSERT_FALSE(preset.has_value()) << c.preset;
    EXPECT_EQ(preset.error(), c.error) << c.preset;
  }
}

TEST(ParsePreset, BuildChainAndBuildBlockFailAlike) {
  EXPECT_EQ(build_chain(json::parse(R"([{"type": "lpf"}, {"type": "nope"}])")).error(), "unknown block type nope");
  EXPECT_EQ(build_chain(json::object()).error(), "chain must be an array");
  EXPECT_EQ(build_block(json::parse("[]")).error(), "block without type");
  EXPECT_TRUE(build_chain(json::array()).value().empty());
}

TEST(CountBlocks, CountsNestedBranches) {
  struct Case {
    const char* chain;
    std::size_t count;
  };
  const Case cases[] = {
      {"[]", 0},
      {R"([1, "x", {}, {"type": "lpf"}])", 4},
      {R"([{"type": "parallel", "branches": []}])", 1},
      {R"([{"type": "parallel", "branches": {}}])", 1},
      {R"([{"type": "parallel"}])", 1},
      // The type plays no part.
      {R"([{"branches": [{"chain": [{}, {}]}, {"chain": [{}]}]}])", 4},
      {R"([{"type": "parallel", "branches": [5, {}, {"chain": "x"}, {"chain": {}}, {"gain_db": 3}]}])", 1},
      {R"([{"type": "parallel", "branches": [{"chain": [{"type": "parallel", "branches": [{"chain": [{}, {}]}]}]}]}, {}])",
       5},
  };
  for (const Case& c : cases) EXPECT_EQ(count_blocks(json::parse(c.chain)), c.count) << c.chain;
}

TEST(CountBlocks, DeepNestingDoesNotExhaustTheStack) {
  constexpr std::size_t kDepth = 50000;
  std::string text;
  for (std::size_t i = 0; i < kDepth; ++i) text += R"([{"branches": [{"chain": )";
  text += "[]";
  for (std::size_t i = 0; i < kDepth; ++i) text += "}]}]";
  EXPECT_EQ(count_blocks(json::parse(text)), kDepth);
}

TEST(ParsePreset, AtMost48BlocksCountedBeforeBuilding) {
  const std::string lpf = R"({"type": "lpf"})";
  EffectPreset full = parse_ok(R"({"chain": [)" + repeat_blocks(48, lpf) + "]}");
  EXPECT_EQ(full.blocks.size(), 50u);

  // The 49th block is not even valid: the count fails first.
  const auto over =
      parse_preset("id", json::parse(R"({"chain": [)" + repeat_blocks(48, lpf) + R"(, {"type": "nope"}]})"));
  EXPECT_EQ(over.error(), "preset has more than 48 blocks");

  const std::string branch = R"({"chain": [)" + repeat_blocks(24, lpf) + "]}";
  const auto parallel = parse_preset(
      "id", json::parse(R"({"chain": [{"type": "parallel", "branches": [)" + branch + "," + branch + "]}]}"));
  EXPECT_EQ(parallel.error(), "preset has more than 48 blocks");
}

// ---------------------------------------------------------------------------------------------
// The preset around the chain

TEST(ParsePreset, EmptyChainIsOutputGainAndLimiter) {
  EffectPreset preset = parse_ok(R"({"chain": []})");
  EXPECT_EQ(preset.id, "fx-id");
  EXPECT_EQ(preset.name, "fx-id");
  EXPECT_EQ(preset.latency, 0u);
  ASSERT_EQ(preset.blocks.size(), 2u);
  EXPECT_THAT(run(*preset.blocks[0], {0.25f, -2.0f, 1.0f}), testing::ElementsAre(0.25f, -2.0f, 1.0f));

  const auto in = probe_signal();
  EXPECT_EQ(run(*preset.blocks[1], in), run(*make_output_limiter(), in));
  EXPECT_LE(std::ranges::max(run(preset, in), {}, [](float v) { return std::abs(v); }), kOutputCeiling);
}

TEST(ParsePreset, NameAndOutputGain) {
  EXPECT_EQ(parse_ok(R"({"chain": [], "name": "Robot"})").name, "Robot");
  EXPECT_EQ(parse_ok(R"({"chain": [], "name": 5})").name, "fx-id");

  struct Case {
    const char* gain;
    float factor;
  };
  const Case cases[] = {
      {nullptr, 1.0f}, {"6", db_to_gain(6.0f)}, {"-12.5", db_to_gain(-12.5f)},
      {"55", 100.0f},  {"-55", 0.01f},          {"\"6\"", 1.0f},
      {"1e40", 1.0f},  {"true", 1.0f},
  };
  for (const Case& c : cases) {
    const std::string text = c.gain == nullptr
                                 ? R"({"chain": [{"type": "gain"}]})"
                                 : std::string(R"({"chain": [{"type": "gain"}], "output_gain_db": )") + c.gain + "}";
    EffectPreset preset = parse_ok(text);
    ASSERT_EQ(preset.blocks.size(), 3u);
    EXPECT_FLOAT_EQ(run(*preset.blocks[1], {0.001f})[0], 0.001f * c.factor) << text;
  }
}

TEST(ParsePreset, NonFiniteChainOutputBecomesSilenceNotAStuckLimiter) {
  // Keys without limits can overflow a block: an infinite gain, or zero crush levels (0/0).
  for (const char* chain : {R"([{"type": "gain", "db": 1e40}])", R"([{"type": "crush", "bits": -200}])",
                            R"([{"type": "peak", "db": 1e40, "hz": 900}])"}) {
    EffectPreset preset = parse_ok(std::string(R"({"chain": )") + chain + "}");
    const auto out = run(preset, probe_signal());
    EXPECT_THAT(out, testing::Each(testing::Truly([](float v) { return std::isfinite(v); }))) << chain;
  }
}

// ---------------------------------------------------------------------------------------------
// Blocks built from their keys

TEST(BuildBlock, KeysDefaultsAndLimits) {
  using Make = std::function<std::unique_ptr<EffectBlock>()>;
  struct Case {
    const char* block;
    Make want;
  };
  const Case cases[] = {
      {R"({"type": "lpf"})", [] { return make_filter(FilterKind::lowpass, 2, 1000, 0.7071f, 0); }},
      {R"({"type": "lpf", "order": 3, "hz": 500, "q": 2})",
       [] { return make_filter(FilterKind::lowpass, 3, 500, 2, 0); }},
      {R"({"type": "lpf", "order": 4, "q": 9})", [] { return make_filter(FilterKind::lowpass, 4, 1000, 9, 0); }},
      {R"({"type": "lpf", "order": -2})", [] { return make_filter(FilterKind::lowpass, 2, 1000, 0.7071f, 0); }},
      {R"({"type": "lpf", "order": 2.5})", [] { return make_filter(FilterKind::lowpass, 2, 1000, 0.7071f, 0); }},
      {R"({"type": "lpf", "hz": 30000})", [] { return make_filter(FilterKind::lowpass, 2, 23000, 0.7071f, 0); }},
      {R"({"type": "lpf", "hz": 1e40})", [] { return make_filter(FilterKind::lowpass, 2, 1000, 0.7071f, 0); }},
      {R"({"type": "lpf", "hz": 5})", [] { return make_filter(FilterKind::lowpass, 2, 10, 0.7071f, 0); }},
      {R"({"type": "lpf", "q": 0})", [] { return make_filter(FilterKind::lowpass, 2, 1000, 0.05f, 0); }},
      {R"({"type": "hpf", "order": 12, "hz": 80})",
       [] { return make_filter(FilterKind::highpass, 8, 80, 0.7071f, 0); }},
      {R"({"type": "hpf", "q": 80})", [] { return make_filter(FilterKind::highpass, 2, 1000, 50, 0); }},
      {R"({"type": "bpf", "order": 8, "hz": 700, "q": 3})",
       [] { return make_filter(FilterKind::bandpass, 2, 700, 3, 0); }},
      {R"({"type": "peak", "db": -6, "hz": 300, "q": 1.5})",
       [] { return make_filter(FilterKind::peak, 2, 300, 1.5f, -6); }},
      {R"({"type": "low_shelf", "db": 4, "hz": 200, "order": 4})",
       [] { return make_filter(FilterKind::low_shelf, 2, 200, 0.7071f, 4); }},
      {R"({"type": "high_shelf"})", [] { return make_filter(FilterKind::high_shelf, 2, 1000, 0.7071f, 0); }},
      {R"({"type": "gain", "db": -6})", [] { return make_gain(db_to_gain(-6)); }},
      {R"({"type": "gain", "db": "6"})", [] { return make_gain(1); }},
      {R"({"type": "gate"})", [] { return make_gate(-45); }},
      {R"({"type": "gate", "threshold_db": -30})", [] { return make_gate(-30); }},
      {R"({"type": "comp"})", [] { return make_comp(CompSettings{}); }},
      {R"({"type": "comp", "threshold_db": -30, "ratio": 8, "attack_ms": 1, "release_ms": 200, "makeup_db": 3})",
       [] {
         return make_comp(
             CompSettings{.threshold_db = -30, .ratio = 8, .attack_ms = 1, .release_ms = 200, .makeup_db = 3});
       }},
      {R"({"type": "limiter"})", [] { return make_limiter(-1); }},
      {R"({"type": "limiter", "ceiling_db": -6})", [] { return make_limiter(-6); }},
      {R"({"type": "drive"})", [] { return make_drive(6, 1); }},
      {R"({"type": "drive", "db": 20, "mix": 0.3})", [] { return make_drive(20, 0.3f); }},
      {R"({"type": "clip"})", [] { return make_clip(12); }},
      {R"({"type": "clip", "db": -3})", [] { return make_clip(-3); }},
      {R"({"type": "crush"})", [] { return make_crush(8000, 8, 1); }},
      {R"({"type": "crush", "rate_hz": 3000, "bits": 4, "mix": 0.5})", [] { return make_crush(3000, 4, 0.5f); }},
  };
  const auto in = probe_signal();
  for (const Case& c : cases) {
    auto built = build_block(json::parse(c.block));
    ASSERT_TRUE(built.has_value()) << c.block;
    EXPECT_EQ((*built)->latency(), 0u) << c.block;
    EXPECT_EQ(run(**built, in), run(*c.want(), in)) << c.block;
  }
}

}  // namespace
}  // namespace quavora::fx
