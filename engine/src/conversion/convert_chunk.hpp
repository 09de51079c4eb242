#pragma once
// One streaming conversion call: input conditioning, voice gate, acoustic-frame cache, the
// stream-graph step and the crossfade between consecutive steps.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "conversion/stream_settings.hpp"
#include "models/model_slot.hpp"

namespace quavora::engine {

struct ConversionStep {
  std::vector<float> audio;       // current_samples emitted samples, after crossfade and gating
  std::vector<float> lookahead;   // future + smooth samples the graph produced after them (zeros when skipped)
  std::vector<float> gate_gains;  // one per emitted sample
};

// Statistics of one step; the /stream session writes them under these names.
struct StreamStats {
  double latency_ms = 0;             // latencyMs
  double quavora_vc_latency_ms = 0;  // quavoraVcLatencyMs
  std::optional<double> upsampler_latency_ms;
  std::optional<double> lava_latency_ms;
  std::optional<double> flashsr_latency_ms;
  std::optional<bool> vad_open;  // absent when the gate is off
  std::optional<float> vad_gain;
  bool inference_skipped = false;
  float leveler_gain = 1.0f;
  std::uint64_t limited_samples = 0;
  std::int32_t alignment_shift_samples = 0;
  std::optional<float> alignment_correlation;  // absent when phase alignment is off
  std::uint64_t chunks = 0;
  bool output = true;
  std::optional<std::string> acoustic_cache;  // "hit" or "rebuild"; absent for a skipped step
};

enum class ChunkStatus { ran, waiting, failed };

struct ChunkResult {
  ChunkStatus status = ChunkStatus::waiting;
  std::string error;  // failed only
  std::vector<ConversionStep> steps;
  std::vector<float> audio;       // all steps' audio, in order
  std::vector<float> gate_gains;  // all steps' gains, in order
  std::optional<StreamStats> stats;  // the last step's (ran only)
};

// Queues `samples` (16 kHz) and runs every step the queued input allows. A failed call returns
// no audio; the failing step's input stays queued.
ChunkResult convert_chunk(StreamConverter& converter, std::span<const float> samples, ModelSet& models);

}  // namespace quavora::engine
