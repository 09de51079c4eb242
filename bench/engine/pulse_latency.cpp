// The effects-only path on a private PulseAudio daemon and on a private PipeWire (pipewire-pulse +
// wireplumber), measured from outside on one clock against the server's own module-loopback.
//
// A generator plays into the null sink "feed"; "Bench Mic" records its monitor and is the
// microphone. A stereo probe sink hears "Bench Mic" in its left channel and "Quavora Mic" in its
// right, each through module-loopback at the same latency, and one recording of its monitor
// holds both. The path under test carries the microphone to "Voice Changer Output": the engine,
// or module-loopback at the latency setting the engine's streams and queue add up to. A
// calibration probe with "Bench Mic" on both sides shows what the probe itself adds (about 0).
//
// A plain client pair (the bench's own recording and playback streams at the engine's buffer and
// start threshold, a ring between them) runs beside the engine into a sink nobody records, for the
// dry runs of the same span, and is then measured as a path of its own.
//
// Per path: the delay of noise bursts right against left (found near their onsets by
// cross-correlation; median, p95, spread), and on a steady 440 Hz tone the silence runs and
// discontinuities of each side; for the engine its own figures.
//
// With --voice, the low-latency and adaptive voice paths follow, with the fixture models, each with
// a plain pair beside it as above.
//
// With --press N, only press to voice: the built quavora-engine with the fixture models and an
// uploaded voice, its microphone fed speech without a pause, "Quavora Mic" recorded throughout;
// N times POST /product/start (adaptive), and the time until the first sample above 0.003
// arrives from "Quavora Mic", split by polling /product/status; then 3 s of voice and a stop.
// With --pauses the recording is played as it is, pauses included.
//
// Usage: quavora-bench-pulse-latency [--server pulseaudio|pipewire|both] [--seconds N]
//                                    [--settle S] [--loopback-ms M] [--stress CPUS] [--voice]
//                                    [--press N] [--pauses]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <signal.h>
#include <sndfile.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/effects_owner.hpp"
#include "audio/quality_mode.hpp"
#include "audio/sample_queue.hpp"
#include "audio/voice_owner.hpp"
#include "audio/levels.hpp"
#include "burst_probe.hpp"
#include "fixture_model_set.hpp"
#include "quavora/platform/audio_pulse.hpp"
#include "quavora/testsupport/pulse_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "quavora/testsupport/tone_faults.hpp"
#include "quavora/tools/fixture_models.hpp"
#include "support/engine_process.hpp"
#include "voice_probe.hpp"

using namespace quavora;
using namespace quavora::engine;
using namespace quavora::bench;
using testsupport::PulseServer;
using testsupport::ServerKind;

namespace {

constexpr double kSteadyHz = 440.0;

// A stereo recording; preallocated, so the callback never allocates.
class Recorder {
 public:
  explicit Recorder(std::size_t frames) : samples_(2 * frames) {}
  void operator()(std::span<const float> buffer, const audio::InputTimestamps&) {
    const std::size_t n = std::min(buffer.size(), samples_.size() - count_.load(std::memory_order_relaxed));
    std::copy_n(buffer.begin(), n, samples_.begin() + static_cast<std::ptrdiff_t>(count_.load()));
    count_.fetch_add(n);
  }
  // Channel 0 or 1.
  std::vector<float> side(int channel) const {
    std::vector<float> out;
    for (std::size_t i = static_cast<std::size_t>(channel); i < count_.load(); i += 2) out.push_back(samples_[i]);
    return out;
  }

 private:
  std::vector<float> samples_;
  std::atomic<std::size_t> count_{0};
};

// Plays a steady tone, tone bursts (the voice paths, whose fixture model filters a tone
// predictably), or noise bursts (the rest: a delay found by cross-correlation is not moved by the
// voice gate's opening or the levelling) into "feed".
enum class Kind { steady_tone, tone_bursts, noise_bursts };

class Signal {
 public:
  Signal(Kind kind, std::shared_ptr<const std::vector<std::int64_t>> onsets)
      : kind_(kind), onsets_(onsets), bursts_(std::move(onsets)) {}
  void operator()(std::span<float> buffer, const audio::OutputTimestamps& stamps) {
    if (kind_ == Kind::tone_bursts) return bursts_(buffer, stamps);
    const auto& onsets = *onsets_;
    for (float& v : buffer) {
      if (kind_ == Kind::steady_tone) {
        v = kAmplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * kSteadyHz * static_cast<double>(frame_) / kRate));
      } else {
        while (next_ < onsets.size() && onsets[next_] + kOnFrames <= frame_) ++next_;
        noise_ = noise_ * 1664525u + 1013904223u;
        const float white = static_cast<float>(noise_ >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
        v = next_ < onsets.size() && frame_ >= onsets[next_] ? kAmplitude * white : 0.0f;
      }
      ++frame_;
    }
  }

 private:
  Kind kind_;
  std::shared_ptr<const std::vector<std::int64_t>> onsets_;
  BurstGenerator bursts_;
  std::int64_t frame_ = 0;
  std::size_t next_ = 0;
  std::uint32_t noise_ = 1;
};

// The lag of `right` against `left` near `guess` (samples), where 100 ms of `left` from 20 ms
// after `at` correlate best with `right`.
std::int64_t correlated_lag(std::span<const float> left, std::span<const float> right, std::int64_t at,
                            std::int64_t guess) {
  const std::int64_t from = at + kRate / 50, length = kRate / 10, reach = kRate / 50;
  if (from < 0 || from + length > static_cast<std::int64_t>(left.size())) return guess;
  double best = -1.0;
  std::int64_t lag = guess;
  for (std::int64_t d = guess - reach; d <= guess + reach; ++d) {
    if (from + d < 0 || from + d + length > static_cast<std::int64_t>(right.size())) continue;
    double dot = 0.0, energy = 1e-12;
    for (std::int64_t i = 0; i < length; ++i) {
      const double r = right[static_cast<std::size_t>(from + d + i)];
      dot += static_cast<double>(left[static_cast<std::size_t>(from + i)]) * r;
      energy += r * r;
    }
    if (dot / std::sqrt(energy) > best) {
      best = dot / std::sqrt(energy);
      lag = d;
    }
  }
  return lag;
}

// An output stream for a callback that writes, else an input stream.
std::expected<std::unique_ptr<audio::Stream>, std::string> start(audio::AudioHost& host, std::string_view uid,
                                                                 std::uint16_t channels, auto callback,
                                                                 std::uint32_t frames = 480) {
  auto device = host.device_for_uid(uid);
  if (!device) return std::unexpected(device.error());
  const audio::StreamConfig config{channels, kRate, audio::BufferSize::fixed(frames), audio::SampleFormat::f32};
  const auto ignore = [](const audio::StreamError&) {};
  std::expected<std::unique_ptr<audio::Stream>, std::string> stream = std::unexpected(std::string());
  if constexpr (std::is_invocable_v<decltype(callback)&, std::span<float>, const audio::OutputTimestamps&>) {
    stream = host.build_output_stream(*device, config, std::move(callback), ignore);
  } else {
    stream = host.build_input_stream(*device, config, std::move(callback), ignore);
  }
  if (!stream) return std::unexpected(stream.error());
  if (auto played = (*stream)->play(); !played) return std::unexpected(played.error());
  return std::move(*stream);
}

// The microphone carried to an output by a plain client of the server: a recording and a playback
// stream asking for the engine's 64 frames, and a ring between them that plays once it holds the
// engine's 6 ms start threshold and primes again after running dry. No effects thread, no drift
// correction, no margin that grows: the delay and the dry runs the server's scheduling gives any
// client carrying the microphone at that latency.
class PlainPair {
 public:
  static constexpr std::uint32_t kFrames = 64;
  static constexpr std::uint64_t kThreshold = 6 * kRate / 1000;

  std::expected<void, std::string> start(audio::AudioHost& host, std::string_view output_uid) {
    const auto play = [this](std::span<float> buffer, const audio::OutputTimestamps&) { this->play(buffer); };
    auto output = ::start(host, output_uid, 1, play, kFrames);
    if (!output) return std::unexpected(output.error());
    output_ = std::move(*output);
    const auto record = [this](std::span<const float> buffer, const audio::InputTimestamps&) {
      queue_.push(buffer);
      queue_.keep_newest(kRate / 10);
    };
    auto input = ::start(host, "bench_mic", 1, record, kFrames);
    if (!input) return std::unexpected(input.error());
    input_ = std::move(*input);
    return {};
  }
  void stop() {
    input_.reset();
    server_underruns_ = output_ ? output_->underruns() : 0;
    output_.reset();
  }
  std::uint64_t dry_runs() const { return dry_runs_.load(); }
  std::uint64_t server_underruns() const { return server_underruns_; }

 private:
  void play(std::span<float> buffer) {
    if (!primed_ && queue_.size() < kThreshold) {
      std::ranges::fill(buffer, 0.0f);
      return;
    }
    primed_ = true;
    const std::size_t n = queue_.pop_into(buffer);
    if (n == buffer.size()) return;
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(n), buffer.end(), 0.0f);
    dry_runs_.fetch_add(1, std::memory_order_relaxed);
    primed_ = false;
  }

  engine::SampleQueue queue_{kRate, 4096};
  bool primed_ = false;  // the output callback's alone
  std::atomic<std::uint64_t> dry_runs_{0};
  std::uint64_t server_underruns_ = 0;
  std::unique_ptr<audio::Stream> output_, input_;
};

// The value below which `share` of `values` lie.
double share_of(std::vector<double> values, double share) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

struct Figures {
  std::vector<double> delays_ms;  // right onset minus left onset
  testsupport::ToneFaults left, right;
  // Under-runs of the bench's own feed, a stream whose data is always at hand: what the server's
  // scheduling alone costs a client stream in the same span.
  std::uint64_t feed_underruns = 0;

  double at(double share) const { return share_of(delays_ms, share); }
};

// Bursts every 600 ms: the effects path and the loopbacks.
std::vector<std::int64_t> even_bursts(int seconds) {
  std::vector<std::int64_t> onsets;
  for (std::int64_t t = kRate / 2; t < static_cast<std::int64_t>(seconds) * kRate; t += 600 * kRate / 1000)
    onsets.push_back(t);
  return onsets;
}

// Records `probe` for `seconds` of steady tone (unless `voice`), then for `seconds` of bursts; a
// right onset within `window_ms` after a left one is that burst's. Noise bursts (unless `voice`)
// then have their delay refined by cross-correlation.
// `during`, when given, is called every 100 ms while the bursts are recorded.
std::expected<Figures, std::string> measure(audio::AudioHost& host, std::string_view probe, int seconds,
                                            std::vector<std::int64_t> bursts, bool voice = false,
                                            double window_ms = 500.0, const std::function<void()>& during = {}) {
  Figures figures;
  const auto schedule = std::make_shared<const std::vector<std::int64_t>>(std::move(bursts));
  for (const bool steady : {true, false}) {
    if (steady && voice) continue;
    const std::size_t frames = static_cast<std::size_t>(seconds + 1) * kRate;
    Recorder recorder(frames);
    const Kind kind = steady ? Kind::steady_tone : voice ? Kind::tone_bursts : Kind::noise_bursts;
    auto generator = start(host, "feed", 1, Signal(kind, schedule));
    if (!generator) return std::unexpected(generator.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the tone reaches every side first
    auto recording = start(host, probe, 2, std::ref(recorder));
    if (!recording) return std::unexpected(recording.error());
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (during && !steady) during();
    }
    recording->reset();
    figures.feed_underruns += (*generator)->underruns();
    generator->reset();
    const auto left = recorder.side(0), right = recorder.side(1);
    if (steady) {
      figures.left = testsupport::tone_faults(left, kRate, kSteadyHz);
      figures.right = testsupport::tone_faults(right, kRate, kSteadyHz);
      continue;
    }
    const auto from = find_onsets(left, 1, 0), to = find_onsets(right, 1, 0);
    for (const std::int64_t t : from) {
      const auto it = std::ranges::lower_bound(to, t - kRate / 10);  // the right side may even lead a little
      if (it == to.end() || static_cast<double>(*it - t) * 1000.0 / kRate >= window_ms) continue;
      const std::int64_t lag = voice ? *it - t : correlated_lag(left, right, t, *it - t);
      figures.delays_ms.push_back(static_cast<double>(lag) * 1000.0 / kRate);
    }
  }
  return figures;
}

void print(const char* what, const Figures& f) {
  std::printf("  %-34s median %7.2f ms  p95 %7.2f  min %7.2f  max %7.2f  (%zu bursts); tone: silence runs %d/%d, "
              "discontinuities %d/%d (mic/out); the feed's under-runs %llu\n",
              what, f.at(0.5), f.at(0.95), f.at(0.0), f.at(0.999), f.delays_ms.size(), f.left.silence_runs,
              f.right.silence_runs, f.left.discontinuities, f.right.discontinuities,
              static_cast<unsigned long long>(f.feed_underruns));
}

// The voice paths with the fixture models: the outside onset delay against the mode's theory
// (chunk + future + smooth + output target + resampler look-ahead + the model's onset shift) plus
// what the server buffers on the way out (the engine's measuredDeviceMs) and half the input
// fragment.
int run_voice(audio::AudioHost& host, int seconds, int settle) {
  ::setenv("QUAVORA_START_LEVELS", "0", 1);  // every mode starts at its smallest chunk
  auto fixtures = FixtureModelSet::create("bench-voice");
  if (!fixtures) return std::fprintf(stderr, "%s\n", fixtures.error().c_str()), 1;
  const auto& models = (*fixtures)->models;
  const std::vector<float> taps = models->models.conditioning->first;
  for (const std::string mode : {"low-latency", "adaptive"}) {
    const QualityModeSettings settings = quality_mode_settings(mode);
    const bool lavasr = settings.upsampler == "lavasr";
    auto live = start_audio_owner(host, models,
                                  {.input_device = "Bench Mic",
                                   .output_device = "Voice Changer Output",
                                   .reference_id = "bench-voice",
                                   .quality_mode = mode});
    if (!live) return std::fprintf(stderr, "%s: %s\n", mode.c_str(), live.error().c_str()), 1;
    PlainPair beside;
    if (auto started = beside.start(host, "aside"); !started)
      return std::fprintf(stderr, "plain pair: %s\n", started.error().c_str()), 1;
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    std::vector<double> own;
    const auto figures = measure(host, "probe_rec", seconds, burst_schedule(settings.ladder.front(), seconds), true,
                                 1'000.0, [&] {
                                   if (const auto value = snapshot_session(*live).measured_latency_ms)
                                     own.push_back(*value);
                                 });
    const LiveStats stats = snapshot_session(*live);
    beside.stop();
    stop_live_audio(*live);
    if (!figures) return std::fprintf(stderr, "%s\n", figures.error().c_str()), 1;
    const double chunk = static_cast<double>(stats.current_ms);
    const double target = stats.defaults.output_margin_ms + stats.rtf.value_or(0.6) * chunk;
    const double lookahead =
        frames_ms(static_cast<double>(SincResampler(kRate, 16'000).half_width())) +
        (lavasr ? 0.0 : static_cast<double>(SincResampler(16'000, kRate).half_width()) / 16.0);
    const double device = stats.measured_device_ms.value_or(0.0);
    const double theory = chunk + static_cast<double>(stats.defaults.future_ms) +
                          static_cast<double>(stats.defaults.smooth_ms) + target + lookahead +
                          model_onset_shift_ms(taps, lavasr) + device;
    std::printf("  voice %-12s median %7.2f ms  p95 %7.2f  min %7.2f  max %7.2f  (%zu bursts); theory %.1f (output "
                "%.1f of it), ratio %.3f; measuredLatencyMs median %.1f (%+.0f %%); under-runs %llu, input drops %llu, chunk changes "
                "%llu\n",
                mode.c_str(), figures->at(0.5), figures->at(0.95), figures->at(0.0), figures->at(0.999),
                figures->delays_ms.size(), theory, device, figures->at(0.5) / theory,
                share_of(own, 0.5), (share_of(own, 0.5) / figures->at(0.5) - 1.0) * 100.0,
                static_cast<unsigned long long>(stats.output_underruns),
                static_cast<unsigned long long>(stats.input_drops), static_cast<unsigned long long>(stats.adjustments));
    std::printf("  a plain client pair beside it, same span: ring dry runs %llu, the server's under-runs of its "
                "playback %llu\n",
                static_cast<unsigned long long>(beside.dry_runs()),
                static_cast<unsigned long long>(beside.server_underruns()));
  }
  return 0;
}

// A recording's speech; without its pauses (unless `pauses`): the 10 ms frames whose RMS reaches
// -34 dBFS, joined.
std::expected<std::vector<float>, std::string> read_speech(const std::string& path, bool pauses) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::unexpected(path + ": " + sf_strerror(nullptr));
  std::vector<float> all(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, all.data(), info.frames);
  sf_close(file);
  if (info.samplerate != static_cast<int>(kRate)) return std::unexpected(path + " is not 48 kHz");
  std::vector<float> speech;
  const std::size_t frame = kRate / 100, channels = static_cast<std::size_t>(info.channels);
  for (std::size_t at = 0; at + frame <= static_cast<std::size_t>(info.frames); at += frame) {
    double sum = 0.0;
    for (std::size_t i = at; i < at + frame; ++i) sum += static_cast<double>(all[i * channels]) * all[i * channels];
    if (!pauses && std::sqrt(sum / static_cast<double>(frame)) < 0.02) continue;
    for (std::size_t i = at; i < at + frame; ++i) speech.push_back(all[i * channels]);
  }
  if (speech.empty()) return std::unexpected(path + " holds no speech");
  return speech;
}

// Plays `speech` over and over.
class SpeechLoop {
 public:
  explicit SpeechLoop(std::shared_ptr<const std::vector<float>> speech) : speech_(std::move(speech)) {}
  void operator()(std::span<float> buffer, const audio::OutputTimestamps&) {
    for (float& v : buffer) {
      v = (*speech_)[at_];
      at_ = at_ + 1 < speech_->size() ? at_ + 1 : 0;
    }
  }

 private:
  std::shared_ptr<const std::vector<float>> speech_;
  std::size_t at_ = 0;
};

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Listens to "Quavora Mic": when a buffer with a sample above 0.003 arrives, the time of its
// arrival (steady clock) and the capture time of that sample (the stream's clock) are kept, once
// per arming; the last loud arrival is kept always.
class SoundListener {
 public:
  struct Shared {
    std::atomic<bool> armed{false};
    std::atomic<std::int64_t> heard_ns{0};
    std::atomic<std::int64_t> captured_ns{0};
    std::atomic<std::int64_t> loud_ns{0};
  };
  explicit SoundListener(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void operator()(std::span<const float> buffer, const audio::InputTimestamps& stamps) {
    const auto loud = std::ranges::find_if(buffer, [](float v) { return std::fabs(v) > 0.003f; });
    if (loud == buffer.end()) return;
    const std::int64_t now = steady_now_ns();
    shared_->loud_ns.store(now);
    if (!shared_->armed.load() || shared_->heard_ns.load() != 0) return;
    const auto index = static_cast<std::int64_t>(loud - buffer.begin());
    shared_->captured_ns.store(stamps.capture ? stamps.capture->ns + index * 1'000'000'000 / kRate : 0);
    shared_->heard_ns.store(now);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

double median_of(std::vector<double> values) { return share_of(std::move(values), 0.5); }

int run_press(ServerKind kind, int presses, bool pauses) {
  const std::string name = testsupport::server_kind_name(kind);
  auto speech = read_speech("/usr/share/sounds/alsa/Front_Center.wav", pauses);
  if (!speech) return std::fprintf(stderr, "%s (alsa-utils)\n", speech.error().c_str()), 1;
  auto server = PulseServer::start({PulseServer::null_sink("feed", "Bench Feed", kRate, 1),
                                    PulseServer::remap_source("bench_mic", "Bench Mic", "feed.monitor")},
                                   kind);
  if (!server) return std::fprintf(stderr, "%s: %s\n", name.c_str(), server.error().c_str()), 1;
  (*server)->export_client_env();
  if (auto pair = audio::ensure_virtual_microphone(); !pair) return std::fprintf(stderr, "%s\n", pair.error().c_str()), 1;
  auto host = audio::open_pulse_host();
  if (!host) return std::fprintf(stderr, "%s\n", host.error().c_str()), 1;

  testsupport::TempDir dir("quavora-bench-press");
  const auto models = tools::write_fixture_models(dir.path() / "models");
  const auto demo = tools::write_demo_wavs(dir.path() / "demo");
  if (!models || !demo) return std::fprintf(stderr, "could not write the fixtures\n"), 1;
  const std::string token = "bench-token";
  auto env = (*server)->client_env();
  env["QUAVORA_ENGINE_TOKEN"] = token;
  env["QUAVORA_AUDIO"] = std::nullopt;
  env["XDG_CACHE_HOME"] = (dir.path() / "cache").string();
  engine::testing::EngineProcess engine({"--model-root", (dir.path() / "models").string()}, env);
  if (!engine.wait_until_ready(token, std::chrono::seconds(60))) return std::fprintf(stderr, "the engine did not get ready\n"), 1;
  const auto post = [&](const std::string& target, std::string body,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Authorization", "Bearer " + token);
    headers.emplace_back("Content-Type", "application/json");
    return engine.request({.method = "POST", .target = target, .headers = std::move(headers), .body = std::move(body)});
  };
  std::ifstream reference_file(demo->reference, std::ios::binary);
  const std::string reference((std::istreambuf_iterator<char>(reference_file)), {});
  if (const auto r = post("/product/reference", reference, {{"X-Reference-Id", "bench"}}); r.status != 200)
    return std::fprintf(stderr, "reference upload: %u %s\n", r.status, r.body.c_str()), 1;

  auto feed = start(**host, "feed", 1, SpeechLoop(std::make_shared<const std::vector<float>>(std::move(*speech))));
  if (!feed) return std::fprintf(stderr, "feed: %s\n", feed.error().c_str()), 1;
  auto shared = std::make_shared<SoundListener::Shared>();
  auto listening = start(**host, "Quavora_2_UID", 1, SoundListener(shared));
  if (!listening) return std::fprintf(stderr, "Quavora Mic: %s\n", listening.error().c_str()), 1;

  const std::string start_body = R"({"input_device":"Bench Mic","output_device":"Voice Changer Output",)"
                                 R"("quality_mode":"adaptive","reference_id":"bench"})";
  const auto status = [&] {
    const auto reply = engine.get("/product/status", token);
    return nlohmann::json::parse(reply.body, nullptr, false);
  };
  // The engine warm, as after the application's voice test: one run of 3 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2'500));
  if (const auto r = post("/product/start", start_body); r.status != 200)
    return std::fprintf(stderr, "start: %u %s\n", r.status, r.body.c_str()), 1;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  post("/product/stop", "{}");

  std::printf("%s, press to voice: the engine's microphone fed speech %s, \"Quavora Mic\" listened to throughout "
              "(10 ms fragments); adaptive mode, fixture models, the engine warm\n",
              name.c_str(), pauses ? "with its pauses" : "without a pause");
  std::vector<double> replies, chunks, voiced, heard, captured;
  for (int press = 0; press < presses; ++press) {
    // "Quavora Mic" silent for a while before the press.
    const auto quiet_since = std::chrono::steady_clock::now();
    while (steady_now_ns() - shared->loud_ns.load() < 1'500'000'000 &&
           std::chrono::steady_clock::now() - quiet_since < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(137 * press % 500));  // a different phase each time
    shared->heard_ns = 0;
    shared->armed = true;
    const std::int64_t pressed = steady_now_ns();
    const auto started = post("/product/start", start_body);
    const std::int64_t replied = steady_now_ns();
    if (started.status != 200) return std::fprintf(stderr, "start: %u %s\n", started.status, started.body.c_str()), 1;
    std::int64_t first_chunk = 0, first_voiced = 0;
    while (steady_now_ns() - pressed < 5'000'000'000 && (first_voiced == 0 || shared->heard_ns == 0)) {
      const auto s = status();
      const std::int64_t now = steady_now_ns();
      if (s.is_object()) {
        const auto n = s.value("chunks", 0ull), skips = s.value("inferenceSkips", 0ull);
        if (first_chunk == 0 && n > 0) first_chunk = now;
        if (first_voiced == 0 && n > skips) first_voiced = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    shared->armed = false;
    const std::int64_t heard_at = shared->heard_ns, captured_at = shared->captured_ns;
    const auto ms = [&](std::int64_t at) { return at == 0 ? std::nan("") : static_cast<double>(at - pressed) / 1e6; };
    replies.push_back(ms(replied));
    chunks.push_back(ms(first_chunk));
    voiced.push_back(ms(first_voiced));
    heard.push_back(ms(heard_at));
    captured.push_back(ms(captured_at));
    std::printf("  press %d: reply %6.1f ms, first chunk %6.1f, first converted chunk %6.1f, heard on Quavora Mic "
                "%6.1f (its capture time %6.1f)\n",
                press + 1, replies.back(), chunks.back(), voiced.back(), heard.back(), captured.back());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    post("/product/stop", "{}");
  }
  std::printf("  medians: reply %.1f ms, first chunk %.1f, first converted chunk %.1f, heard %.1f (min %.1f, max "
              "%.1f), captured %.1f\n",
              median_of(replies), median_of(chunks), median_of(voiced), median_of(heard), share_of(heard, 0.0),
              share_of(heard, 1.0), median_of(captured));
  listening->reset();
  feed->reset();
  return 0;
}

int run(ServerKind kind, int seconds, int settle, int loopback_ms, bool voice) {
  const std::string name = testsupport::server_kind_name(kind);
  std::vector<std::string> script{PulseServer::null_sink("feed", "Bench Feed", kRate, 1),
                                  PulseServer::remap_source("bench_mic", "Bench Mic", "feed.monitor"),
                                  PulseServer::null_sink("aside", "Bench Aside", kRate, 1)};
  auto server = PulseServer::start(script, kind);
  if (!server) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), server.error().c_str());
    return 1;
  }
  (*server)->export_client_env();
  if (auto pair = audio::ensure_virtual_microphone(); !pair) return std::fprintf(stderr, "%s\n", pair.error().c_str()), 1;
  // The host records no monitors: each probe's monitor is remapped to a source of its own.
  for (auto lines : {PulseServer::probe_sink("probe", "bench_mic", "Quavora_2_UID", 20),
                     PulseServer::probe_sink("calib", "bench_mic", "bench_mic", 20)}) {
    const std::string probe = lines.front().substr(lines.front().find("sink_name=") + 10, 5);
    lines.push_back(PulseServer::remap_source(probe + "_rec", probe + " recording", probe + ".monitor"));
    for (const auto& line : lines) {
      if (auto done = (*server)->run_line(line); !done) return std::fprintf(stderr, "%s\n", done.error().c_str()), 1;
    }
  }
  auto host = audio::open_pulse_host();
  if (!host) return std::fprintf(stderr, "%s\n", host.error().c_str()), 1;
  std::printf("%s (%s), probes through module-loopback latency_msec=20, %d s of tone and %d s of bursts each\n",
              name.c_str(), (*server)->pactl({"info"}).value_or("").find("on PipeWire") != std::string::npos
                                ? "PipeWire with pipewire-pulse"
                                : "PulseAudio",
              seconds, seconds);

  const auto calibration = measure(**host, "calib_rec", seconds, even_bursts(seconds));
  if (!calibration) return std::fprintf(stderr, "%s\n", calibration.error().c_str()), 1;
  print("calibration (microphone both sides)", *calibration);

  level_store().gate = -60.0f;  // far below the signal: the gate stays open
  auto live = start_effects_owner(**host, {.input_device = "Bench Mic", .output_device = "Voice Changer Output"});
  if (!live) return std::fprintf(stderr, "%s\n", live.error().c_str()), 1;
  // Beside the engine, over the same span, a plain pair into a sink nobody records.
  PlainPair beside;
  if (auto started = beside.start(**host, "aside"); !started)
    return std::fprintf(stderr, "plain pair: %s\n", started.error().c_str()), 1;
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  std::vector<double> own;  // the engine's measuredLatencyMs while the bursts play
  const auto engine = measure(**host, "probe_rec", seconds, even_bursts(seconds), false, 500.0, [&] {
    if (const auto value = snapshot_session(*live).measured_latency_ms) own.push_back(*value);
  });
  const auto stats = snapshot_session(*live);
  beside.stop();
  stop_live_audio(*live);
  if (!engine) return std::fprintf(stderr, "%s\n", engine.error().c_str()), 1;
  print("engine, effects only", *engine);
  std::printf("  engine's own figures: measuredLatencyMs median %.2f (range %.2f to %.2f; %+.0f %% of the outside "
              "median), at the end %.2f (queue %.2f, device %.2f), outputBufferedMs %.2f, output under-runs %llu, "
              "input drops %llu\n",
              share_of(own, 0.5), share_of(own, 0.0), share_of(own, 1.0),
              (share_of(own, 0.5) / engine->at(0.5) - 1.0) * 100.0,
              stats.measured_latency_ms.value_or(0.0), stats.measured_queue_ms.value_or(0.0),
              stats.measured_device_ms.value_or(0.0), stats.output_buffered_ms,
              static_cast<unsigned long long>(stats.output_underruns), static_cast<unsigned long long>(stats.input_drops));
  std::printf("  a plain client pair beside it, same span: ring dry runs %llu, the server's under-runs of its "
              "playback %llu\n",
              static_cast<unsigned long long>(beside.dry_runs()),
              static_cast<unsigned long long>(beside.server_underruns()));

  PlainPair pair;
  if (auto started = pair.start(**host, "Quavora_UID"); !started)
    return std::fprintf(stderr, "plain pair: %s\n", started.error().c_str()), 1;
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  const auto plain = measure(**host, "probe_rec", seconds, even_bursts(seconds));
  pair.stop();
  if (!plain) return std::fprintf(stderr, "%s\n", plain.error().c_str()), 1;
  print("plain client pair, 6 ms ring", *plain);
  std::printf("  plain pair's own figures: ring dry runs %llu, the server's under-runs of its playback %llu\n",
              static_cast<unsigned long long>(pair.dry_runs()),
              static_cast<unsigned long long>(pair.server_underruns()));

  const auto loopback = (*server)->pactl({"load-module", "module-loopback", "source=bench_mic", "sink=Quavora_UID",
                                          "latency_msec=" + std::to_string(loopback_ms), "source_dont_move=true",
                                          "sink_dont_move=true"});
  if (!loopback) return std::fprintf(stderr, "module-loopback did not load: %s\n", loopback.error().c_str()), 1;
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  const auto reference = measure(**host, "probe_rec", seconds, even_bursts(seconds));
  if (!reference) return std::fprintf(stderr, "%s\n", reference.error().c_str()), 1;
  const std::string label = "module-loopback latency_msec=" + std::to_string(loopback_ms);
  print(label.c_str(), *reference);
  std::printf("  ratio engine/loopback (medians): %.2f\n", engine->at(0.5) / reference->at(0.5));
  if (auto unloaded = (*server)->pactl({"unload-module", loopback->substr(0, loopback->find('\n'))}); !unloaded)
    return std::fprintf(stderr, "%s\n", unloaded.error().c_str()), 1;
  return voice ? run_voice(**host, seconds, settle) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10, settle = 5, loopback_ms = 20, stress = 0, presses = 0;
  bool voice = false, pauses = false;
  std::string servers = "both";
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--voice") voice = true;
    if (option == "--pauses") pauses = true;
    if (i + 1 == argc) break;
    if (option == "--seconds") seconds = std::atoi(argv[i + 1]);
    if (option == "--settle") settle = std::atoi(argv[i + 1]);
    if (option == "--loopback-ms") loopback_ms = std::atoi(argv[i + 1]);
    if (option == "--stress") stress = std::atoi(argv[i + 1]);
    if (option == "--server") servers = argv[i + 1];
    if (option == "--press") presses = std::atoi(argv[i + 1]);
    if (option != "--voice" && option != "--pauses") ++i;
  }
  std::unique_ptr<testsupport::ChildProcess> load;
  if (stress > 0) {
    const std::string program = testsupport::find_program("stress-ng");
    if (program.empty()) return std::fprintf(stderr, "stress-ng is not installed\n"), 1;
    load = std::make_unique<testsupport::ChildProcess>(
        testsupport::ProcessSpec{.executable = program, .args = {"--cpu", std::to_string(stress), "--quiet"}});
    std::printf("with stress-ng --cpu %d\n", stress);
  }
  int failed = 0;
  const auto each = [&](ServerKind kind) {
    return presses > 0 ? run_press(kind, presses, pauses) : run(kind, seconds, settle, loopback_ms, voice);
  };
  if (servers != "pipewire") failed |= each(ServerKind::pulseaudio);
  if (servers != "pulseaudio") failed |= each(ServerKind::pipewire);
  if (load) load->send_signal(SIGTERM);
  return failed;
}
