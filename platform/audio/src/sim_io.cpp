#include "sim_io.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <numbers>

namespace quavora::audio::sim {
namespace {

std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

std::expected<InputSource, std::string> InputSource::create(const SourceDesc& desc, std::uint32_t rate,
                                                            std::uint16_t channels,
                                                            std::shared_ptr<const LoopbackBus> bus) {
  InputSource source;
  source.kind_ = desc.kind;
  source.rate_ = rate;
  source.channels_ = channels;
  source.frequency_ = desc.frequency;
  source.amplitude_ = desc.amplitude;
  source.seed_ = desc.seed;
  source.on_frames_ = std::llround(desc.on_ms * rate / 1000.0);
  source.period_frames_ = std::max<std::int64_t>(1, source.on_frames_ + std::llround(desc.off_ms * rate / 1000.0));
  source.loop_ = desc.loop;
  if (desc.kind == SourceDesc::Kind::wav) {
    auto wav = read_wav(desc.path);
    if (!wav) return std::unexpected(wav.error());
    source.wav_frames_ = static_cast<std::int64_t>(wav->samples.size() / wav->channels);
    source.wav_step_ = static_cast<double>(wav->sample_rate) / rate;
    source.wav_ = std::make_shared<const WavData>(std::move(*wav));
  }
  if (desc.kind == SourceDesc::Kind::loopback) source.bus_ = std::move(bus);
  return source;
}

float InputSource::tone(std::int64_t frame) const {
  const double cycles = std::fmod(frequency_ * static_cast<double>(frame), static_cast<double>(rate_)) / rate_;
  return static_cast<float>(amplitude_ * std::sin(2.0 * std::numbers::pi * cycles));
}

void InputSource::fill(std::span<float> out, std::int64_t frame, std::int64_t sample_time) const {
  const std::size_t channels = channels_;
  const std::size_t frames = out.size() / channels;
  switch (kind_) {
    case SourceDesc::Kind::silence:
      std::fill(out.begin(), out.end(), 0.0f);
      return;
    case SourceDesc::Kind::sine:
    case SourceDesc::Kind::bursts:
      for (std::size_t i = 0; i < frames; ++i) {
        const std::int64_t n = frame + static_cast<std::int64_t>(i);
        const bool on = kind_ == SourceDesc::Kind::sine || n % period_frames_ < on_frames_;
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i * channels), channels, on ? tone(n) : 0.0f);
      }
      return;
    case SourceDesc::Kind::noise:
      for (std::size_t i = 0; i < out.size(); ++i) {
        const auto index = static_cast<std::uint64_t>(frame) * channels + i;
        const std::uint64_t bits = splitmix64(seed_ ^ splitmix64(index));
        const double unit = static_cast<double>(bits >> 40) / static_cast<double>(1 << 24);  // [0, 1)
        out[i] = static_cast<float>(amplitude_ * (2.0 * unit - 1.0));
      }
      return;
    case SourceDesc::Kind::wav: {
      const std::vector<float>& samples = wav_->samples;
      const std::size_t wav_channels = wav_->channels;
      const auto at = [&](std::int64_t f, std::size_t c) -> float {
        if (f >= wav_frames_) {
          if (!loop_ || wav_frames_ == 0) return 0.0f;
          f %= wav_frames_;
        }
        return samples[static_cast<std::size_t>(f) * wav_channels + c % wav_channels];
      };
      for (std::size_t i = 0; i < frames; ++i) {
        const std::int64_t n = frame + static_cast<std::int64_t>(i);
        for (std::size_t c = 0; c < channels; ++c) {
          float value;
          if (wav_step_ == 1.0) {
            value = at(n, c);
          } else {
            const double position = static_cast<double>(n) * wav_step_;
            const auto base = static_cast<std::int64_t>(position);
            const auto t = static_cast<float>(position - static_cast<double>(base));
            value = at(base, c) + t * (at(base + 1, c) - at(base, c));
          }
          out[i * channels + c] = value;
        }
      }
      return;
    }
    case SourceDesc::Kind::loopback:
      std::fill(out.begin(), out.end(), 0.0f);
      if (bus_) bus_->mix_into(out, channels_, rate_, sample_time);
      return;
  }
}

CaptureBuffer::CaptureBuffer(std::uint32_t rate, std::uint16_t channels, std::size_t max_frames)
    : rate_(rate), channels_(channels), max_frames_(max_frames), data_(max_frames * channels) {}

void CaptureBuffer::write(std::span<const float> interleaved, std::int64_t sample_time) {
  if (!started_) {
    started_ = true;
    first_.store(sample_time, std::memory_order_relaxed);
  }
  const std::int64_t first = first_.load(std::memory_order_relaxed);
  const std::size_t have = frames_.load(std::memory_order_relaxed);
  const std::size_t frames = interleaved.size() / channels_;
  const std::int64_t offset = sample_time - first;
  if (offset < static_cast<std::int64_t>(have)) return;  // never rewrites what was captured
  auto pos = static_cast<std::size_t>(offset);
  // A gap (missed callbacks) was silence; the vector is zero-filled already.
  const std::size_t room = pos < max_frames_ ? max_frames_ - pos : 0;
  const std::size_t taken = std::min(frames, room);
  std::copy_n(interleaved.begin(), taken * channels_, data_.begin() + static_cast<std::ptrdiff_t>(pos * channels_));
  if (taken < frames) dropped_.fetch_add(frames - taken, std::memory_order_relaxed);
  frames_.store(std::min(pos + frames, max_frames_), std::memory_order_release);
}

CapturedAudio CaptureBuffer::snapshot() const {
  CapturedAudio audio;
  audio.sample_rate = rate_;
  audio.channels = channels_;
  const std::size_t frames = frames_.load(std::memory_order_acquire);
  audio.first_sample_time = first_.load(std::memory_order_relaxed);
  audio.samples.assign(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(frames * channels_));
  audio.dropped_frames = dropped_.load(std::memory_order_relaxed);
  return audio;
}

SampleRing::SampleRing(std::size_t min_capacity)
    : data_(std::bit_ceil(std::max<std::size_t>(min_capacity, 2))), mask_(data_.size() - 1) {}

std::size_t SampleRing::push(std::span<const float> samples) {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  const std::size_t count = samples.size();
  if (count > data_.size() - (tail - head)) return 0;  // all or nothing, so frames stay whole
  for (std::size_t i = 0; i < count; ++i) data_[(tail + i) & mask_] = samples[i];
  tail_.store(tail + count, std::memory_order_release);
  return count;
}

std::size_t SampleRing::push_zeros(std::size_t count) {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  if (count > data_.size() - (tail - head)) return 0;
  for (std::size_t i = 0; i < count; ++i) data_[(tail + i) & mask_] = 0.0f;
  tail_.store(tail + count, std::memory_order_release);
  return count;
}

std::size_t SampleRing::pop(std::span<float> out) {
  const std::size_t head = head_.load(std::memory_order_relaxed);
  const std::size_t tail = tail_.load(std::memory_order_acquire);
  const std::size_t count = std::min(out.size(), tail - head);
  for (std::size_t i = 0; i < count; ++i) out[i] = data_[(head + i) & mask_];
  head_.store(head + count, std::memory_order_release);
  return count;
}

std::expected<std::unique_ptr<WavSink>, std::string> WavSink::open(const std::string& path, std::uint32_t rate,
                                                                   std::uint16_t channels) {
  auto writer = WavWriter::create(path, rate, channels);
  if (!writer) return std::unexpected(writer.error());
  std::unique_ptr<WavSink> sink(new WavSink(std::move(*writer), rate, channels));
  auto thread = NamedThread::spawn("quavora-sim-wav", [raw = sink.get()] {
    std::unique_lock lock(raw->mutex_);
    while (!raw->stop_) {
      raw->wake_.wait_for(lock, std::chrono::milliseconds(20), [raw] { return raw->stop_; });
      lock.unlock();
      raw->drain();
      lock.lock();
    }
  });
  if (!thread) return std::unexpected("Could not start the WAV writer: " + thread.error());
  sink->thread_ = std::move(*thread);
  return sink;
}

WavSink::WavSink(WavWriter writer, std::uint32_t rate, std::uint16_t channels)
    : writer_(std::move(writer)), channels_(channels), ring_(static_cast<std::size_t>(rate) * channels * 2),
      chunk_(4096) {}

WavSink::~WavSink() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  drain();
  writer_.finish();
}

void WavSink::write(std::span<const float> interleaved, std::int64_t sample_time) {
  if (!started_) {
    started_ = true;
    next_sample_time_ = sample_time;
  }
  if (sample_time > next_sample_time_) {
    ring_.push_zeros(static_cast<std::size_t>(sample_time - next_sample_time_) * channels_);
  }
  ring_.push(interleaved);
  next_sample_time_ = sample_time + static_cast<std::int64_t>(interleaved.size() / channels_);
}

void WavSink::drain() {
  for (;;) {
    const std::size_t count = ring_.pop(chunk_);
    if (count == 0) return;
    writer_.write(std::span<const float>(chunk_.data(), count));
  }
}

}  // namespace quavora::audio::sim
