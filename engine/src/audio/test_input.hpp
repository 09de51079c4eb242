#pragma once
// A WAV file played into a pipeline's input-block channel in real time, looped without end,
// in place of a microphone.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "audio/input_block.hpp"
#include "quavora/common/channel.hpp"

namespace quavora::engine {

inline constexpr std::uint32_t kTestInputRate = 16'000;  // the rate of the decoded file and of its blocks
inline constexpr std::size_t kTestInputBlockSamples = 160;  // 10 ms at 16 kHz
// Largest file read; the path comes from a request, so FIFOs and devices are refused too.
inline constexpr std::uint64_t kTestInputMaxBytes = 64 * 1024 * 1024;

// Reads and decodes the file to mono 16 kHz samples (never empty).
std::expected<std::vector<float>, std::string> load_test_input_wav(const std::string& path);

// Starts the detached thread "quavora-test-input", which sends a 160-sample block every
// 10 ms and ends once the block channel has no receiver. `input_errors` is only held so
// that channel stays open while the thread runs. The error is the system's text.
std::expected<void, std::string> start_test_input(std::vector<float> samples, RingSender<InputBlock> blocks,
                                                  Sender<std::string> input_errors,
                                                  std::shared_ptr<InputCounters> counters);

}  // namespace quavora::engine
