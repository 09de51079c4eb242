#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp.hpp"
#include "dynamics.hpp"
#include "filters.hpp"
#include "params.hpp"
#include "quavora/fx/effects.hpp"

namespace quavora::fx {
namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxFilterOrder = 8;

// Keys read for every block before its type is looked at.
struct CommonKeys {
  unsigned order;
  float hz;
  float q;
};

CommonKeys read_common_keys(const json& block) {
  return CommonKeys{
      .order = static_cast<unsigned>(std::min(read_integer(block, "order", 2), kMaxFilterOrder)),
      .hz = read_limited(block, "hz", 1000.0f, 1.0f, 23000.0f),
      .q = read_limited(block, "q", 0.7071f, 0.05f, 50.0f),
  };
}

// The block of a type with its keys read; null for a type text that names no block.
std::unique_ptr<EffectBlock> make_block(std::string_view type, const json& b, const CommonKeys& c) {
  if (type == "lpf") return make_filter(FilterKind::lowpass, c.order, c.hz, c.q, 0.0f);
  if (type == "hpf") return make_filter(FilterKind::highpass, c.order, c.hz, c.q, 0.0f);
  if (type == "bpf") return make_filter(FilterKind::bandpass, c.order, c.hz, c.q, 0.0f);
  if (type == "peak") return make_filter(FilterKind::peak, c.order, c.hz, c.q, read_number(b, "db", 0.0f));
  if (type == "low_shelf") return make_filter(FilterKind::low_shelf, c.order, c.hz, c.q, read_number(b, "db", 0.0f));
  if (type == "high_shelf") return make_filter(FilterKind::high_shelf, c.order, c.hz, c.q, read_number(b, "db", 0.0f));
  if (type == "gain") return make_gain(db_to_gain(read_number(b, "db", 0.0f)));
  if (type == "gate") return make_gate(read_number(b, "threshold_db", -45.0f));
  if (type == "comp") {
    return make_comp(CompSettings{
        .threshold_db = read_number(b, "threshold_db", -24.0f),
        .ratio = read_number(b, "ratio", 3.0f),
        .attack_ms = read_number(b, "attack_ms", 5.0f),
        .release_ms = read_number(b, "release_ms", 80.0f),
        .makeup_db = read_number(b, "makeup_db", 0.0f),
    });
  }
  if (type == "limiter") return make_limiter(read_number(b, "ceiling_db", -1.0f));
  if (type == "drive") return make_drive(read_number(b, "db", 6.0f), read_number(b, "mix", 1.0f));
  if (type == "clip") return make_clip(read_number(b, "db", 12.0f));
  if (type == "crush") {
    return make_crush(read_number(b, "rate_hz", 8000.0f), read_number(b, "bits", 8.0f), read_number(b, "mix", 1.0f));
  }
  return nullptr;
}

}  // namespace

std::size_t count_blocks(const json& chain) {
  // Iterative, so deeply nested branches cannot exhaust the stack.
  std::size_t count = 0;
  std::vector<const json*> pending{&chain};
  while (!pending.empty()) {
    const json* array = pending.back();
    pending.pop_back();
    if (!array->is_array()) continue;
    for (const json& element : *array) {
      ++count;
      if (!element.is_object()) continue;
      const auto branches = element.find("branches");
      if (branches == element.end() || !branches->is_array()) continue;
      for (const json& branch : *branches) {
        if (!branch.is_object()) continue;
        const auto sub_chain = branch.find("chain");
        if (sub_chain != branch.end() && sub_chain->is_array()) pending.push_back(&*sub_chain);
      }
    }
  }
  return count;
}

std::expected<std::unique_ptr<EffectBlock>, std::string> build_block(const json& block) {
  if (!block.is_object()) return std::unexpected(std::string("block without type"));
  const auto type = block.find("type");
  if (type == block.end() || !type->is_string()) return std::unexpected(std::string("block without type"));

  const CommonKeys common = read_common_keys(block);
  const std::string& name = type->get_ref<const std::string&>();
  auto built = make_block(name, block, common);
  if (built == nullptr) return std::unexpected("unknown block type " + name);
  return built;
}

std::expected<BlockList, std::string> build_chain(const json& chain) {
  if (!chain.is_array()) return std::unexpected(std::string("chain must be an array"));
  BlockList blocks;
  blocks.reserve(chain.size());
  for (const json& element : chain) {
    auto block = build_block(element);
    if (!block) return std::unexpected(std::move(block.error()));
    blocks.push_back(std::move(*block));
  }
  return blocks;
}

std::expected<EffectPreset, std::string> parse_preset(std::string_view id, const json& preset) {
  if (!preset.is_object()) return std::unexpected(std::string("preset without chain"));
  const auto chain = preset.find("chain");
  if (chain == preset.end()) return std::unexpected(std::string("preset without chain"));
  if (!chain->is_array()) return std::unexpected(std::string("chain must be an array"));
  if (count_blocks(*chain) > kMaxPresetBlocks)
    return std::unexpected("preset has more than " + std::to_string(kMaxPresetBlocks) + " blocks");

  auto blocks = build_chain(*chain);
  if (!blocks) return std::unexpected(std::move(blocks.error()));

  EffectPreset out;
  out.id = std::string(id);
  const auto name = preset.find("name");
  out.name = name != preset.end() && name->is_string() ? name->get<std::string>() : out.id;
  out.blocks = std::move(*blocks);
  // A value beyond the float range reads as the default 0 dB.
  out.blocks.push_back(make_gain(db_to_gain(read_limited(preset, "output_gain_db", 0.0f, -40.0f, 40.0f))));
  out.blocks.push_back(make_output_limiter());
  for (const auto& block : out.blocks) out.latency += block->latency();
  return out;
}

}  // namespace quavora::fx
