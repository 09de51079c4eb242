#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "delays.hpp"
#include "denoise.hpp"
#include "dsp.hpp"
#include "dynamics.hpp"
#include "filters.hpp"
#include "modulation.hpp"
#include "overlap_add.hpp"
#include "parallel.hpp"
#include "params.hpp"
#include "pitch.hpp"
#include "quavora/fx/effects.hpp"
#include "reverb.hpp"
#include "texture.hpp"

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

constexpr std::array<std::string_view, 3> kShapeWords{"sine", "triangle", "random"};

LfoShape read_shape(const json& b) { return static_cast<LfoShape>(read_word(b, "shape", kShapeWords, 0)); }

ModulatedDelaySettings read_modulated_delay(const json& b, const ModulatedDelaySettings& defaults) {
  return ModulatedDelaySettings{
      .voices = read_integer(b, "voices", defaults.voices),
      .delay_ms = read_number(b, "delay_ms", defaults.delay_ms),
      .depth_ms = read_number(b, "depth_ms", defaults.depth_ms),
      .rate_hz = read_number(b, "rate_hz", defaults.rate_hz),
      .feedback = read_number(b, "feedback", defaults.feedback),
      .mix = read_number(b, "mix", defaults.mix),
      .shape = read_shape(b),
  };
}

WahSettings read_wah(const json& b) {
  constexpr std::array<std::string_view, 2> kFollowWords{"envelope", "lfo"};
  constexpr std::array<std::string_view, 2> kFilterWords{"bandpass", "lowpass"};
  return WahSettings{
      .lfo = read_word(b, "follow", kFollowWords, 0) == 1,
      .attack_ms = read_limited(b, "attack_ms", 10.0f, 0.1f, 500.0f),
      .release_ms = read_limited(b, "release_ms", 120.0f, 1.0f, 2000.0f),
      .open_db = read_limited(b, "open_db", -18.0f, -72.0f, 0.0f),
      .range_db = read_limited(b, "range_db", 24.0f, 3.0f, 60.0f),
      .shape = read_shape(b),
      .rate_hz = read_number(b, "rate_hz", 1.5f),
      .min_hz = read_number(b, "min_hz", 350.0f),
      .max_hz = read_number(b, "max_hz", 2200.0f),
      .q = read_number(b, "q", 4.0f),
      .lowpass = read_word(b, "filter", kFilterWords, 0) == 1,
      .mix = read_number(b, "mix", 1.0f),
  };
}

// A number key that may be left unset.
std::optional<float> read_optional_number(const json& b, const char* key) {
  const auto value = b.find(key);
  if (value == b.end() || !value->is_number()) return std::nullopt;
  return read_number(b, key, 0.0f);
}

NoiseBedSettings read_noise_bed(const json& b) {
  return NoiseBedSettings{
      .db = read_number(b, "db", -40.0f),
      .hpf_hz = read_number(b, "hpf_hz", 300.0f),
      .lpf_hz = read_number(b, "lpf_hz", 4000.0f),
      .follow_gate_db = read_optional_number(b, "follow_gate_db"),
      .squelch_db = read_optional_number(b, "squelch_db"),
  };
}

DropoutSettings read_dropout(const json& b) {
  constexpr std::array<std::string_view, 2> kModeWords{"silence", "repeat"};
  const float min_ms = read_limited(b, "min_ms", 40.0f, 5.0f, 2000.0f);
  return DropoutSettings{
      .rate_hz = read_limited(b, "rate_hz", 0.5f, 0.0f, 20.0f),
      .min_ms = min_ms,
      .max_ms = std::max(read_limited(b, "max_ms", 200.0f, 5.0f, 2000.0f), min_ms),
      .depth = read_limited(b, "depth", 1.0f, 0.0f, 1.0f),
      .repeat = read_word(b, "mode", kModeWords, 0) == 1,
  };
}

std::expected<std::unique_ptr<EffectBlock>, std::string> build_parallel(const json& b) {
  const auto branches = b.find("branches");
  if (branches == b.end() || !branches->is_array()) return std::unexpected(std::string("parallel needs branches"));
  std::vector<ParallelBranch> built;
  built.reserve(branches->size());
  for (const json& branch : *branches) {
    ParallelBranch out;
    if (branch.is_object()) {
      if (const auto chain = branch.find("chain"); chain != branch.end()) {
        auto blocks = build_chain(*chain);
        if (!blocks) return std::unexpected(std::move(blocks.error()));
        out.blocks = std::move(*blocks);
      }
      out.gain = db_to_gain(read_number(branch, "gain_db", 0.0f));
    }
    built.push_back(std::move(out));
  }
  return make_parallel(std::move(built));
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
  if (type == "ring_mod") return make_ring_mod(c.hz, read_number(b, "mix", 0.5f));
  if (type == "tremolo") return make_tremolo(c.hz, read_number(b, "depth", 0.5f));
  if (type == "growl") return make_growl(c.hz, read_number(b, "depth", 0.4f));
  if (type == "comb") {
    return make_comb(read_limited(b, "ms", 7.0f, 0.1f, 100.0f), read_number(b, "feedback", 0.5f),
                     read_number(b, "mix", 0.5f));
  }
  if (type == "echo") {
    return make_echo(read_limited(b, "ms", 350.0f, 1.0f, 2000.0f), read_limited(b, "feedback", 0.4f, 0.0f, 0.95f),
                     read_number(b, "lpf_hz", 4000.0f), read_number(b, "mix", 0.4f));
  }
  if (type == "delay") return make_delay(read_limited(b, "ms", 0.0f, 0.0f, 1000.0f));
  if (type == "reverb") {
    return make_reverb(ReverbSettings{
        .room_m = read_limited(b, "room_m", 20.0f, 1.0f, 100.0f),
        .time_s = read_limited(b, "time_s", 2.0f, 0.05f, 20.0f),
        .damping = read_limited(b, "damping", 0.5f, 0.0f, 1.0f),
        .predelay_ms = read_limited(b, "predelay_ms", 20.0f, 0.0f, 500.0f),
        .hpf_hz = read_number(b, "hpf_hz", 150.0f),
        .lpf_hz = read_number(b, "lpf_hz", 9000.0f),
        .wet = read_number(b, "wet", 0.3f),
        .dry = read_number(b, "dry", 1.0f),
    });
  }
  if (type == "chorus") return make_modulated_delay(read_modulated_delay(b, ModulatedDelaySettings{}));
  if (type == "flanger") {
    return make_modulated_delay(read_modulated_delay(
        b, ModulatedDelaySettings{
               .voices = 1, .delay_ms = 2.5f, .depth_ms = 2.0f, .rate_hz = 0.25f, .feedback = 0.6f, .mix = 0.5f}));
  }
  if (type == "vibrato") {
    return make_modulated_delay(
        vibrato_settings(read_limited(b, "hz", 6.0f, 0.05f, 20.0f), read_number(b, "cents", 40.0f), read_shape(b)));
  }
  if (type == "wah") return make_wah(read_wah(b));
  if (type == "phaser") {
    return make_phaser(PhaserSettings{
        .stages = read_integer(b, "stages", 6),
        .min_hz = read_number(b, "min_hz", 300.0f),
        .max_hz = read_number(b, "max_hz", 2500.0f),
        .rate_hz = read_number(b, "rate_hz", 0.4f),
        .feedback = read_number(b, "feedback", 0.5f),
        .mix = read_number(b, "mix", 1.0f),
    });
  }
  if (type == "noise_bed") return make_noise_bed(read_noise_bed(b));
  if (type == "breath") return make_breath(read_number(b, "level", 0.05f));
  if (type == "crackle") {
    return make_crackle(CrackleSettings{
        .rate_hz = read_limited(b, "rate_hz", 40.0f, 0.0f, 2000.0f),
        .db = read_limited(b, "db", -24.0f, -80.0f, 0.0f),
        .follow = read_limited(b, "follow", 1.0f, 0.0f, 1.0f),
        .hpf_hz = read_number(b, "hpf_hz", 1000.0f),
        .lpf_hz = read_number(b, "lpf_hz", 9000.0f),
    });
  }
  if (type == "dropout") return make_dropout(read_dropout(b));
  if (type == "pitch") {
    return make_pitch(PitchSettings{
        .semitones = read_limited(b, "semitones", 0.0f, -36.0f, 36.0f),
        .formant_semitones = read_limited(b, "formant_semitones", 0.0f, -24.0f, 24.0f),
        .keep_formants = read_bool(b, "keep_formants", true),
        .block_ms = read_limited(b, "block_ms", 30.0f, 5.0f, 200.0f),
        .interval_ms = read_limited(b, "interval_ms", 7.5f, 1.0f, 50.0f),
        .tonality_limit_hz = read_optional_number(b, "tonality_limit_hz"),
        .formant_base_hz = read_optional_number(b, "formant_base_hz"),
    });
  }
  if (type == "robotize") {
    return make_robotize(read_limited(b, "pitch_hz", 110.0f, 30.0f, 1000.0f),
                         std::bit_ceil(std::clamp<std::uint64_t>(read_integer(b, "fft", 1024), 256, 4096)));
  }
  if (type == "denoise") {
    return make_denoise(read_optional_number(b, "floor_db"), platform::make_speech_noise_suppressor());
  }
  if (type == "dereverb") {
    return make_dereverb(DereverbSettings{
        .t60_s = read_limited(b, "t60_s", 0.5f, 0.05f, 5.0f),
        .delay_ms = read_limited(b, "delay_ms", 50.0f, 5.0f, 500.0f),
        .floor_db = read_number(b, "floor_db", -10.0f),
        .strength = read_number(b, "strength", 1.0f),
    });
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
  if (name == "parallel") return build_parallel(block);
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
