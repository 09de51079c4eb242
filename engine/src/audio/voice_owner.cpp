#include "audio/voice_owner.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <numbers>

#include "audio/adaptive_controller.hpp"
#include "audio/devices.hpp"
#include "audio/levels.hpp"
#include "audio/output_stage.hpp"
#include "audio/owner_support.hpp"
#include "audio/quality_mode.hpp"
#include "audio/sounds_output.hpp"
#include "audio/start_levels.hpp"
#include "conversion/convert_chunk.hpp"
#include "conversion/keepwarm.hpp"
#include "conversion/lavasr_stage.hpp"
#include "conversion/stream_settings.hpp"
#include "dsp/sinc_resampler.hpp"
#include "effects/effects_stage.hpp"
#include "models/graph_tails.hpp"
#include "quavora/common/log.hpp"
#include "quavora/common/time.hpp"

namespace quavora::engine {
namespace {

constexpr std::uint32_t kWorkingRate32 = 16'000;
constexpr std::uint32_t kOutputRate = 48'000;
constexpr float kSilentOutput = 0.0001f;
constexpr double kDefaultRtfForTarget = 0.6;
constexpr auto kWarmInterval = std::chrono::seconds(1);

struct OwnerArgs {
  audio::AudioHost* host;
  std::shared_ptr<ModelSet> models;
  VoiceStartRequest request;
  AdaptiveController controller;
  std::uint64_t future_ms;
  std::uint64_t smooth_ms;
  std::shared_ptr<LiveStatusCell> status;
  std::shared_ptr<OutputStats> output_stats;
  std::shared_ptr<OutputStats> monitor_stats;
  std::shared_ptr<PipelineShape> shape;
  Sender<OwnerReply> open_reply;
  Receiver<AudioCommand> commands;
};

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

float raised_cosine(std::size_t i, std::size_t n) {
  const double d = n <= 2 ? 1.0 : static_cast<double>(n - 1);
  return static_cast<float>((1.0 - std::cos(std::numbers::pi * static_cast<double>(i) / d)) / 2.0);
}

std::optional<double> finite(std::optional<double> v) { return v && std::isfinite(*v) ? v : std::nullopt; }

class VoiceOwner {
 public:
  explicit VoiceOwner(OwnerArgs args) : a_(std::move(args)) {}

  void run() {
    if (auto opened = open(); !opened) {
      fail(opened.error());
      return;
    }
    auto ended = loop();
    if (!ended) {
      fail(ended.error());
      return;
    }
    input_stream_.reset();
    blocks_.reset();
    monitor_.reset();
    output_.reset();
    if (!a_.request.latency_override) {
      save_start_level(*a_.models, stream_model_path_, a_.request.quality_mode, a_.controller, graph_levels(),
                       a_.future_ms, a_.smooth_ms);
    }
    stop_gpu_keepwarm(keepwarm_);
    end_live_activity(activity_);
  }

 private:
  std::optional<std::span<const TailShape>> graph_levels() const {
    if (levels_.empty()) return std::nullopt;
    return std::span<const TailShape>(levels_);
  }

  std::expected<void, std::string> open() {
    auto& host = *a_.host;
    const auto& request = a_.request;
    const auto input_device = find_device_by_name(host, request.input_device, audio::Direction::input);
    if (!input_device) return std::unexpected(input_device.error());
    const auto output_device = find_device_by_name(host, request.output_device, audio::Direction::output);
    if (!output_device) return std::unexpected(output_device.error());
    const auto input_config = choose_float32_config(host, *input_device, audio::Direction::input);
    if (!input_config) return std::unexpected(input_config.error());

    // The microphone first: the first step waits for a chunk and its lookahead of input, which
    // gathers while the outputs open.
    auto input = open_owner_input(host, *input_device, *input_config, request.test_input, 128, 256, counters_);
    if (!input) return std::unexpected(input.error());
    input_stream_ = std::move(input->stream);
    input_rate_ = input->sample_rate;
    blocks_ = std::move(input->blocks);
    input_errors_ = std::move(input->errors);
    drain_floor_ = std::uint64_t{input_rate_} * 60 / 1000;

    const QualityModeSettings mode = quality_mode_settings(request.quality_mode);
    const bool with_lavasr = mode.upsampler == "lavasr";
    source_rate_ = with_lavasr ? kOutputRate : kWorkingRate32;
    output_margin_ms_ = request.latency_override ? static_cast<double>(request.latency_override->margin_ms)
                                                 : kDefaultOutputMarginMs;
    effects_.emplace(new_effects_stage(source_rate_, std::move(a_.request.effect)));
    effects_->limit_without_effect = true;  // the converted voice can go past full scale

    const double threshold_ms = static_cast<double>(mode.output_buffer_ms);
    output_threshold_ms_ = threshold_ms;
    auto output = open_output_stream(host, *output_device, source_rate_, threshold_ms, a_.output_stats,
                                     OutputRole::output, kLiveBufferMs);
    if (!output) return std::unexpected(output.error());
    output_ = std::move(*output);
    if (request.monitor_device) {
      auto monitor = open_named_output(host, *request.monitor_device, source_rate_, threshold_ms, a_.monitor_stats,
                                       OutputRole::monitor, kLiveBufferMs);
      if (!monitor) return std::unexpected(monitor.error());
      monitor_ = std::move(*monitor);
    }

    {
      std::lock_guard lock(a_.models->mutex);
      levels_ = a_.models->models.available_tails;
      stream_model_path_ = a_.models->models.stream_model_path;
    }
    const std::uint64_t current = current_chunk_ms(a_.controller);
    auto converter = validate_stream_settings(ConverterSettings{.current_ms = current,
                                                                .future_ms = a_.future_ms,
                                                                .smooth_ms = a_.smooth_ms,
                                                                .context_ms = kContextMs,
                                                                .input_gain = 1.0f,
                                                                .vad_threshold_db = -50.0f,
                                                                .vad_enabled = true,
                                                                .leveler_enabled = true,
                                                                .phase_align_enabled = false});
    if (!converter) return std::unexpected(converter.error());
    converter_.emplace(std::move(*converter));
    if (with_lavasr) {
      auto stage = check_lavasr_window(current, a_.future_ms, a_.smooth_ms, false);
      if (!stage) return std::unexpected(stage.error());
      lavasr_.emplace(std::move(*stage));
      logged_lavasr_ = lavasr_on(a_.controller);
    }
    if (!request.test_input && input_rate_ != kWorkingRate32)
      input_resampler_ = std::make_unique<SincResampler>(input_rate_, kWorkingRate32);
    skipping_since_ = last_warm_ = std::chrono::steady_clock::now();
    current_ms_ = current;

    {
      std::lock_guard lock(a_.status->mutex);
      auto& s = a_.status->stats;
      s.state = "running";
      s.reference_id = request.reference_id;
      s.monitor_device = request.monitor_device;
      s.current_ms = current;
      s.lavasr_active = lavasr_ ? std::optional<bool>(lavasr_on(a_.controller)) : std::nullopt;
    }
    set_effect_status(*a_.status, *effects_);
    *a_.shape = PipelineShape{.host = a_.host,
                              .effects_rate = source_rate_,
                              .source_rate = source_rate_,
                              .start_threshold_ms = output_threshold_ms_,
                              .buffer_ms = kLiveBufferMs};
    activity_ = hold_live_activity();
    keepwarm_ = start_gpu_keepwarm();
    (void)a_.open_reply.try_send(OwnerReply{});
    return {};
  }

  // Ends without error on Stop or when every command sender is gone.
  std::expected<void, std::string> loop() {
    Select select;
    const auto input_errors = select.add(input_errors_);
    const auto output_loss = select.add(output_->device_loss);
    const auto commands = select.add(a_.commands);
    const auto blocks = select.add(blocks_);
    for (;;) {
      if (monitor_) {
        if (auto text = monitor_->device_loss.try_recv())
          return std::unexpected("Monitoring output device failed: " + *text);
      }
      const auto ready = select.ready();
      if (ready == input_errors) {
        if (auto text = device_loss_text(input_errors_, kInputDisconnectedText)) return std::unexpected(*text);
      } else if (ready == output_loss) {
        if (auto text = device_loss_text(output_->device_loss, kOutputDisconnectedText))
          return std::unexpected(*text);
      } else if (ready == commands) {
        auto command = a_.commands.try_recv();
        if (!command) {
          if (command.error() == RecvError::disconnected) return {};
          continue;
        }
        if (std::holds_alternative<StopCommand>(*command)) return {};
        handle(std::move(*command));
      } else if (ready == blocks) {
        auto block = blocks_.try_recv();
        if (block) {
          if (auto done = process(std::move(*block)); !done) return done;
        } else if (block.error() == RecvError::disconnected) {
          return std::unexpected(input_closed_text(*counters_));
        }
      }
    }
  }

  void handle(AudioCommand command) { handle_owner_command(command, *effects_, monitor_); }


  // True when the block is dropped to catch up.
  bool drop(std::uint64_t length) {
    counters_->backlog.fetch_sub(length, std::memory_order_relaxed);
    const std::uint64_t backlog = counters_->backlog.load(std::memory_order_relaxed);
    const double rtf = a_.controller.smoothed_rtf.value_or(1.0);
    const auto scaled = static_cast<std::uint64_t>(std::max(rtf * static_cast<double>(current_ms_), 0.0));
    const std::uint64_t limit = (scaled + 250) * input_rate_ / 1000;
    if (backlog > limit || (draining_ && backlog > drain_floor_)) {
      counters_->drops.fetch_add(1, std::memory_order_relaxed);
      draining_ = true;
      return true;
    }
    draining_ = false;
    return false;
  }

  std::expected<void, std::string> process(InputBlock block) {
    if (drop(block.samples.size())) return {};
    auto input = block.samples.samples();
    apply_gain_soft_clip(input, level_store().mic.load(std::memory_order_relaxed));
    work_.clear();
    if (input_resampler_) {
      input_resampler_->push_into(input, work_);
    } else {
      work_.assign(input.begin(), input.end());
    }
    if (!work_.empty()) {
      captures_.push_back({input_position_, block.capture_ns});
      input_position_ += work_.size();
    }

    const float gate = level_store().gate.load(std::memory_order_relaxed);
    converter_->vad.fixed_threshold_set = !std::isnan(gate);
    converter_->vad.fixed_threshold_db = gate;
    ChunkResult result = convert_chunk(*converter_, work_, *a_.models);
    if (result.status == ChunkStatus::failed) return std::unexpected(std::move(result.error));
    if (result.status == ChunkStatus::waiting) return {};

    const StreamStats& stats = *result.stats;
    double lavasr_ms = 0.0;
    bool lavasr_ran = false;
    chunk_.clear();
    for (ConversionStep& step : result.steps) {
      if (!lavasr_) {
        chunk_.insert(chunk_.end(), step.audio.begin(), step.audio.end());
      } else if (lavasr_on(a_.controller)) {
        auto up = run_live_lavasr(*lavasr_, step.audio, step.lookahead, step.gate_gains, *a_.models);
        if (!up) return std::unexpected(std::move(up.error()));
        if (plain_upsampler_) {
          std::vector<float> plain = plain_upsampler_->push(step.audio);
          crossfade_into(plain, up->audio, std::min<std::size_t>(a_.smooth_ms * 48, plain.size()));
          plain_upsampler_.reset();
        }
        if (up->ms > 0) update_lavasr_cost(a_.controller, up->ms);
        lavasr_ms = up->ms;
        lavasr_ran = true;
        chunk_.insert(chunk_.end(), up->audio.begin(), up->audio.end());
      } else {
        if (!plain_upsampler_) plain_upsampler_ = std::make_unique<SincResampler>(kWorkingRate32, kOutputRate);
        std::vector<float> plain = plain_upsampler_->push(step.audio);
        apply_pending_crossfade(*lavasr_, step.audio, plain);
        chunk_.insert(chunk_.end(), plain.begin(), plain.end());
      }
    }
    const double processing_ms = stats.latency_ms + (lavasr_ran ? lavasr_ms : 0.0);

    apply_effects(*effects_, chunk_);
    const bool gates_closed =
        !result.gate_gains.empty() && std::ranges::all_of(result.gate_gains, [](float g) { return g == 0.0f; });
    const bool no_effect = !effects_->current && !crossfade_pending(*effects_);
    const bool silent =
        gates_closed && (no_effect || std::ranges::all_of(chunk_, [](float y) { return std::fabs(y) < kSilentOutput; }));

    const double target_ms =
        output_margin_ms_ + a_.controller.smoothed_rtf.value_or(kDefaultRtfForTarget) * static_cast<double>(current_ms_);
    const double queue_ms = push_output_block(*output_, chunk_, silent, target_ms);
    if (monitor_) push_output_block(*monitor_, chunk_, silent, target_ms);

    measure_latency(silent, queue_ms);
    const std::uint64_t processed_ms = current_ms_;
    std::optional<LastAdjustment> adjustment;
    if (auto done = after_chunk(stats, processing_ms, adjustment); !done) return done;
    publish(stats, processing_ms, processed_ms, adjustment);
    consumed_position_ += result.audio.size();
    return {};
  }

  void measure_latency(bool silent, double queue_ms) {
    while (captures_.size() >= 2 && captures_[1].position <= consumed_position_) captures_.pop_front();
    if (silent || captures_.empty()) return;
    const Capture& front = captures_.front();
    const double since_ms = static_cast<double>(steady_ns() - front.capture_ns) / 1e6;
    const double already_ms =
        static_cast<double>(consumed_position_ > front.position ? consumed_position_ - front.position : 0) / 16.0;
    const double effect_ms = effect_latency_ms(*effects_);
    const double device_ms =
        static_cast<double>(a_.output_stats->output_latency_us.load(std::memory_order_relaxed)) / 1000.0;
    smooth(latency_ms_, since_ms - already_ms + queue_ms + effect_ms);
    smooth(device_ms_, device_ms);
    smooth(queue_ms_, std::max(queue_ms - device_ms, 0.0));
  }

  std::uint64_t underrun_total() const {
    return output_->underruns() + (monitor_ ? monitor_->underruns() : 0);
  }

  std::expected<void, std::string> after_chunk(const StreamStats& stats, double processing_ms,
                                               std::optional<LastAdjustment>& adjustment) {
    const auto now = std::chrono::steady_clock::now();
    if (stats.inference_skipped) {
      if (now - skipping_since_ > kWarmInterval && now - last_warm_ > kWarmInterval) {
        (void)warm_stream_graph(*converter_, *a_.models);
        last_warm_ = now;
      }
    } else {
      skipping_since_ = now;
      extend_keepwarm_window(keepwarm_);
      const AdaptiveContext context{
          .graph_levels = graph_levels(),
          .future_ms = a_.future_ms,
          .smooth_ms = a_.smooth_ms,
          .tail_loaded =
              [models = a_.models](const TailShape& shape) {
                std::lock_guard lock(models->mutex);
                return load_graph_tail(models->models, shape);
              },
      };
      const double backlog_ms = static_cast<double>(counters_->backlog.load(std::memory_order_relaxed)) * 1000.0 /
                                static_cast<double>(std::max<std::uint32_t>(input_rate_, 1));
      const AdaptiveDecision decision = update_adaptive_controller(a_.controller, underrun_total() > last_underruns_,
                                                                   context, processing_ms, backlog_ms);
      if (decision.changed && decision.chunk_ms != current_ms_) {
        if (auto r = set_emission_interval(*converter_, decision.chunk_ms); !r) return r;
        if (lavasr_) {
          if (auto r = check_lavasr_interval(*lavasr_, decision.chunk_ms); !r) return r;
        }
        adjustment = LastAdjustment{.from_ms = current_ms_,
                                    .to_ms = decision.chunk_ms,
                                    .rtf = a_.controller.smoothed_rtf.value_or(0.0),
                                    .at = now_unix_seconds()};
        current_ms_ = decision.chunk_ms;
      }
    }
    if (lavasr_ && lavasr_on(a_.controller) != logged_lavasr_) {
      logged_lavasr_ = lavasr_on(a_.controller);
      char rtf[32];
      std::snprintf(rtf, sizeof rtf, "%.2f", a_.controller.smoothed_rtf.value_or(0.0));
      log::line(std::string("LavaSR ") +
                (logged_lavasr_ ? "back on" : "off: still over the RTF target on the largest chunk") + " at " +
                std::to_string(current_ms_) + " ms (RTF " + rtf + ")");
    }
    return {};
  }

  void publish(const StreamStats& stats, double processing_ms, std::uint64_t processed_ms,
               const std::optional<LastAdjustment>& adjustment) {
    const std::uint64_t underruns = underrun_total();
    std::lock_guard lock(a_.status->mutex);
    auto& s = a_.status->stats;
    s.lavasr_active = lavasr_ ? std::optional<bool>(lavasr_on(a_.controller)) : std::nullopt;
    if (stats.inference_skipped) ++s.inference_skips;
    s.instant_rtf = finite(processing_ms / static_cast<double>(std::max<std::uint64_t>(processed_ms, 1)));
    s.rtf = finite(a_.controller.smoothed_rtf);
    s.current_ms = current_ms_;
    s.adjustments = a_.controller.adjustments;
    s.chunks = converter_->chunk_count;
    if (adjustment) s.last_adjustment = adjustment;
    s.input_drops = counters_->drops.load(std::memory_order_relaxed);
    s.input_backlog_ms = static_cast<double>(counters_->backlog.load(std::memory_order_relaxed)) * 1000.0 /
                         static_cast<double>(std::max<std::uint32_t>(input_rate_, 1));
    s.measured_latency_ms = latency_ms_;
    s.measured_queue_ms = queue_ms_;
    s.measured_device_ms = device_ms_;
    s.output_underruns = output_->underruns();
    s.monitor_underruns = monitor_ ? monitor_->underruns() : 0;
    last_underruns_ = underruns;
  }

  void fail(const std::string& text) {
    stop_gpu_keepwarm(keepwarm_);
    end_live_activity(activity_);
    input_stream_.reset();
    blocks_.reset();
    monitor_.reset();
    output_.reset();
    (void)a_.open_reply.try_send(std::unexpected(text));
    // The error and the closed command channel appear together: a route whose command can no
    // longer be delivered reads the error when it takes the status lock.
    std::lock_guard lock(a_.status->mutex);
    a_.status->stats.state = "error";
    a_.status->stats.error = text;
    a_.commands = Receiver<AudioCommand>();
  }

  struct Capture {
    std::uint64_t position;
    std::int64_t capture_ns;
  };

  OwnerArgs a_;
  std::unique_ptr<audio::Stream> input_stream_;
  std::uint32_t input_rate_ = kWorkingRate32;
  std::uint64_t drain_floor_ = 0;
  std::unique_ptr<SincResampler> input_resampler_;
  std::optional<StreamConverter> converter_;
  std::optional<LavaSrStage> lavasr_;
  std::unique_ptr<SincResampler> plain_upsampler_;
  std::optional<EffectsStage> effects_;
  std::optional<OutputStage> output_;
  std::optional<OutputStage> monitor_;
  RingReceiver<InputBlock> blocks_;
  Receiver<std::string> input_errors_;
  std::shared_ptr<InputCounters> counters_ = std::make_shared<InputCounters>();
  std::deque<Capture> captures_;
  std::uint64_t input_position_ = 0;
  std::uint64_t consumed_position_ = 0;
  std::optional<double> latency_ms_, queue_ms_, device_ms_;
  std::uint64_t last_underruns_ = 0;
  bool logged_lavasr_ = false;
  bool draining_ = false;
  std::chrono::steady_clock::time_point skipping_since_, last_warm_;

  std::vector<TailShape> levels_;
  std::filesystem::path stream_model_path_;
  std::uint32_t source_rate_ = kOutputRate;
  double output_threshold_ms_ = 0;
  double output_margin_ms_ = kDefaultOutputMarginMs;
  std::uint64_t current_ms_ = 0;
  GpuKeepWarm keepwarm_;
  LiveActivity activity_;
  std::vector<float> work_, chunk_;
};

bool same_levels(const std::expected<std::vector<TailShape>, std::string>& a,
                 const std::expected<std::vector<TailShape>, std::string>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

std::expected<std::vector<TailShape>, std::string> levels_for(std::span<const TailShape> levels, std::uint64_t chunk,
                                                             std::uint64_t future_ms, std::uint64_t smooth_ms) {
  const std::uint64_t entry[] = {chunk};
  return select_graph_levels(levels, entry, future_ms, smooth_ms);
}

}  // namespace

std::vector<std::uint64_t> filter_ladder(std::span<const std::uint64_t> ladder, std::span<const TailShape> levels,
                                         std::uint64_t future_ms, std::uint64_t smooth_ms) {
  std::vector<std::uint64_t> kept;
  for (std::size_t i = 0; i < ladder.size(); ++i)
    if (i == 0 || levels_for(levels, ladder[i], future_ms, smooth_ms)) kept.push_back(ladder[i]);
  return kept;
}

std::optional<std::uint64_t> guarded_ladder_index(std::span<const std::uint64_t> ladder,
                                                  std::span<const TailShape> levels, std::uint64_t future_ms,
                                                  std::uint64_t smooth_ms) {
  if (ladder.empty()) return std::nullopt;
  const auto first = levels_for(levels, ladder[0], future_ms, smooth_ms);
  for (std::size_t i = 1; i < ladder.size(); ++i) {
    const auto these = levels_for(levels, ladder[i], future_ms, smooth_ms);
    if (first ? !same_levels(first, these) : these.has_value()) return i;
  }
  return std::nullopt;
}

void crossfade_into(std::span<const float> old, std::span<float> fresh, std::size_t length) {
  const std::size_t n = std::min({length, fresh.size(), old.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const float w = raised_cosine(i, n);
    fresh[i] = (1.0f - w) * old[i] + w * fresh[i];
  }
}

void apply_pending_crossfade(LavaSrStage& stage, std::span<const float> step_audio, std::span<float> upsampled) {
  if (auto tail = std::exchange(stage.previous_tail, std::nullopt)) {
    const std::size_t n = std::min(upsampled.size(), tail->size());
    for (std::size_t i = 0; i < n; ++i) {
      const float w = raised_cosine(i, n);
      upsampled[i] = w * upsampled[i] + (1.0f - w) * (*tail)[i];
    }
  }
  auto& past = stage.past_input;
  past.insert(past.end(), step_audio.begin(), step_audio.end());
  if (past.size() > stage.history_samples)
    past.erase(past.begin(), past.end() - static_cast<std::ptrdiff_t>(stage.history_samples));
}

std::expected<LiveAudio, std::string> start_audio_owner(audio::AudioHost& host, std::shared_ptr<ModelSet> models,
                                                        VoiceStartRequest request) {
  take_live_audio_slot();
  const QualityModeSettings mode = quality_mode_settings(request.quality_mode);
  const auto& override_ = request.latency_override;
  const std::uint64_t future_ms = override_ ? override_->future_ms : mode.future_ms;
  const std::uint64_t smooth_ms = override_ ? override_->smooth_ms : mode.smooth_ms;

  AdaptiveController controller = new_adaptive_controller(request.quality_mode);
  controller.ladder = chunk_ladder(request.quality_mode, override_);
  std::optional<std::uint64_t> remembered;
  {
    std::lock_guard lock(models->mutex);
    const auto& levels = models->models.available_tails;
    controller.ladder = filter_ladder(controller.ladder, levels, future_ms, smooth_ms);
    controller.guarded_index = guarded_ladder_index(controller.ladder, levels, future_ms, smooth_ms);
    if (!override_) {
      const StartLevels stored = load_start_levels(models->models.stream_model_path);
      if (auto it = stored.modes.find(request.quality_mode); it != stored.modes.end())
        remembered = it->second.current_ms;
    }
  }
  if (controller.ladder.empty()) return std::unexpected(std::string("The quality mode offers no chunk length."));
  controller.index = override_ ? 0 : start_index(controller.ladder, remembered);
  {
    std::vector<std::uint64_t> start{controller.ladder[controller.index]};
    if (controller.index + 1 < controller.ladder.size()) start.push_back(controller.ladder[controller.index + 1]);
    std::lock_guard lock(models->mutex);
    auto levels = select_graph_levels(models->models.available_tails, start, future_ms, smooth_ms);
    if (!levels) return std::unexpected(std::move(levels.error()));
    if (auto waited = wait_for_tail(models->models, levels->front()); !waited)
      return std::unexpected(std::move(waited.error()));
  }

  auto [command_sender, command_receiver] = make_channel<AudioCommand>(kCommandSlots);
  auto [reply_sender, reply_receiver] = make_channel<OwnerReply>(1);
  LiveAudio live;
  live.status = std::make_shared<LiveStatusCell>();
  live.output_stats = std::make_shared<OutputStats>();
  live.monitor_stats = std::make_shared<OutputStats>();
  live.output_stats->wait_to_sound = request.takes_over;
  live.monitor_stats->wait_to_sound = request.takes_over;
  {
    auto& s = live.status->stats;
    s = new_live_status(request.quality_mode, override_);
    s.state = "starting";
    s.started_at = now_unix_seconds();
  }
  OwnerArgs args{.host = &host,
                 .models = std::move(models),
                 .request = std::move(request),
                 .controller = std::move(controller),
                 .future_ms = future_ms,
                 .smooth_ms = smooth_ms,
                 .status = live.status,
                 .output_stats = live.output_stats,
                 .monitor_stats = live.monitor_stats,
                 .shape = live.shape,
                 .open_reply = std::move(reply_sender),
                 .commands = std::move(command_receiver)};
  live.finished = std::make_shared<std::atomic<bool>>(false);
  auto owner = NamedThread::spawn(kAudioOwnerThreadName, [args = std::move(args), finished = live.finished]() mutable {
    VoiceOwner(std::move(args)).run();
    finished->store(true);
  });
  if (!owner) return std::unexpected(owner.error());
  auto opened = reply_receiver.recv_for(kOpenTimeout);
  if (!opened || !*opened) {
    owner->detach();
    live.status.reset();
    if (!opened) return std::unexpected(std::string("Timed out while opening Ostrel audio devices."));
    return std::unexpected(opened->error());
  }
  live.commands = std::move(command_sender);
  live.owner = std::move(*owner);
  return live;
}

}  // namespace quavora::engine
