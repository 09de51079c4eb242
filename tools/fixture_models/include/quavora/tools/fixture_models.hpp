#pragma once
// Fixture models for the neural-model runtime (platform/ml): the stream model (acoustic encoder
// and stream-graph tails), the reference model and the LavaSR model, with the functions, feature
// names and shapes the engine loads. Each computes something simple enough to be recomputed
// independently, so tests can predict every sample the engine produces with them. The design and
// the exact sample windows are in tools/fixture_models/README.md.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quavora::tools {

// Model directories inside a model root.
inline constexpr std::string_view kStreamModelDirectory = "quavora-vc-stream-coreml-fp32.mlmodelc";
inline constexpr std::string_view kReferenceModelDirectory = "quavora-vc-reference-coreml-fp32.mlmodelc";
inline constexpr std::string_view kLavaSrModelDirectory = "lavasr-coreml-fp32.mlmodelc";

// Sizes the engine and the models share (samples at 16 kHz unless stated).
inline constexpr std::size_t kWindowSamples = 38'400;   // stream-graph input
inline constexpr std::size_t kFrameSamples = 320;       // one acoustic frame
inline constexpr std::size_t kFrameValues = 1'024;      // encoder values per frame
inline constexpr std::size_t kWindowFrames = 120;
inline constexpr std::size_t kReferenceSamples = 96'000;
inline constexpr std::size_t kSpeakerTaps = 192;        // speaker_condition [1, 192]
inline constexpr std::size_t kConditionBands = 128;     // frame_condition [1, 128, 301]
inline constexpr std::size_t kConditionFrames = 301;
inline constexpr std::size_t kLavaSrWindow = 20'480;    // audio_16k [1, 20480]
inline constexpr std::size_t kLavaSrOutput = 61'440;    // audio_48k [1, 61440], 48 kHz

// The tails compute their output from the last `kdec` frames of the window; the echo reads the
// first of them, this many samples before the sample it is added to.
inline constexpr std::size_t kEchoLag = 3'840;
inline constexpr float kDefaultEchoGain = 1.0f / 8;
inline constexpr float kDefaultTimbreStrength = 1.0f;

// One stream-graph tail: fresh frames computed from source_wav, frames decoded, samples returned.
struct TailLevel {
  std::string_view name;
  std::size_t rec = 0;
  std::size_t kdec = 0;
  std::size_t out_len = 0;
};
inline constexpr std::array<TailLevel, 2> kTailLevels = {{
    {"level_240_20_120", 21, 31, 6'080},
    {"level_480_20_120", 33, 43, 9'920},
}};

// Function keys used by the options: "encode", "level_240_20_120", "level_480_20_120" (stream
// model), "reference" and "lavasr" (the "main" function of those models).
inline constexpr std::array<std::string_view, 5> kFunctionKeys = {"encode", "level_240_20_120", "level_480_20_120",
                                                                   "reference", "lavasr"};

// What a faults.json output hook does to an output (platform/ml/README.md).
enum class OutputFault { missing, not_array, nan, inf, float16, column_major, short_buffer };

// Fault hooks of one function, written to its model's faults.json.
struct FunctionFaults {
  std::string function;  // a function key
  bool hidden = false;   // the runtime reports the function missing
  double load_delay_ms = 0;
  double cold_load_delay_ms = 0;
  double call_delay_ms = 0;
  std::string load_error;        // empty: none
  std::string prediction_error;  // empty: none
  std::uint64_t from_call = 1;   // first call (1-based) the call hooks apply to
  std::vector<std::pair<std::string, OutputFault>> outputs;
};

struct OutputRef {
  std::string function;  // a function key
  std::string output;
};

struct FixtureOptions {
  // False: the stream model has no level_240_20_120 function (not even in its text).
  bool small_tail = true;
  // Outputs made one value longer than the engine takes (flattened to [1, N + 1]).
  std::vector<OutputRef> long_outputs;
  std::vector<FunctionFaults> faults;
  // Gain of the tails' echo (0: none).
  float echo_gain = kDefaultEchoGain;
  // Share of the reference's relative log-magnitude spectrum the speaker FIR applies.
  float timbre_strength = kDefaultTimbreStrength;
};

struct FixtureSet {
  std::filesystem::path stream;
  std::filesystem::path reference;
  std::filesystem::path lavasr;
};

// Checks function keys, output names, delays and call numbers; the error names the first problem.
std::expected<void, std::string> check_fixture_options(const FixtureOptions& options);

// Writes the three model directories into `root` (created when missing), each replacing a
// directory of the same name. Nothing is written when the options are invalid.
std::expected<FixtureSet, std::string> write_fixture_models(const std::filesystem::path& root,
                                                            const FixtureOptions& options = {});

// The converter's output stream for fixture models, for input stream `input` (16 kHz, starting
// from silence) and the reference model's speaker_condition: y[p] = Σ taps[k] · x[p − k] +
// echo_gain · x[p − kEchoLag]. Sums in double.
std::vector<float> expected_conversion(std::span<const float> input, std::span<const float> speaker_condition,
                                       float echo_gain = kDefaultEchoGain);

// The LavaSR model's 48 kHz stream for a whole 16 kHz stream starting from silence: the one-shot
// result that every window's output[3H .. 3H + 3C] reproduces when H ≥ kLavaSrReach.
std::vector<float> expected_upsampling(std::span<const float> input);
// Input samples before a 16 kHz sample that its three 48 kHz samples depend on.
inline constexpr std::size_t kLavaSrReach = 32;

// A synthetic voiced speaker: glottal pulses through formant resonators, in syllables with pauses.
struct VoiceSettings {
  double seconds = 7.0;
  double f0_hz = 200.0;          // mean pitch
  double formant_scale = 1.0;    // > 1: a shorter vocal tract
  std::uint32_t seed = 1;        // noise and syllable order
  double peak = 0.7;
};
// 16 kHz samples.
std::vector<float> synthesize_voice(const VoiceSettings& settings);

// 16-bit PCM mono WAV.
std::expected<void, std::string> write_wav(const std::filesystem::path& path, std::span<const float> samples,
                                           std::uint32_t sample_rate = 16'000);

struct DemoWavs {
  std::filesystem::path reference;  // reference.wav: 7 s, a higher voice
  std::filesystem::path input;      // input.wav: 8 s, a lower voice
};
// Writes both into `directory` (created when missing).
std::expected<DemoWavs, std::string> write_demo_wavs(const std::filesystem::path& directory);

}  // namespace quavora::tools
