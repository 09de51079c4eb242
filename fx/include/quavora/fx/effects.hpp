#pragma once
// Effect presets: an ordered chain of effect blocks that transform mono 32-bit float samples at
// 48 kHz in place. Presets are parsed and built on a request thread; processing never allocates.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quavora::fx {

inline constexpr std::size_t kMaxPresetBlocks = 48;
inline constexpr std::size_t kMaxProcessSamples = 4096;

class EffectBlock {
 public:
  virtual ~EffectBlock() = default;

  // Transforms 0..kMaxProcessSamples samples in place; state carries over to the next call.
  virtual void process(std::span<float> samples) = 0;

  // Samples of delay the block adds at 48 kHz.
  virtual std::uint64_t latency() const { return 0; }
};

using BlockList = std::vector<std::unique_ptr<EffectBlock>>;

// A built preset: run every block over the samples in order. Move-only.
struct EffectPreset {
  std::string id;
  std::string name;
  BlockList blocks;           // the chain, then the output gain and the output limiter
  std::uint64_t latency = 0;  // sum of the blocks' latencies, in samples at 48 kHz
};

// The limiter that ends every preset: ceiling kOutputCeiling (-1 dBFS), and a non-finite input
// sample counts as 0 so that the output stays finite.
inline constexpr float kOutputCeiling = 0.8912509f;
std::unique_ptr<EffectBlock> make_output_limiter();

// Builds a preset object ({"chain": [...], "name": ..., "output_gain_db": ...}). Only its structure
// can fail; parameter values fall back to their defaults or limits.
std::expected<EffectPreset, std::string> parse_preset(std::string_view id, const nlohmann::json& preset);

// Blocks of a chain array, blocks inside parallel branches included.
std::size_t count_blocks(const nlohmann::json& chain);

std::expected<BlockList, std::string> build_chain(const nlohmann::json& chain);
std::expected<std::unique_ptr<EffectBlock>, std::string> build_block(const nlohmann::json& block);

}  // namespace quavora::fx
