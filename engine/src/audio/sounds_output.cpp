#include "audio/sounds_output.hpp"

namespace quavora::engine {
namespace {

constexpr std::uint32_t kSoundsRate = 48'000;
constexpr double kNeverPlayQueueMs = 3'600'000.0;  // the queue is never filled

using OpenReply = std::expected<void, std::string>;

struct SoundsArgs {
  audio::AudioHost* host;
  Sender<OpenReply> reply;
  Receiver<bool> stop;
  std::string output_device;
  std::optional<SoundsOutputMonitor> monitor;
  OutputRole output_role;
  std::shared_ptr<std::atomic<bool>> finished;
};

void run_sounds_output(SoundsArgs args) {
  struct MarkFinished {
    std::atomic<bool>& flag;
    ~MarkFinished() { flag.store(true, std::memory_order_release); }
  } mark{*args.finished};
  auto output = open_named_output(*args.host, args.output_device, kSoundsRate, kNeverPlayQueueMs,
                                  std::make_shared<OutputStats>(), args.output_role, kEffectsBufferMs);
  if (!output) {
    (void)args.reply.try_send(std::unexpected(output.error()));
    return;
  }
  std::optional<OutputStage> monitor;
  if (args.monitor) {
    auto opened = open_named_output(*args.host, args.monitor->device, kSoundsRate, kNeverPlayQueueMs,
                                    std::make_shared<OutputStats>(), args.monitor->role, kEffectsBufferMs);
    if (!opened) {
      (void)args.reply.try_send(std::unexpected(opened.error()));
      return;
    }
    monitor = std::move(*opened);
  }
  (void)args.reply.try_send(OpenReply{});

  // Whatever comes first ends the thread: a stop, or either device failing.
  Select select;
  select.add(args.stop);
  select.add(output->device_loss);
  if (monitor) select.add(monitor->device_loss);
  select.ready();
}

}  // namespace

SoundsOutputHandle::~SoundsOutputHandle() {
  (void)stop_.try_send(true);
  stop_.reset();
  if (thread_.joinable()) thread_.join();
}

std::expected<SoundsOutputHandle, std::string> start_sounds_output(audio::AudioHost& host, std::string output_device,
                                                                   std::optional<SoundsOutputMonitor> monitor,
                                                                   OutputRole output_role) {
  auto [stop_sender, stop_receiver] = make_channel<bool>(1);
  auto [reply_sender, reply] = make_channel<OpenReply>(1);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  SoundsArgs args{&host, std::move(reply_sender), std::move(stop_receiver), std::move(output_device),
                  std::move(monitor), output_role, finished};
  auto thread = NamedThread::spawn("quavora-sounds-output",
                                   [args = std::move(args)]() mutable { run_sounds_output(std::move(args)); });
  if (!thread) return std::unexpected(thread.error());
  auto opened = reply.recv_for(std::chrono::seconds(10));
  if (!opened || !*opened) {
    thread->detach();
    if (!opened) return std::unexpected(std::string("Timed out while opening the output device."));
    return std::unexpected(opened->error());
  }
  return SoundsOutputHandle(std::move(stop_sender), std::move(*thread), std::move(finished));
}

SoundsOutputSlot& sounds_output_slot() {
  static SoundsOutputSlot slot;
  return slot;
}

PreviewOutputSlot& preview_output_slot() {
  static PreviewOutputSlot slot;
  return slot;
}

void take_live_audio_slot() {
  std::optional<SoundsOutputHandle> handle;
  {
    auto& slot = sounds_output_slot();
    std::lock_guard lock(slot.mutex);
    handle = std::exchange(slot.handle, std::nullopt);
    slot.output_device.reset();
    slot.monitor_device.reset();
  }
  // Joined here, outside the slot's lock.
}

}  // namespace quavora::engine
