// The interface's built-in effect presets, as the engine reads them: every one must build, stay
// within the block limit and give finite output.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

#include "quavora/fx/effects.hpp"

namespace quavora::fx {
namespace {

TEST(BuiltInPresets, EveryPresetBuildsAndRuns) {
  std::ifstream file(QUAVORA_UI_PRESETS);
  ASSERT_TRUE(file) << QUAVORA_UI_PRESETS;
  const nlohmann::json presets = nlohmann::json::parse(file);
  ASSERT_TRUE(presets.is_object());
  EXPECT_EQ(presets.size(), 32u);

  // A voiced tone with a slow swell, in process-sized pieces.
  std::vector<float> signal(48000);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const double t = double(i) / 48000.0;
    signal[i] = float(0.4 * std::sin(std::numbers::pi * t) * std::sin(2 * std::numbers::pi * 160 * t));
  }
  for (const auto& [id, preset] : presets.items()) {
    SCOPED_TRACE(id);
    EXPECT_LE(count_blocks(preset.at("chain")), kMaxPresetBlocks);
    auto built = parse_preset(id, preset);
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ(built->name, preset.at("name").get<std::string>());
    std::vector<float> samples = signal;
    for (std::size_t at = 0; at < samples.size(); at += 480) {
      for (auto& block : built->blocks) block->process(std::span(samples).subspan(at, 480));
    }
    for (const float sample : samples) ASSERT_TRUE(std::isfinite(sample));
  }
}

}  // namespace
}  // namespace quavora::fx
