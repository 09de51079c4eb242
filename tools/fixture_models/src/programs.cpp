#include "programs.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <utility>

#include "design.hpp"

namespace quavora::tools::detail {
namespace {

std::string number(float value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string number(std::size_t value) { return std::to_string(value); }

std::string shape(std::initializer_list<std::size_t> dims) {
  std::string text = "[";
  for (std::size_t d : dims) text += (text.size() > 1 ? ", " : "") + number(d);
  return text + "]";
}

// Program text and weights under construction.
class Builder {
 public:
  explicit Builder(const FixtureOptions& options) : options_(options) {}

  void comment(std::string_view text) { text_ += "# " + std::string(text) + "\n"; }
  void blank() { text_ += "\n"; }
  void open(std::string_view name, const std::vector<std::pair<std::string, std::string>>& inputs) {
    text_ += "func " + std::string(name) + "<q1>(";
    for (std::size_t i = 0; i < inputs.size(); ++i)
      text_ += (i ? ", " : "") + inputs[i].first + ": fp32" + inputs[i].second;
    text_ += ") {\n";
  }
  void let(std::string_view name, std::string_view expression) {
    text_ += "  " + std::string(name) + " = " + std::string(expression) + "\n";
  }
  // Appends weights; returns their byte offset.
  std::size_t weights(const std::vector<float>& values) {
    std::size_t offset = weights_.size() * 4;
    weights_.insert(weights_.end(), values.begin(), values.end());
    return offset;
  }
  // Returns (output, value, element count), lengthening the outputs the options ask for.
  void close(std::string_view key, const std::vector<std::tuple<std::string, std::string, std::size_t>>& outputs) {
    std::string list;
    for (const auto& [output, value, count] : outputs) {
      std::string result = value;
      bool lengthen = std::ranges::any_of(options_.long_outputs,
                                          [&](const OutputRef& r) { return r.function == key && r.output == output; });
      if (lengthen) {
        let(output + "_flat", "reshape(" + value + ", shape=" + shape({1, count}) + ")");
        let(output + "_extra", "fill(shape=[1, 1], value=0)");
        let(output + "_long", "concat(" + output + "_flat, " + output + "_extra, axis=1)");
        result = output + "_long";
      }
      list += (list.empty() ? "" : ", ") + (result == output ? output : output + " = " + result);
    }
    text_ += "  return (" + list + ")\n}\n";
  }

  ModelFiles finish() && {
    if (weights_.empty()) weights_.push_back(0.0f);
    return {std::move(text_), std::move(weights_)};
  }

 private:
  const FixtureOptions& options_;
  std::string text_;
  std::vector<float> weights_;
};

// Frames as the encoder describes them: raw, magnitude, square, DCT; `prefix` names the values.
void encoder_features(Builder& b, const std::string& prefix, const std::string& raw, std::size_t dct_offset) {
  b.let(prefix + "magnitude", "abs(" + raw + ")");
  b.let(prefix + "power", "mul(" + raw + ", " + raw + ")");
  b.let(prefix + "dct_basis", "const(shape=" + shape({kFrameSamples, design::kDctCoefficients}) +
                                  ", offset=" + number(dct_offset) + ")");
  b.let(prefix + "dct", "matmul(" + raw + ", " + prefix + "dct_basis)");
  b.let(prefix + "features", "concat(" + raw + ", " + prefix + "magnitude, " + prefix + "power, " + prefix + "dct, axis=2)");
}

ModelFiles stream_model(const FixtureOptions& options) {
  Builder b(options);
  std::size_t dct = b.weights(design::dct_basis());
  b.comment("Fixture stream model (tools/fixture_models/README.md).");
  b.comment("Encoder values per 320-sample frame: 320 raw samples, 320 magnitudes, 320 squares and");
  b.comment("64 orthonormal DCT-II coefficients.");
  b.open("encode", {{"source_wav", shape({1, 1, kWindowSamples})}});
  b.let("framed", "frame(source_wav, length=320, hop=320)");
  b.let("raw", "reshape(framed, shape=" + shape({1, kWindowFrames, kFrameSamples}) + ")");
  encoder_features(b, "", "raw", dct);
  b.close("encode", {{"embedding", "features", kWindowFrames * kFrameValues}});

  for (const TailLevel& level : kTailLevels) {
    if (!options.small_tail && level.name == kTailLevels[0].name) continue;
    const std::size_t mid_frames = 111 - level.rec;
    const std::size_t fresh_frames = level.rec - 9;
    const std::size_t first_fresh = kWindowFrames - level.rec;   // first frame taken from source_wav
    const std::size_t first_decoded = kWindowFrames - level.kdec;
    const std::size_t decoded = level.kdec * kFrameSamples;
    b.blank();
    b.comment(std::string(level.name) + ": frames " + number(first_decoded) + ".." + number(first_fresh - 1) +
              " from mid, " + number(first_fresh) + "..119 from source_wav; returns the last " +
              number(level.out_len) + " samples through the speaker FIR" +
              (options.echo_gain != 0.0f ? ", plus the echo." : "."));
    b.open(level.name, {{"source_wav", shape({1, 1, kWindowSamples})},
                        {"speaker_condition", shape({1, kSpeakerTaps})},
                        {"frame_condition", shape({1, kConditionBands, kConditionFrames})},
                        {"mid", shape({1, mid_frames, kFrameValues})}});
    b.let("fresh_audio", "slice(source_wav, axis=2, begin=" + number(first_fresh * kFrameSamples) +
                             ", end=" + number(111 * kFrameSamples) + ")");
    b.let("fresh_framed", "frame(fresh_audio, length=320, hop=320)");
    b.let("fresh_raw", "reshape(fresh_framed, shape=" + shape({1, fresh_frames, kFrameSamples}) + ")");
    encoder_features(b, "fresh_", "fresh_raw", dct);
    b.let("cached", "slice(mid, axis=1, begin=" + number(first_decoded - 9) + ", end=" + number(mid_frames) + ")");
    b.let("cached_raw", "slice(cached, axis=2, begin=0, end=320)");
    b.let("cached_audio", "reshape(cached_raw, shape=" + shape({1, (level.kdec - level.rec) * kFrameSamples}) + ")");
    b.let("recent", "slice(source_wav, axis=2, begin=" + number(first_fresh * kFrameSamples) +
                        ", end=" + number(kWindowSamples) + ")");
    b.let("recent_audio", "reshape(recent, shape=" + shape({1, level.rec * kFrameSamples}) + ")");
    b.let("decoded", "concat(cached_audio, recent_audio, axis=1)");
    b.let("taps", "reshape(speaker_condition, shape=" + shape({kSpeakerTaps}) + ")");
    b.let("voiced", "fir(decoded, taps)");
    b.let("current", "slice(voiced, axis=1, begin=" + number(decoded - level.out_len) + ", end=" + number(decoded) + ")");
    std::string tail = "current";
    if (options.echo_gain != 0.0f) {
      b.let("echo_source", "slice(decoded, axis=1, begin=0, end=" + number(level.out_len) + ")");
      b.let("echo", "mul(echo_source, " + number(options.echo_gain) + ")");
      b.let("voice", "add(current, echo)");
      tail = "voice";
    }
    b.close(level.name, {{"tail", tail, level.out_len}, {"fresh", "fresh_features", fresh_frames * kFrameValues}});
  }
  return std::move(b).finish();
}

ModelFiles reference_model(const FixtureOptions& options) {
  Builder b(options);
  std::size_t basis = b.weights(design::spectrum_basis());
  std::size_t smoothing = b.weights(design::smoothing_matrix());
  std::size_t tilt = b.weights(design::spectral_template());
  std::size_t synthesis = b.weights(design::speaker_synthesis());
  const std::size_t half = design::kSpectrumWindow / 2;
  b.comment("Fixture reference model (tools/fixture_models/README.md).");
  b.comment("frame_condition: ln power in 128 bands at (k + 0.5) * 62.5 Hz, Hann 640, hop 320, centred.");
  b.comment("speaker_condition: 192-tap linear-phase FIR towards the reference's smoothed mean spectrum.");
  b.open("main", {{"selected_reference", shape({1, 1, kReferenceSamples})}});
  b.let("edge", "fill(shape=" + shape({1, 1, half}) + ", value=0)");
  b.let("padded", "concat(edge, selected_reference, edge, axis=2)");
  b.let("framed", "frame(padded, length=" + number(design::kSpectrumWindow) + ", hop=320)");
  b.let("frames", "reshape(framed, shape=" + shape({1, kConditionFrames, design::kSpectrumWindow}) + ")");
  b.let("basis", "const(shape=" + shape({design::kSpectrumWindow, 2 * kConditionBands}) + ", offset=" + number(basis) + ")");
  b.let("spectrum", "matmul(frames, basis)");
  b.let("re", "slice(spectrum, axis=2, begin=0, end=128)");
  b.let("im", "slice(spectrum, axis=2, begin=128, end=256)");
  b.let("re_power", "mul(re, re)");
  b.let("im_power", "mul(im, im)");
  b.let("power", "add(re_power, im_power)");
  b.let("floored", "add(power, " + number(static_cast<float>(design::kPowerFloor)) + ")");
  b.let("log_power", "log(floored)");
  b.let("bands_by_frame", "transpose(log_power, perm=[0, 2, 1])");
  b.let("average", "reduce_mean(log_power, axis=1)");
  b.let("smoothing", "const(shape=" + shape({kConditionBands, kConditionBands}) + ", offset=" + number(smoothing) + ")");
  b.let("smooth", "matmul(average, smoothing)");
  b.let("tilt", "const(shape=" + shape({1, kConditionBands}) + ", offset=" + number(tilt) + ")");
  b.let("relative", "sub(smooth, tilt)");
  b.let("level", "reduce_mean(relative, axis=1, keep_dims=true)");
  b.let("centred", "sub(relative, level)");
  b.let("scaled", "mul(centred, " + number(options.timbre_strength / 2) + ")");
  const std::string limit = number(static_cast<float>(design::kLogGainLimit));
  b.let("log_gain", "clamp(scaled, min=-" + limit + ", max=" + limit + ")");
  b.let("gain", "exp(log_gain)");
  b.let("gain_power", "mul(gain, gain)");
  b.let("mean_power", "reduce_mean(gain_power, axis=1, keep_dims=true)");
  b.let("rms", "sqrt(mean_power)");
  b.let("response", "div(gain, rms)");
  b.let("synthesis", "const(shape=" + shape({kConditionBands, kSpeakerTaps}) + ", offset=" + number(synthesis) + ")");
  b.let("fir_taps", "matmul(response, synthesis)");
  b.close("reference", {{"speaker_condition", "fir_taps", kSpeakerTaps},
                        {"frame_condition", "bands_by_frame", kConditionBands * kConditionFrames}});
  return std::move(b).finish();
}

ModelFiles lavasr_model(const FixtureOptions& options) {
  Builder b(options);
  std::size_t lowpass = b.weights(design::interpolator());
  std::size_t highpass = b.weights(design::high_pass());
  b.comment("Fixture LavaSR model (tools/fixture_models/README.md): x3 interpolation (48 kHz delay 24)");
  b.comment("plus a small high band, the rectified signal above 8 kHz.");
  b.open("main", {{"audio_16k", shape({1, kLavaSrWindow})}});
  b.let("column", "reshape(audio_16k, shape=" + shape({1, kLavaSrWindow, 1}) + ")");
  b.let("gap", "fill(shape=" + shape({1, kLavaSrWindow, 2}) + ", value=0)");
  b.let("stuffed_rows", "concat(column, gap, axis=2)");
  b.let("stuffed", "reshape(stuffed_rows, shape=" + shape({1, kLavaSrOutput}) + ")");
  b.let("interpolator", "const(shape=" + shape({design::kInterpolatorTaps}) + ", offset=" + number(lowpass) + ")");
  b.let("base", "fir(stuffed, interpolator)");
  b.let("rectified", "abs(base)");
  b.let("high_pass", "const(shape=" + shape({design::kInterpolatorTaps}) + ", offset=" + number(highpass) + ")");
  b.let("high", "fir(rectified, high_pass)");
  b.let("high_band", "mul(high, " + number(static_cast<float>(design::kHighBandGain)) + ")");
  b.let("wide", "add(base, high_band)");
  b.close("lavasr", {{"audio_48k", "wide", kLavaSrOutput}});
  return std::move(b).finish();
}

}  // namespace

const std::vector<FunctionInfo>& function_table() {
  static const std::vector<FunctionInfo> table = {
      {"encode", ModelKind::stream, "encode", {"embedding"}},
      {"level_240_20_120", ModelKind::stream, "level_240_20_120", {"tail", "fresh"}},
      {"level_480_20_120", ModelKind::stream, "level_480_20_120", {"tail", "fresh"}},
      {"reference", ModelKind::reference, "main", {"speaker_condition", "frame_condition"}},
      {"lavasr", ModelKind::lavasr, "main", {"audio_48k"}},
  };
  return table;
}

const FunctionInfo* find_function(std::string_view key) {
  for (const FunctionInfo& info : function_table())
    if (info.key == key) return &info;
  return nullptr;
}

ModelFiles build_model(ModelKind model, const FixtureOptions& options) {
  switch (model) {
    case ModelKind::stream: return stream_model(options);
    case ModelKind::reference: return reference_model(options);
    case ModelKind::lavasr: return lavasr_model(options);
  }
  return {};
}

}  // namespace quavora::tools::detail
