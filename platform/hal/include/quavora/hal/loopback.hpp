#pragma once
// Drives the IO cycles of a plug-in's output and input devices from its zero time stamps, as the
// server's IO thread does, and checks that what the output device is given comes back from the
// input device bit-identical at the same sample times.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "quavora/hal/host.hpp"

namespace quavora::hal {

struct LoopbackOptions {
  std::string output_device = "Voice Changer Output";
  std::string input_device = "Quavora Mic";
  std::uint32_t buffer_frames = 512;
  std::uint32_t cycles = 64;
};

struct LoopbackReport {
  Float64 first_sample_time = 0;  // of the first frame written
  std::uint64_t frames_written = 0;
  std::uint64_t frames_read = 0;
  std::uint64_t frames_matched = 0;  // read at sample times that were written
  std::uint64_t late_writes = 0;     // refused by the plug-in as late
};

// The sample that the loopback plays at `sample_time` on `channel`: distinct per frame.
float loopback_signal(std::int64_t sample_time, std::uint32_t channel);

// Fails with the first mismatch, or when too little was read back to prove anything.
std::expected<LoopbackReport, std::string> run_loopback(const std::shared_ptr<LoadedPlugIn>& plugin,
                                                        const LoopbackOptions& options);

}  // namespace quavora::hal
