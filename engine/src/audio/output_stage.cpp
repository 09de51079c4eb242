#include "audio/output_stage.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "audio/devices.hpp"
#include "audio/levels.hpp"
#include "audio/sound_mixer.hpp"
#include "dsp/sinc_resampler.hpp"

namespace quavora::engine {
namespace {

void report_loss(DeviceLossCell& cell, std::string message) {
  std::unique_lock lock(cell.mutex, std::try_to_lock);
  if (!lock) return;
  (void)cell.sender.try_send(std::move(message));
}

}  // namespace

std::string input_stream_error_text(std::string_view error) {
  return "The input device stopped working: " + std::string(error) + ". Reconnect your microphone and start again.";
}

void on_input_stream_error(DeviceLossCell& cell, std::string_view error) {
  report_loss(cell, input_stream_error_text(error));
}

void on_output_stream_error(DeviceLossCell& cell, std::string_view error) {
  report_loss(cell, "The output device stopped working: " + std::string(error) +
                        ". Check your output in Settings and start again.");
}

OutputCallback::OutputCallback(std::shared_ptr<OutputShared> shared, std::shared_ptr<OutputStats> stats,
                               std::uint64_t start_threshold_frames, std::uint16_t channels,
                               std::uint32_t fade_frames, OutputRole role, std::uint32_t hand_over_frames)
    : shared_(std::move(shared)),
      stats_(std::move(stats)),
      channels_(std::max<std::uint16_t>(channels, 1)),
      fade_(fade_frames),
      role_(role),
      fade_in_(fade_frames),
      air_(stats_->wait_to_sound.load(std::memory_order_relaxed) ? Air::waiting : Air::on),
      hand_over_(hand_over_frames) {
  shared_->start_threshold.store(start_threshold_frames, std::memory_order_relaxed);
}

void OutputCallback::apply_air(std::span<float> buffer) {
  if (air_ == Air::on && !stats_->fade_out.load(std::memory_order_relaxed)) return;
  if (air_ == Air::waiting) {
    if (!primed_) {
      std::ranges::fill(buffer, 0.0f);
      return;
    }
    air_ = Air::rising;
    air_position_ = 0;
    stats_->sounded.store(true, std::memory_order_relaxed);
  }
  if ((air_ == Air::rising || air_ == Air::on) && stats_->fade_out.load(std::memory_order_relaxed)) {
    // Down from where the rise got to.
    air_position_ = air_ == Air::rising ? hand_over_ - std::min(air_position_, hand_over_) : 0;
    air_ = Air::falling;
  }
  const std::size_t frames = buffer.size() / channels_;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float gain = 1.0f;
    if (air_ == Air::rising || air_ == Air::falling) {
      if (air_position_ >= hand_over_) {
        air_ = air_ == Air::rising ? Air::on : Air::off;
        if (air_ == Air::off) stats_->faded.store(true, std::memory_order_relaxed);
      } else {
        // A raised cosine: a rise and a fall at the same time sum to one.
        const float up = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(air_position_) /
                                                static_cast<float>(hand_over_));
        gain = air_ == Air::rising ? up : 1.0f - up;
        ++air_position_;
      }
    }
    if (air_ == Air::off) gain = 0.0f;
    if (gain != 1.0f) {
      for (std::size_t c = 0; c < channels_; ++c) buffer[frame * channels_ + c] *= gain;
    }
  }
  if (air_ == Air::off) std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(frames * channels_), buffer.end(), 0.0f);
}

void OutputCallback::operator()(std::span<float> buffer, const audio::OutputTimestamps& stamps) {
  if (stamps.callback && stamps.playback && *stamps.playback >= *stamps.callback) {
    const auto us = (*stamps.playback - *stamps.callback).count() / 1000;
    stats_->output_latency_us.store(static_cast<std::uint64_t>(us), std::memory_order_relaxed);
  }
  // Everything not written below, a trailing partial frame included, plays as silence.
  std::fill(buffer.begin(), buffer.end(), 0.0f);

  auto& queue = shared_->queue;
  std::uint64_t queued = queue.size();
  const std::size_t frames = buffer.size() / channels_;
  if (stamps.callback) {
    stats_->last_callback_ns.store(stamps.callback->ns, std::memory_order_relaxed);
    stats_->last_callback_frames.store(frames, std::memory_order_relaxed);
  }
  // Playing starts with the threshold left over once this buffer is taken: the server's next
  // request is likely as large, and a queue primed with less would run dry at once.
  if (!primed_ && queued >= shared_->start_threshold.load(std::memory_order_relaxed) + frames) primed_ = true;
  if (primed_) {
    // The samples go to the front of the buffer first, then out to their frames from the last
    // frame down, so none is overwritten before it is read.
    const std::size_t m = queue.pop_into(buffer.first(frames));
    // Where the server buffers, a short queue is sent as it is: the server plays on from its
    // buffer and asks again, so nothing is cut and no silence goes in.
    const bool short_write = m < frames && stamps.frames_written != nullptr;
    const bool runs_dry = m < frames && !short_write;
    const std::size_t fade_start = runs_dry && m >= fade_ ? m - fade_ : 0;
    std::size_t divisor = runs_dry ? m - fade_start : 1;
    if (divisor <= 1) divisor = 1;
    const std::size_t fade_in = fade_in_;
    const float fade_length = static_cast<float>(std::max<std::uint32_t>(fade_, 1));
    for (std::size_t i = frames; i-- > 0;) {
      float v = i < m ? buffer[i] : 0.0f;
      if (i < fade_in) v *= 1.0f - static_cast<float>(fade_in - i) / fade_length;
      if (runs_dry && i >= fade_start && i < m) v = v * static_cast<float>(m - i) / static_cast<float>(divisor);
      std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(i * channels_), channels_, v);
    }
    fade_in_ = static_cast<std::uint32_t>(fade_in > frames ? fade_in - frames : 0);
    if (runs_dry) {
      shared_->underruns.fetch_add(1, std::memory_order_relaxed);
      primed_ = false;
      fade_in_ = fade_;
    }
    queued = queue.size();
    if (!runs_dry && queued < shared_->low_water.load(std::memory_order_relaxed)) {
      shared_->low_water.store(queued, std::memory_order_relaxed);
    }
    if (short_write) {
      *stamps.frames_written = m;
      buffer = buffer.first(m * channels_);
    }
  }
  stats_->queued_samples.store(queued, std::memory_order_relaxed);

  if (mixer_) soundboard::render_mix(*mixer_, buffer, channels_);
  const auto& levels = level_store();
  const float level = (role_ == OutputRole::output ? levels.output : levels.monitor).load(std::memory_order_relaxed);
  apply_gain_soft_clip(buffer, level);
  apply_air(buffer);
}

OutputStage::OutputStage() = default;
OutputStage::OutputStage(OutputStage&&) noexcept = default;
OutputStage& OutputStage::operator=(OutputStage&&) noexcept = default;
OutputStage::~OutputStage() { stream.reset(); }

std::expected<OutputStage, std::string> open_output_stream(audio::AudioHost& host, audio::DeviceId device,
                                                           std::uint32_t source_rate, double start_threshold_ms,
                                                           std::shared_ptr<OutputStats> stats, OutputRole role,
                                                           double buffer_ms) {
  auto config = choose_float32_config(host, device, audio::Direction::output);
  if (!config) return std::unexpected(config.error());
  const std::uint32_t rate = config->sample_rate;

  auto [loss_sender, loss_receiver] = make_channel<std::string>(1);
  auto loss = std::make_shared<DeviceLossCell>();
  loss->sender = std::move(loss_sender);
  const std::uint64_t cap = 3ull * rate;
  auto shared = std::make_shared<OutputShared>(cap, std::max<std::size_t>(rate, 65536));
  stats->sample_rate.store(rate, std::memory_order_relaxed);
  stats->queued_samples.store(0, std::memory_order_relaxed);

  const auto buffer_frames =
      std::max<std::uint32_t>(64, static_cast<std::uint32_t>(std::trunc(buffer_ms * rate / 1000.0)));
  const auto threshold_frames = static_cast<std::uint64_t>(start_threshold_ms * rate / 1000.0);
  const auto make_callback = [&] {
    return OutputCallback(shared, stats, threshold_frames, config->channels, rate / 500, role, rate / 50);
  };

  config->buffer_size = audio::BufferSize::fixed(buffer_frames);
  auto stream = register_output_with_mixer(host, device, *config, make_callback(), loss);
  if (!stream) {
    config->buffer_size = audio::BufferSize::device_default();
    stream = register_output_with_mixer(host, device, *config, make_callback(), loss);
  }
  const auto name = [&] { return host.device_name(device).value_or(""); };
  if (!stream) return std::unexpected(stream_open_error(audio::Direction::output, name(), *config, stream.error()));
  if (auto played = (*stream)->play(); !played)
    return std::unexpected(stream_start_error(audio::Direction::output, name(), *config, played.error()));

  OutputStage stage;
  stage.stream = std::move(*stream);
  stage.device_loss = std::move(loss_receiver);
  stage.shared = std::move(shared);
  stage.stats = std::move(stats);
  if (source_rate != rate) stage.resampler = std::make_unique<SincResampler>(source_rate, rate);
  stage.device_rate = rate;
  stage.queue_cap = cap;
  return stage;
}

std::expected<OutputStage, std::string> open_named_output(audio::AudioHost& host, std::string_view name,
                                                          std::uint32_t source_rate, double start_threshold_ms,
                                                          std::shared_ptr<OutputStats> stats, OutputRole role,
                                                          double buffer_ms) {
  auto device = find_device_by_name(host, name, audio::Direction::output);
  if (!device) return std::unexpected(device.error());
  return open_output_stream(host, *device, source_rate, start_threshold_ms, std::move(stats), role, buffer_ms);
}

double push_output_block(OutputStage& stage, std::span<const float> samples, bool silent, double target_ms) {
  std::span<const float> block = samples;
  if (stage.resampler) {
    stage.scratch.clear();
    stage.resampler->push_into(samples, stage.scratch);
    block = stage.scratch;
  }
  auto& queue = stage.shared->queue;
  const std::uint64_t period = stage.stats->last_callback_frames.load(std::memory_order_relaxed);
  std::uint64_t margin = 0;  // the drift corrector's target, which silence keeps too
  if (stage.drift) {
    const auto low_water = stage.shared->low_water.exchange(OutputShared::kNoLowWater, std::memory_order_relaxed);
    const auto dry_runs = stage.shared->underruns.load(std::memory_order_relaxed);
    margin = stage.drift->observe(low_water, block.size(), dry_runs, period);
    stage.shared->start_threshold.store(margin, std::memory_order_relaxed);
    stage.drift->process(block, stage.corrected);
    block = stage.corrected;
  }
  const std::uint64_t rate = std::max<std::uint64_t>(stage.device_rate, 1);
  const std::uint64_t before = queue.size();
  static constexpr float kZeros[1024] = {};
  if (silent) {
    const auto target = std::max(
        margin, static_cast<std::uint64_t>(std::trunc(target_ms * static_cast<double>(rate) / 1000.0)));
    if (before <= target) {
      queue.push(block);
      for (auto pad = std::min<std::uint64_t>(block.size(), target - before); pad > 0;) {
        const auto n = std::min<std::uint64_t>(pad, std::size(kZeros));
        queue.push(std::span<const float>(kZeros, n));
        pad -= n;
      }
    } else {
      queue.push(block.first(block.size() - std::min<std::uint64_t>(block.size(), before - target)));
    }
  } else {
    queue.push(block);
  }
  queue.keep_newest(stage.queue_cap);
  stage.stats->queued_samples.store(queue.size(), std::memory_order_relaxed);
  const auto latency_us = stage.stats->output_latency_us.load(std::memory_order_relaxed);
  // The queue moves only when the device asks again, about one callback's frames after the last.
  const auto period_ns = static_cast<std::int64_t>(period * 1'000'000'000ull / rate);
  const auto since_ns =
      audio::StreamInstant::now().ns - stage.stats->last_callback_ns.load(std::memory_order_relaxed);
  const double wait_ms = static_cast<double>(std::clamp<std::int64_t>(period_ns - since_ns, 0, period_ns)) / 1e6;
  return static_cast<double>(latency_us) / 1000.0 + wait_ms +
         static_cast<double>(before) * 1000.0 / static_cast<double>(rate);
}

std::uint64_t DriftCorrector::observe(std::uint64_t low_water, std::size_t pushed, std::uint64_t dry_runs,
                                      std::uint64_t period) {
  const std::uint64_t step = rate_ / 500;  // 2 ms
  calm_ += pushed;
  if (dry_runs != dry_runs_) {
    // The input came at least a device period late: that much more margin, up to 10 ms more.
    // Longer stalls hold up the server's other streams as well.
    target_ = std::min(target_ + std::max(step, period), base_ + 5 * step);
    dry_runs_ = dry_runs;
    calm_ = 0;
  } else if (calm_ >= 30ull * rate_ && target_ > base_) {
    target_ -= std::min(step, target_ - base_);
    calm_ = 0;
  }
  lowest_ = std::min(lowest_, low_water);
  since_ += pushed;
  if (since_ < window_) return target_;
  since_ = 0;
  const std::uint64_t lowest = std::exchange(lowest_, OutputShared::kNoLowWater);
  if (lowest == OutputShared::kNoLowWater) return target_;  // nothing played: nothing to correct
  // Within 2 ms of the target the speed returns to normal; beyond, the excess or shortfall is made
  // up over about four seconds, at 0.5 % at most.
  const double excess = static_cast<double>(lowest) - static_cast<double>(target_);
  const double tolerance = rate_ / 500.0;
  double correction = 0.0;
  if (std::fabs(excess) > tolerance) correction = std::clamp(excess / (4.0 * rate_), -0.005, 0.005);
  step_ = 1.0 + correction;
  return target_;
}

void DriftCorrector::shift(float next) {
  history_[0] = history_[1];
  history_[1] = history_[2];
  history_[2] = next;
}

void DriftCorrector::process(std::span<const float> in, std::vector<float>& out) {
  out.clear();
  std::size_t i = 0;
  if (!interpolating_) {
    if (step_ == 1.0) {
      out.assign(in.begin(), in.end());
      for (const float v : in.last(std::min<std::size_t>(in.size(), 3))) shift(v);
      return;
    }
    if (in.empty()) return;
    // Everything up to history_[2] has been played; the next sample lies `step_` after it, in
    // the segment up to in[0], which needs in[1] to be interpolated.
    shift(in[i++]);
    phase_ = step_;
    interpolating_ = true;
  }
  // Catmull-Rom over the segment history_[1] .. history_[2], with history_[0] and `next` around it.
  for (; i < in.size(); ++i) {
    const float next = in[i];
    const float p0 = history_[0], p1 = history_[1], p2 = history_[2], p3 = next;
    for (; phase_ < 1.0; phase_ += step_) {
      const auto t = static_cast<float>(phase_);
      out.push_back(p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 +
                                                     t * (3.0f * (p1 - p2) + p3 - p0))));
    }
    phase_ -= 1.0;
    shift(next);
  }
  // Back at normal speed on a whole sample: history_[1] and history_[2] are still to be played.
  if (step_ == 1.0 && phase_ < 1e-3) {
    out.push_back(history_[1]);
    out.push_back(history_[2]);
    interpolating_ = false;
  }
}

}  // namespace quavora::engine
