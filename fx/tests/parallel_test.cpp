#include "parallel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "block_harness.hpp"
#include "delays.hpp"
#include "dsp.hpp"
#include "quavora/fx/effects.hpp"

namespace quavora::fx::parallel_test {
namespace {

using nlohmann::json;
using testing::probe;
using testing::run;

TEST(ParallelBlock, BranchesLineUpAtTheLargestLatency) {
  const auto in = probe(12000);
  struct Case {
    const char* text;
    std::uint64_t latency;
    float gain;  // summed gain of the aligned branches
  };
  for (const Case c : {
           Case{R"([{"chain": []}, {"chain": [{"type": "delay", "ms": 20}]}])", 960, 2.0f},
           Case{R"([{"chain": [{"type": "delay", "ms": 5}], "gain_db": -6.0206}, {"chain": [{"type": "delay", "ms": 1},
                    {"type": "delay", "ms": 2}], "gain_db": -6.0206}, {}])",
                240, 2.0f},
           Case{R"([{"chain": [{"type": "delay", "ms": 0.5}]}])", 24, 1.0f},
       }) {
    auto block = build_block(json{{"type", "parallel"}, {"branches", json::parse(c.text)}});
    ASSERT_TRUE(block.has_value()) << c.text;
    EXPECT_EQ((*block)->latency(), c.latency) << c.text;
    const auto out = run(**block, in);
    for (std::size_t i = 0; i < in.size(); ++i)
      ASSERT_NEAR(out[i], i < c.latency ? 0.0f : c.gain * in[i - c.latency], 1e-5f) << c.text << " @" << i;
  }
}

TEST(ParallelBlock, LatencyCountsInThePreset) {
  const auto preset = parse_preset(
      "p", json::parse(R"({"chain": [{"type": "parallel", "branches": [{"chain": [{"type": "delay", "ms": 10}]}]}]})"));
  ASSERT_TRUE(preset.has_value());
  EXPECT_EQ(preset->latency, 480u);
}

TEST(ParallelBlock, NoBranchesGivesSilence) {
  auto block = build_block(json::parse(R"({"type": "parallel", "branches": []})"));
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(run(**block, probe(5000)), std::vector<float>(5000, 0.0f));
}

TEST(ParallelBlock, BuiltFromJsonEqualsBuiltDirectly) {
  const auto in = probe(20000);
  auto from_json = build_block(json::parse(
      R"({"type": "parallel", "branches": [{"chain": [{"type": "echo"}], "gain_db": -3}, 7, {"chain": [{"type": "delay", "ms": 3}]}]})"));
  ASSERT_TRUE(from_json.has_value());
  std::vector<ParallelBranch> branches(3);
  branches[0].blocks.push_back(make_echo(350, 0.4f, 4000, 0.4f));
  branches[0].gain = db_to_gain(-3);
  branches[2].blocks.push_back(make_delay(3));
  EXPECT_EQ(run(**from_json, in), run(*make_parallel(std::move(branches)), in));
}

TEST(ParallelBlock, StructureErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case c : {
           Case{R"({"type": "parallel"})", "parallel needs branches"},
           Case{R"({"type": "parallel", "branches": {}})", "parallel needs branches"},
           Case{R"({"type": "parallel", "branches": [{"chain": {}}]})", "chain must be an array"},
           Case{R"({"type": "parallel", "branches": [{"chain": null}]})", "chain must be an array"},
           Case{R"({"type": "parallel", "branches": [{"chain": [{"type": "wobble"}]}]})", "unknown block type wobble"},
           Case{R"({"type": "parallel", "branches": [{"chain": [{"type": "parallel", "branches": [{"chain": 1}]}]}]})",
                "chain must be an array"},
       }) {
    const auto built = build_block(json::parse(c.text));
    ASSERT_FALSE(built.has_value()) << c.text;
    EXPECT_EQ(built.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quavora::fx::parallel_test
