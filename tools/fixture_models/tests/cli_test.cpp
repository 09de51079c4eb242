// The command line of quavora-fixture-models.
#include <gtest/gtest.h>

#include <sstream>

#include "cli.hpp"
#include "support.hpp"

namespace quavora::tools {
namespace {

TEST(FixtureCliTest, OptionsBecomeFixtureOptions) {
  auto command = cli::parse(std::vector<std::string>{
      "--out", "m", "--no-small-tail", "--echo-gain=0.5", "--long-output", "level_480_20_120.tail",
      "--output-fault", "encode.embedding=float16", "--hide", "lavasr", "--call-delay", "encode=30",
      "--load-delay=reference=5", "--cold-load-delay", "reference=250", "--from-call", "encode=2",
      "--load-error", "lavasr=no=way", "--prediction-error", "level_480_20_120=broken", "--timbre-strength", "1"});
  ASSERT_TRUE(command.has_value()) << command.error();
  EXPECT_EQ(command->out, std::filesystem::path("m"));
  const FixtureOptions& o = command->options;
  EXPECT_FALSE(o.small_tail);
  EXPECT_EQ(o.echo_gain, 0.5f);
  EXPECT_EQ(o.timbre_strength, 1.0f);
  ASSERT_EQ(o.long_outputs.size(), 1u);
  EXPECT_EQ(o.long_outputs[0].function, "level_480_20_120");
  EXPECT_EQ(o.long_outputs[0].output, "tail");
  // One entry per function, in the order they were first named.
  ASSERT_EQ(o.faults.size(), 4u);
  EXPECT_EQ(o.faults[0].function, "encode");
  EXPECT_EQ(o.faults[0].outputs, (std::vector<std::pair<std::string, OutputFault>>{{"embedding", OutputFault::float16}}));
  EXPECT_EQ(o.faults[0].call_delay_ms, 30);
  EXPECT_EQ(o.faults[0].from_call, 2u);
  EXPECT_EQ(o.faults[1].function, "lavasr");
  EXPECT_TRUE(o.faults[1].hidden);
  EXPECT_EQ(o.faults[1].load_error, "no=way");
  EXPECT_EQ(o.faults[2].function, "reference");
  EXPECT_EQ(o.faults[2].load_delay_ms, 5);
  EXPECT_EQ(o.faults[2].cold_load_delay_ms, 250);
  EXPECT_EQ(o.faults[3].prediction_error, "broken");
}

TEST(FixtureCliTest, BadArgumentsAreNamed) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "--out DIR is required"},
      {{"--out"}, "--out needs a value"},
      {{"--out", "m", "--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--out", "m", "--no-small-tail=yes"}, "--no-small-tail takes no value"},
      {{"--out", "m", "--echo-gain", "loud"}, "--echo-gain: 'loud' is not a number"},
      {{"--out", "m", "--call-delay", "encode"}, "--call-delay takes FUNCTION=VALUE, not 'encode'"},
      {{"--out", "m", "--call-delay", "encode=soon"}, "--call-delay: 'soon' is not a number"},
      {{"--out", "m", "--long-output", "encode"}, "--long-output takes FUNCTION.OUTPUT, not 'encode'"},
      {{"--out", "m", "--output-fault", "encode.embedding=bent"}, "--output-fault: 'bent' is not one of missing, "
                                                                  "not_array, nan, inf, float16, column_major, "
                                                                  "short_buffer"},
      {{"--out", "m", "--from-call", "encode=0"}, "--from-call: '0' is not a call number of 1 or more"},
  };
  for (const auto& [args, error] : cases) {
    auto command = cli::parse(args);
    ASSERT_FALSE(command.has_value()) << error;
    EXPECT_EQ(command.error(), error);
  }
}

TEST(FixtureCliTest, RunWritesModelsAndWavsOrExplainsWhyNot) {
  testing::TempDir dir;
  const auto models = dir.path() / "models", demo = dir.path() / "demo";
  std::ostringstream out, err;
  EXPECT_EQ(cli::run(std::vector<std::string>{"--out", models.string(), "--hide", "encode", "--demo-wavs", demo.string()},
                     out, err),
            0)
      << err.str();
  EXPECT_EQ(out.str(), (models / kStreamModelDirectory).string() + "\n" + (models / kReferenceModelDirectory).string() +
                           "\n" + (models / kLavaSrModelDirectory).string() + "\n" + (demo / "reference.wav").string() +
                           "\n" + (demo / "input.wav").string() + "\n");
  EXPECT_FALSE(testing::load(models / kStreamModelDirectory, "encode").has_value());
  EXPECT_TRUE(std::filesystem::exists(demo / "input.wav"));

  std::ostringstream out2, err2;
  EXPECT_EQ(cli::run(std::vector<std::string>{"--out", (dir.path() / "other").string(), "--hide", "decode"}, out2, err2), 2);
  EXPECT_TRUE(err2.str().starts_with("quavora-fixture-models: unknown function 'decode'")) << err2.str();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "other"));
}

}  // namespace
}  // namespace quavora::tools
