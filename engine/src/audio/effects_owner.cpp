#include "audio/effects_owner.hpp"

#include <array>
#include <cmath>

#include "audio/levels.hpp"
#include "audio/output_stage.hpp"
#include "audio/owner_support.hpp"
#include "audio/quality_mode.hpp"
#include "dsp/sinc_resampler.hpp"
#include "effects/effects_stage.hpp"
#include "effects/level_analyzer.hpp"
#include "effects/voice_gate.hpp"
#include "quavora/common/time.hpp"

namespace quavora::engine {
namespace {

constexpr double kEffectsThresholdMs = 6.0;
constexpr float kSilence = 0.003f;

struct OwnerArgs {
  audio::AudioHost* host;
  Sender<OwnerReply> open_reply;
  Receiver<AudioCommand> commands;
  EffectsStartRequest request;
  std::shared_ptr<LiveStatusCell> status;
  std::shared_ptr<OutputStats> output_stats;
  std::shared_ptr<OutputStats> monitor_stats;
  std::shared_ptr<PipelineShape> shape;
};

class EffectsOwner {
 public:
  explicit EffectsOwner(OwnerArgs args) : args_(std::move(args)) {}

  void run() {
    ask_realtime_scheduling();
    if (auto opened = open(); !opened) {
      fail(opened.error());
      return;
    }
    if (auto ended = loop(); !ended) fail(ended.error());
  }

 private:
  std::expected<void, std::string> open() {
    auto& host = *args_.host;
    const auto& request = args_.request;
    auto output = open_named_output(host, request.output_device, kEffectsRate, kEffectsThresholdMs,
                                    args_.output_stats, OutputRole::output, kEffectsBufferMs);
    if (!output) return std::unexpected(output.error());
    output_ = std::move(*output);
    // A steady voice is never silent long enough to trim the queue: the corrector holds it.
    output_->drift.emplace(output_->device_rate,
                           static_cast<std::uint64_t>(kEffectsThresholdMs * output_->device_rate / 1000.0));
    if (request.monitor_device) {
      auto monitor = open_named_output(host, *request.monitor_device, kEffectsRate, kEffectsThresholdMs,
                                       args_.monitor_stats, OutputRole::monitor, kEffectsBufferMs);
      if (!monitor) return std::unexpected(monitor.error());
      monitor_ = std::move(*monitor);
    }

    auto input = open_owner_input(host, request.input_device, request.test_input, 32, 64, counters_);
    if (!input) return std::unexpected(input.error());
    input_stream_ = std::move(input->stream);
    input_rate_ = input->sample_rate;
    blocks_ = std::move(input->blocks);
    input_errors_ = std::move(input->errors);

    dropper_.emplace(input_rate_);
    if (input_rate_ != kEffectsRate) resampler_ = std::make_unique<SincResampler>(input_rate_, kEffectsRate);
    stage_.emplace(new_effects_stage(kEffectsRate, std::move(args_.request.effect)));
    {
      std::lock_guard lock(args_.status->mutex);
      args_.status->stats.state = "running";
      args_.status->stats.monitor_device = request.monitor_device;
    }
    set_effect_status(*args_.status, *stage_);
    *args_.shape = PipelineShape{.host = args_.host,
                                 .effects_rate = kEffectsRate,
                                 .source_rate = kEffectsRate,
                                 .start_threshold_ms = kEffectsThresholdMs,
                                 .buffer_ms = kEffectsBufferMs};
    (void)args_.open_reply.try_send(OwnerReply{});
    return {};
  }

  // Ends without error on Stop or when every command sender is gone.
  std::expected<void, std::string> loop() {
    Select select;
    const auto input_errors = select.add(input_errors_);
    const auto output_loss = select.add(output_->device_loss);
    const auto commands = select.add(args_.commands);
    const auto blocks = select.add(blocks_);
    for (;;) {
      const auto ready = select.ready();
      if (ready == input_errors) {
        if (auto text = device_loss_text(input_errors_, kInputDisconnectedText)) return std::unexpected(*text);
      } else if (ready == output_loss) {
        if (auto text = device_loss_text(output_->device_loss, kOutputDisconnectedText))
          return std::unexpected(*text);
      } else if (ready == commands) {
        auto command = args_.commands.try_recv();
        if (!command) {
          if (command.error() == RecvError::disconnected) return {};
          continue;
        }
        if (std::holds_alternative<StopCommand>(*command)) return {};
        handle(std::move(*command));
      } else if (ready == blocks) {
        auto block = blocks_.try_recv();
        if (block) {
          process(std::move(*block));
        } else if (block.error() == RecvError::disconnected) {
          return std::unexpected(input_closed_text(*counters_));
        }
      }
    }
  }

  void handle(AudioCommand command) { handle_owner_command(command, *stage_, monitor_); }


  void process(InputBlock block) {
    const std::uint64_t length = block.samples.size();
    counters_->backlog.fetch_sub(length, std::memory_order_relaxed);
    const std::uint64_t backlog = counters_->backlog.load(std::memory_order_relaxed);
    if (dropper_->drop(backlog)) {
      counters_->drops.fetch_add(1, std::memory_order_relaxed);
      publish();
      return;
    }
    auto input = block.samples.samples();
    apply_gain_soft_clip(input, level_store().mic.load(std::memory_order_relaxed));
    work_.clear();
    if (resampler_) {
      resampler_->push_into(input, work_);
    } else {
      work_.assign(input.begin(), input.end());
    }
    if (work_.empty()) return;

    const std::uint64_t handed_before = handed_on_;
    captures_.push({handed_before, block.capture_ns});
    dry_.assign(work_.begin(), work_.end());
    level_analyzer(leveller_, work_);
    const float gate = level_store().gate.load(std::memory_order_relaxed);
    if (!gate_configured_ || gate_setting_changed(gate_setting_, gate)) {
      configure_voice_gate(gate_, gate);
      gate_setting_ = gate;
      gate_configured_ = true;
    }
    handed_on_ += work_.size();
    apply_voice_gate(gate_, dry_, work_);
    apply_effects(*stage_, work_);
    const bool silent = std::ranges::all_of(work_, [](float y) { return std::fabs(y) < kSilence; });
    const double queue_ms = push_output_block(*output_, work_, silent, kEffectsThresholdMs);
    if (monitor_) push_output_block(*monitor_, work_, silent, kEffectsThresholdMs);

    while (captures_.size() >= 2 && captures_.at(1).position <= handed_before) captures_.pop();
    if (!silent && !captures_.empty()) {
      const auto& front = captures_.front();
      const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
      const double since_capture_ms = static_cast<double>(now - front.capture_ns) / 1e6;
      const double already_ms = static_cast<double>(handed_before > front.position ? handed_before - front.position : 0) *
                                1000.0 / static_cast<double>(kEffectsRate);
      const double effect_ms = effect_latency_ms(*stage_);
      const double device_ms =
          static_cast<double>(args_.output_stats->output_latency_us.load(std::memory_order_relaxed)) / 1000.0;
      smooth(latency_ms_, since_capture_ms - already_ms + queue_ms + effect_ms);
      smooth(device_ms_, device_ms);
      smooth(queue_ms_, std::max(queue_ms - device_ms, 0.0));
    }
    publish(true);
  }

  // Never waits: a reader of the status may hold its lock and be descheduled, and this thread
  // runs at real-time priority. Every figure is a running total or the latest value, so a skipped
  // publication is made good by the next block's.
  void publish(bool chunk = false) {
    if (chunk) ++chunks_;
    std::unique_lock lock(args_.status->mutex, std::try_to_lock);
    if (!lock) return;
    auto& s = args_.status->stats;
    s.chunks = chunks_;
    s.input_drops = counters_->drops.load(std::memory_order_relaxed);
    s.input_backlog_ms = static_cast<double>(counters_->backlog.load(std::memory_order_relaxed)) * 1000.0 /
                         static_cast<double>(std::max<std::uint32_t>(input_rate_, 1));
    s.measured_latency_ms = latency_ms_;
    s.measured_queue_ms = queue_ms_;
    s.measured_device_ms = device_ms_;
    s.output_underruns = output_->underruns();
    s.monitor_underruns = monitor_ ? monitor_->underruns() : 0;
  }

  void fail(const std::string& text) {
    (void)args_.open_reply.try_send(std::unexpected(text));
    // The error and the closed command channel appear together (see the voice owner).
    std::lock_guard lock(args_.status->mutex);
    args_.status->stats.state = "error";
    args_.status->stats.error = text;
    args_.commands = Receiver<AudioCommand>();
  }

  struct Capture {
    std::uint64_t position;
    std::int64_t capture_ns;
  };

  // The latest blocks' capture times, oldest first, in a fixed ring: a full ring lets its oldest
  // go (the front is dropped as soon as the next entry is handed on, so two or three are held).
  class Captures {
   public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const Capture& front() const { return entries_[first_]; }
    const Capture& at(std::size_t index) const { return entries_[(first_ + index) % entries_.size()]; }
    void pop() {
      first_ = (first_ + 1) % entries_.size();
      --count_;
    }
    void push(Capture capture) {
      if (count_ == entries_.size()) pop();
      entries_[(first_ + count_) % entries_.size()] = capture;
      ++count_;
    }

   private:
    std::array<Capture, 32> entries_{};
    std::size_t first_ = 0, count_ = 0;
  };

  OwnerArgs args_;
  std::optional<OutputStage> output_;
  std::optional<OutputStage> monitor_;
  std::unique_ptr<audio::Stream> input_stream_;
  std::uint32_t input_rate_ = kEffectsRate;
  std::unique_ptr<SincResampler> resampler_;
  RingReceiver<InputBlock> blocks_;
  Receiver<std::string> input_errors_;
  std::shared_ptr<InputCounters> counters_ = std::make_shared<InputCounters>();
  std::optional<BacklogDropper> dropper_;
  LevellerState leveller_;
  EffectsVoiceGate gate_;
  float gate_setting_ = 0.0f;
  bool gate_configured_ = false;
  std::optional<EffectsStage> stage_;
  Captures captures_;
  std::uint64_t handed_on_ = 0;
  std::uint64_t chunks_ = 0;
  std::optional<double> latency_ms_, queue_ms_, device_ms_;
  std::vector<float> work_, dry_;
};

}  // namespace

std::expected<LiveAudio, std::string> start_effects_owner(audio::AudioHost& host, EffectsStartRequest request) {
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
    s = new_live_status("adaptive", std::nullopt);
    s.state = "starting";
    s.quality_mode = std::string(kEffectsQualityMode);
    s.quality_label = std::string(kEffectsQualityLabel);
    s.started_at = now_unix_seconds();
  }
  OwnerArgs args{&host,       std::move(reply_sender), std::move(command_receiver), std::move(request),
                 live.status, live.output_stats,       live.monitor_stats,         live.shape};
  live.finished = std::make_shared<std::atomic<bool>>(false);
  auto owner = NamedThread::spawn("quavora-ostrel-effects-owner",
                                  [args = std::move(args), finished = live.finished]() mutable {
                                    EffectsOwner(std::move(args)).run();
                                    finished->store(true);
                                  });
  if (!owner) return std::unexpected(owner.error());
  auto opened = reply_receiver.recv_for(kOpenTimeout);
  if (!opened || !*opened) {
    owner->detach();
    live.status.reset();  // nothing to stop: the owner ended or is left to end by itself
    if (!opened) return std::unexpected(std::string("Timed out while opening Ostrel audio devices."));
    return std::unexpected(opened->error());
  }
  live.commands = std::move(command_sender);
  live.owner = std::move(*owner);
  return live;
}

}  // namespace quavora::engine
