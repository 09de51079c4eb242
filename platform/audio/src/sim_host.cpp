// The simulated audio system: device list and facts from a description, streams on its clock.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "quavora/common/named_thread.hpp"
#include "quavora/platform/audio_sim.hpp"
#include "sim_clock.hpp"
#include "sim_description.hpp"
#include "sim_io.hpp"
#include "sim_plugins.hpp"
#include "sim_stream.hpp"

namespace quavora::audio {
namespace sim {
namespace {

constexpr std::size_t kCapturesKept = 16;  // per device
constexpr auto kWatchInterval = std::chrono::milliseconds(100);

std::size_t index_of(Direction direction) { return direction == Direction::input ? 0 : 1; }
std::string_view word(Direction direction) { return direction == Direction::input ? "input" : "output"; }

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected("Could not read the audio device description " + path.string() + ": " +
                           std::strerror(errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The formats a direction offers once the "no Float32" fault has replaced Float32 by 16-bit integers.
std::vector<SampleFormat> offered_formats(const DirectionDesc& direction, const FaultsDesc& faults) {
  std::vector<SampleFormat> formats;
  for (SampleFormat format : direction.formats) {
    if (faults.no_float32 && format == SampleFormat::f32) format = SampleFormat::i16;
    if (std::find(formats.begin(), formats.end(), format) == formats.end()) formats.push_back(format);
  }
  return formats;
}

bool accepts(const DirectionDesc& direction, const FaultsDesc& faults, const StreamConfig& config) {
  const auto formats = offered_formats(direction, faults);
  if (config.sample_format != SampleFormat::f32 ||
      std::find(formats.begin(), formats.end(), SampleFormat::f32) == formats.end()) {
    return false;
  }
  if (config.channels != direction.channels) return false;
  if (std::none_of(direction.rates.begin(), direction.rates.end(), [&](const RateRange& range) {
        return range.min <= config.sample_rate && config.sample_rate <= range.max;
      })) {
    return false;
  }
  if (const auto frames = config.buffer_size.fixed_frames) {
    if (*frames == 0 || *frames > kMaxBufferFrames) return false;
    if (direction.buffer.known && (*frames < direction.buffer.min_frames || *frames > direction.buffer.max_frames)) {
      return false;
    }
  }
  return true;
}

struct Entry {
  std::shared_ptr<const DeviceDesc> desc;
  std::shared_ptr<DeviceLive> live;
};

class SimHost final : public SimulatedHost {
 public:
  SimHost(ClockKind clock, std::optional<std::filesystem::path> file) : file_(std::move(file)) {
    context_ = std::make_shared<SimContext>();
    context_->kind = clock;
    context_->epoch_ns = clock == ClockKind::manual ? 0 : steady_now_ns();
  }

  ~SimHost() override {
    {
      std::lock_guard lock(watch_mutex_);
      watch_stop_ = true;
    }
    watch_wake_.notify_all();
    watcher_.join();
  }

  std::expected<void, std::string> start(const SystemDesc& desc, std::string file_text,
                                         const std::optional<std::filesystem::path>& plugins) {
    if (plugins) {
      auto published = load_plugin_devices(*plugins);
      if (!published) return std::unexpected(published.error());
      plugin_devices_ = std::move(*published);
    }
    {
      std::lock_guard lock(mutex_);
      file_text_ = std::move(file_text);
      apply_locked(desc, context_->now_ns());
    }
    if (file_ && context_->kind == ClockKind::realtime) {
      auto watcher = NamedThread::spawn("quavora-sim-audio-watch", [this] { watch(); });
      if (!watcher) return std::unexpected("Could not start the audio device watcher: " + watcher.error());
      watcher_ = std::move(*watcher);
    }
    return {};
  }

  std::expected<std::vector<DeviceId>, std::string> devices() override {
    std::lock_guard lock(mutex_);
    if (auto fresh = refresh_locked(); !fresh) return std::unexpected(fresh.error());
    const std::int64_t now = context_->now_ns();
    std::vector<DeviceId> ids;
    for (const Entry& entry : entries_) {
      if (entry.live->present(now)) ids.push_back(entry.live->id);
    }
    return ids;
  }

  std::expected<DeviceId, std::string> default_device(Direction direction) override {
    std::lock_guard lock(mutex_);
    const std::int64_t now = context_->now_ns();
    const auto usable = [&](const Entry* entry) {
      return entry != nullptr && entry->desc->direction(direction).has_value();
    };
    const std::size_t i = index_of(direction);
    if (chosen_default_[i]) {
      if (const Entry* entry = lookup_locked(*chosen_default_[i], now); usable(entry)) return entry->live->id;
    }
    if (described_default_[i]) {
      if (const Entry* entry = lookup_locked(*described_default_[i], now); usable(entry)) return entry->live->id;
    }
    for (const Entry& entry : entries_) {
      if (entry.live->present(now) && usable(&entry)) return entry.live->id;
    }
    return std::unexpected("There is no default " + std::string(word(direction)) + " device.");
  }

  std::expected<void, std::string> set_default_device(Direction direction, DeviceId device) override {
    std::lock_guard lock(mutex_);
    auto entry = present_locked(device);
    if (!entry) return std::unexpected(entry.error());
    if (!(*entry)->desc->direction(direction)) return std::unexpected(std::string(kInvalidArgumentText));
    chosen_default_[index_of(direction)] = (*entry)->desc->uid;
    return {};
  }

  std::expected<DeviceId, std::string> device_for_uid(std::string_view uid) override {
    std::lock_guard lock(mutex_);
    const std::int64_t now = context_->now_ns();
    for (const Entry& entry : entries_) {
      if (entry.desc->uid == uid && entry.live->present(now)) return entry.live->id;
    }
    return std::unexpected("No audio device has the UID \"" + std::string(uid) + "\".");
  }

  std::expected<std::string, std::string> device_name(DeviceId device) override {
    std::lock_guard lock(mutex_);
    auto entry = present_locked(device);
    if (!entry) return std::unexpected(entry.error());
    if (const auto& error = (*entry)->desc->faults.name_error) return std::unexpected(*error);
    return (*entry)->desc->name;
  }

  std::expected<std::string, std::string> device_uid(DeviceId device) override {
    std::lock_guard lock(mutex_);
    auto entry = present_locked(device);
    if (!entry) return std::unexpected(entry.error());
    return (*entry)->desc->uid;
  }

  std::expected<SupportedStreamConfig, std::string> default_config(DeviceId device, Direction direction) override {
    std::lock_guard lock(mutex_);
    auto entry = present_locked(device);
    if (!entry) return std::unexpected(entry.error());
    const DeviceDesc& desc = *(*entry)->desc;
    const auto& side = desc.direction(direction);
    if (!side) return std::unexpected("The device has no " + std::string(word(direction)) + " streams.");
    const auto& missing = direction == Direction::input ? desc.faults.no_default_input : desc.faults.no_default_output;
    if (missing) return std::unexpected(*missing);
    return SupportedStreamConfig{side->channels, side->default_rate, side->buffer,
                                 offered_formats(*side, desc.faults).front()};
  }

  std::expected<std::vector<SupportedConfigRange>, std::string> supported_configs(DeviceId device,
                                                                                Direction direction) override {
    std::lock_guard lock(mutex_);
    auto entry = present_locked(device);
    if (!entry) return std::unexpected(entry.error());
    const DeviceDesc& desc = *(*entry)->desc;
    if (desc.faults.configs_error) return std::unexpected(*desc.faults.configs_error);
    std::vector<SupportedConfigRange> ranges;
    if (const auto& side = desc.direction(direction)) {
      for (SampleFormat format : offered_formats(*side, desc.faults)) {
        for (const RateRange& rate : side->rates) {
          ranges.push_back({side->channels, rate.min, rate.max, side->buffer, format});
        }
      }
    }
    return ranges;
  }

  std::expected<std::unique_ptr<Stream>, std::string> build_input_stream(DeviceId device, const StreamConfig& config,
                                                                         InputCallback on_data,
                                                                         ErrorCallback on_error) override {
    StreamParts parts;
    parts.on_input = std::move(on_data);
    parts.on_error = std::move(on_error);
    return build(Direction::input, device, config, std::move(parts));
  }

  std::expected<std::unique_ptr<Stream>, std::string> build_output_stream(DeviceId device, const StreamConfig& config,
                                                                          OutputCallback on_data,
                                                                          ErrorCallback on_error) override {
    StreamParts parts;
    parts.on_output = std::move(on_data);
    parts.on_error = std::move(on_error);
    return build(Direction::output, device, config, std::move(parts));
  }

  ClockKind clock() const override { return context_->kind; }

  StreamInstant now() const override { return StreamInstant{context_->now_ns()}; }

  std::int64_t sample_time(StreamInstant instant, std::uint32_t sample_rate) const override {
    return ns_to_frames_ceil(instant.ns - context_->epoch_ns, sample_rate);
  }

  std::expected<void, std::string> advance(std::chrono::nanoseconds step) override {
    if (context_->kind != ClockKind::manual) {
      return std::unexpected("The simulated audio system runs on the real-time clock.");
    }
    if (step.count() < 0) return std::unexpected("The clock cannot go back.");
    {
      std::lock_guard lock(mutex_);
      (void)refresh_locked();  // an unreadable file leaves the devices as they are
    }
    context_->manual.advance(step.count());
    return {};
  }

  std::expected<void, std::string> unplug(std::string_view device) override {
    std::lock_guard lock(mutex_);
    const std::int64_t now = context_->now_ns();
    const Entry* entry = lookup_locked(device, now);
    if (entry == nullptr) return std::unexpected("No audio device is called \"" + std::string(device) + "\".");
    mark_lost(*entry->live, now);
    return {};
  }

  std::vector<CapturedAudio> captured(std::string_view device) const override {
    std::lock_guard lock(mutex_);
    auto it = captures_.find(device);
    if (it == captures_.end()) {
      for (const Entry& entry : entries_) {
        if (entry.desc->name == device) {
          it = captures_.find(entry.desc->uid);
          break;
        }
      }
    }
    std::vector<CapturedAudio> out;
    if (it != captures_.end()) {
      for (const auto& capture : it->second) out.push_back(capture->snapshot());
    }
    return out;
  }

  void clear_captured() override {
    std::lock_guard lock(mutex_);
    captures_.clear();
  }

 private:
  static void mark_lost(DeviceLive& live, std::int64_t now) {
    std::int64_t current = live.lost_at.load(std::memory_order_acquire);
    while (now < current && !live.lost_at.compare_exchange_weak(current, now, std::memory_order_acq_rel)) {
    }
  }

  std::expected<std::unique_ptr<Stream>, std::string> build(Direction direction, DeviceId device,
                                                            const StreamConfig& config, StreamParts parts) {
    std::shared_ptr<const DeviceDesc> desc;
    std::shared_ptr<const LoopbackBus> looped;
    {
      std::lock_guard lock(mutex_);
      auto entry = present_locked(device);
      if (!entry) return std::unexpected(entry.error());
      desc = (*entry)->desc;
      parts.device = (*entry)->live;
      const auto& side = desc->direction(direction);
      if (!side) return std::unexpected(std::string(kInvalidArgumentText));
      if (desc->faults.build_error) return std::unexpected(*desc->faults.build_error);
      if (!accepts(*side, desc->faults, config)) return std::unexpected(std::string(kConfigNotSupportedText));
      if (direction == Direction::input && side->source.kind == SourceDesc::Kind::loopback) {
        if (const Entry* target = lookup_locked(side->source.device, context_->now_ns())) looped = target->live->bus;
      }
    }
    const DirectionDesc& side = *desc->direction(direction);
    parts.direction = direction;
    parts.rate = config.sample_rate;
    parts.channels = config.channels;
    parts.frames = config.buffer_size.fixed_frames.value_or(side.default_frames);
    parts.latency_frames = side.latency_frames;
    parts.faults = desc->faults;
    parts.plugin = desc->plugin;

    std::shared_ptr<CaptureBuffer> capture;
    if (direction == Direction::input) {
      auto source = InputSource::create(side.source, config.sample_rate, config.channels, std::move(looped));
      if (!source) return std::unexpected(source.error());
      parts.source = std::move(*source);
    } else {
      parts.bus_writer = parts.device->bus->claim(config.sample_rate, config.channels);
      if (side.sink.kind == SinkDesc::Kind::capture) {
        const auto frames = static_cast<std::size_t>(std::llround(side.sink.seconds * config.sample_rate));
        capture = std::make_shared<CaptureBuffer>(config.sample_rate, config.channels, frames);
        parts.capture = capture;
      } else if (side.sink.kind == SinkDesc::Kind::wav) {
        auto wav = WavSink::open(side.sink.path, config.sample_rate, config.channels);
        if (!wav) return std::unexpected(wav.error());
        parts.wav = std::move(*wav);
      }
    }
    if (capture) {
      std::lock_guard lock(mutex_);
      auto& kept = captures_[desc->uid];
      kept.push_back(capture);
      if (kept.size() > kCapturesKept) kept.pop_front();
    }
    auto live = parts.device;
    auto core = std::make_shared<StreamCore>(context_, std::move(parts));
    return std::make_unique<SimStream>(context_, std::move(core), std::move(live), desc->faults.play_error);
  }

  std::expected<const Entry*, std::string> present_locked(DeviceId device) const {
    const std::int64_t now = context_->now_ns();
    for (const Entry& entry : entries_) {
      if (entry.live->id == device && entry.live->present(now)) return &entry;
    }
    return std::unexpected(std::string(kDeviceNotAvailableText));
  }

  // A present device by UID, else by name (the first in list order).
  const Entry* lookup_locked(std::string_view device, std::int64_t now) const {
    for (const Entry& entry : entries_) {
      if (entry.desc->uid == device && entry.live->present(now)) return &entry;
    }
    for (const Entry& entry : entries_) {
      if (entry.desc->name == device && entry.live->present(now)) return &entry;
    }
    return nullptr;
  }

  // Re-reads a description file; an unchanged file changes nothing, a vanished device is unplugged.
  std::expected<void, std::string> refresh_locked() {
    if (!file_) return {};
    auto text = read_text_file(*file_);
    if (!text) return std::unexpected(text.error());
    if (*text == file_text_) return {};
    auto desc = parse_description(*text);
    if (!desc) return std::unexpected(desc.error() + " (in " + file_->string() + ")");
    file_text_ = std::move(*text);
    apply_locked(*desc, context_->now_ns());
    return {};
  }

  void apply_locked(const SystemDesc& described, std::int64_t now) {
    SystemDesc system = described;
    merge_plugin_devices(system.devices, plugin_devices_);
    // Explicit ids first, so that devices without one cannot take them.
    for (const DeviceDesc& desc : system.devices) {
      if (desc.id && !ids_.contains(desc.uid) && !used_ids_.contains(*desc.id)) {
        ids_.emplace(desc.uid, *desc.id);
        used_ids_.insert(*desc.id);
      }
    }
    std::vector<Entry> entries;
    for (const DeviceDesc& desc : system.devices) {
      auto shared = std::make_shared<const DeviceDesc>(desc);
      std::shared_ptr<DeviceLive> live;
      for (const Entry& old : entries_) {
        if (old.desc->uid == desc.uid && old.live->present(now)) live = old.live;
      }
      if (!live) {
        live = std::make_shared<DeviceLive>();
        live->id = id_for(desc.uid);
        live->uid = desc.uid;
      }
      if (desc.faults.lost_after_ns) mark_lost(*live, context_->epoch_ns + *desc.faults.lost_after_ns);
      entries.push_back({std::move(shared), std::move(live)});
    }
    for (const Entry& old : entries_) {
      const bool kept = std::any_of(entries.begin(), entries.end(),
                                    [&](const Entry& entry) { return entry.live == old.live; });
      if (!kept) mark_lost(*old.live, now);
    }
    entries_ = std::move(entries);
    described_default_[0] = system.default_input;
    described_default_[1] = system.default_output;
  }

  DeviceId id_for(const std::string& uid) {
    if (auto it = ids_.find(uid); it != ids_.end()) return it->second;
    while (used_ids_.contains(next_id_)) ++next_id_;
    const DeviceId id = next_id_++;
    used_ids_.insert(id);
    ids_.emplace(uid, id);
    return id;
  }

  void watch() {
    std::unique_lock lock(watch_mutex_);
    while (!watch_wake_.wait_for(lock, kWatchInterval, [this] { return watch_stop_; })) {
      std::lock_guard state(mutex_);
      (void)refresh_locked();
    }
  }

  std::shared_ptr<SimContext> context_;
  const std::optional<std::filesystem::path> file_;
  std::vector<DeviceDesc> plugin_devices_;  // set by start()

  mutable std::mutex mutex_;  // guards everything below
  std::vector<Entry> entries_;
  std::map<std::string, DeviceId, std::less<>> ids_;  // by UID, kept across unplugs
  std::set<DeviceId> used_ids_;
  DeviceId next_id_ = 1;
  std::optional<std::string> described_default_[2];  // name or UID, by direction
  std::optional<std::string> chosen_default_[2];     // UID set through set_default_device()
  std::string file_text_;
  std::map<std::string, std::deque<std::shared_ptr<CaptureBuffer>>, std::less<>> captures_;  // by UID

  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  bool watch_stop_ = false;
  NamedThread watcher_;
};

}  // namespace
}  // namespace sim

std::expected<std::unique_ptr<SimulatedHost>, std::string> open_simulated_host(std::string_view description,
                                                                               std::optional<ClockKind> clock,
                                                                               std::string_view plugins) {
  const auto first = description.find_first_not_of(" \t\r\n");
  const std::string_view trimmed = first == std::string_view::npos ? std::string_view() : description.substr(first);

  sim::SystemDesc system;
  std::optional<std::filesystem::path> file;
  std::string file_text;
  if (trimmed.empty()) {
    system = sim::builtin_description();
  } else {
    std::string_view text = trimmed;
    if (trimmed.front() != '{' && trimmed.front() != '[') {
      file = std::filesystem::path(trimmed);
      auto read = sim::read_text_file(*file);
      if (!read) return std::unexpected(read.error());
      file_text = std::move(*read);
      text = file_text;
    }
    auto parsed = sim::parse_description(text);
    if (!parsed) return std::unexpected(file ? parsed.error() + " (in " + file->string() + ")" : parsed.error());
    system = std::move(*parsed);
  }

  const ClockKind kind = clock.value_or(system.clock.value_or(ClockKind::realtime));
  std::optional<std::filesystem::path> plugin_dir;
  if (system.plugins) {
    plugin_dir = std::filesystem::path(*system.plugins);
  } else if (!plugins.empty()) {
    plugin_dir = std::filesystem::path(plugins);
  }
  auto host = std::make_unique<sim::SimHost>(kind, file);
  if (auto started = host->start(system, std::move(file_text), plugin_dir); !started) {
    return std::unexpected(started.error());
  }
  return host;
}

}  // namespace quavora::audio
