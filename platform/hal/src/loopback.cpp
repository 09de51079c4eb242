#include "quavora/hal/loopback.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>
#include <vector>

#include "quavora/hal/host_clock.hpp"

namespace quavora::hal {

namespace {

// A device's sample line as the host sees it: the latest zero time stamp and the nominal
// ticks per frame.
class DeviceClock {
 public:
  DeviceClock(DeviceIo& io, double ticks_per_frame) : io_(io), ticks_per_frame_(ticks_per_frame) {}

  void update() { io_.zero_time_stamp(&sample_, &host_); }
  double sample_at(std::uint64_t host) const {
    return sample_ + (static_cast<double>(host) - static_cast<double>(host_)) / ticks_per_frame_;
  }
  std::uint64_t host_at(double sample) const {
    const double host = static_cast<double>(host_) + (sample - sample_) * ticks_per_frame_;
    return host <= 0.0 ? 0 : static_cast<std::uint64_t>(host);
  }

 private:
  DeviceIo& io_;
  const double ticks_per_frame_;
  Float64 sample_ = 0;
  std::uint64_t host_ = 0;
};

std::expected<DeviceFacts, std::string> find(const std::vector<DeviceFacts>& devices,
                                             const std::string& name, bool output) {
  for (const DeviceFacts& device : devices) {
    if (device.name != name) continue;
    if ((output ? device.output_stream : device.input_stream) == kAudioObjectUnknown) {
      return std::unexpected("The device \"" + name + "\" has no " +
                             (output ? "output" : "input") + " stream");
    }
    return device;
  }
  return std::unexpected("The plug-in publishes no device \"" + name + "\"");
}

}  // namespace

float loopback_signal(std::int64_t sample_time, std::uint32_t channel) {
  auto x = static_cast<std::uint64_t>(sample_time) * 2 + channel + 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  // (0, 1) scaled to [-0.5, 0.5), never exactly silent.
  return static_cast<float>((static_cast<double>(x >> 40) + 0.5) / 16777216.0 - 0.5);
}

std::expected<LoopbackReport, std::string> run_loopback(const std::shared_ptr<LoadedPlugIn>& plugin,
                                                        const LoopbackOptions& options) {
  const std::uint32_t frames = options.buffer_frames;
  if (frames == 0 || options.cycles < 3) {
    return std::unexpected("The loopback needs a buffer of at least one frame and three cycles");
  }
  // Positions that were never written must still read as silence: the run fits in the ring.
  if ((std::uint64_t{options.cycles} + 2) * frames > 65536) {
    return std::unexpected("The loopback run must fit in 65536 frames");
  }
  auto devices = plugin->devices();
  if (!devices) return std::unexpected(devices.error());
  auto output = find(*devices, options.output_device, true);
  if (!output) return std::unexpected(output.error());
  auto input = find(*devices, options.input_device, false);
  if (!input) return std::unexpected(input.error());
  if (output->channels == 0 || output->channels != input->channels) {
    return std::unexpected("The two devices do not carry the same channels");
  }
  const std::uint32_t channels = output->channels;

  auto writer = DeviceIo::start(plugin, *output);
  if (!writer) return std::unexpected(writer.error());
  auto reader = DeviceIo::start(plugin, *input);
  if (!reader) return std::unexpected(reader.error());

  const SystemHostClock host_clock;
  const Timebase timebase = host_clock.timebase();
  const double ticks_per_frame = static_cast<double>(timebase.denominator) /
                                 static_cast<double>(timebase.numerator) * 1e9 /
                                 output->nominal_rate;
  DeviceClock clock(**writer, ticks_per_frame);
  clock.update();
  const double start = std::floor(clock.sample_at(host_clock.now()));

  LoopbackReport report;
  report.first_sample_time = start + frames;
  std::vector<float> out(std::size_t{frames} * channels);
  std::vector<float> in(out.size());
  std::vector<bool> written(std::size_t{options.cycles + 2} * frames, false);  // from start - frames
  const auto index = [&](double t) { return static_cast<std::size_t>(t - (start - frames)); };

  for (std::uint32_t k = 0; k < options.cycles; ++k) {
    const double cycle_time = start + static_cast<double>(k) * frames;
    clock.update();
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(clock.host_at(cycle_time))));
    clock.update();
    const double now = clock.sample_at(host_clock.now());

    // The output device plays one buffer ahead, the input delivers the buffer just captured.
    const double output_time = cycle_time + frames;
    for (std::uint32_t i = 0; i < frames; ++i) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        out[std::size_t{i} * channels + c] =
            loopback_signal(static_cast<std::int64_t>(output_time) + i, c);
      }
    }
    const OSStatus wrote = (*writer)->write(out, output_time, now);
    if (wrote == 0) {
      report.frames_written += frames;
      std::fill_n(written.begin() + static_cast<std::ptrdiff_t>(index(output_time)), frames, true);
    } else if (wrote == kAudioHardwareUnspecifiedError) {
      ++report.late_writes;
    } else {
      return std::unexpected("Writing to \"" + output->name + "\" failed (status " +
                             std::to_string(wrote) + ")");
    }

    const double input_time = cycle_time - frames;
    if (OSStatus read = (*reader)->read(in, input_time, now); read != 0) {
      return std::unexpected("Reading from \"" + input->name + "\" failed (status " +
                             std::to_string(read) + ")");
    }
    report.frames_read += frames;
    for (std::uint32_t i = 0; i < frames; ++i) {
      const double t = input_time + i;
      const bool was_written = t >= start - frames && written[index(t)];
      for (std::uint32_t c = 0; c < channels; ++c) {
        const float expected =
            was_written ? loopback_signal(static_cast<std::int64_t>(t), c) : 0.0f;
        const float got = in[std::size_t{i} * channels + c];
        if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(expected)) {
          std::ostringstream text;
          text << "\"" << input->name << "\" delivered " << got << " at sample time "
               << static_cast<std::int64_t>(t) << ", channel " << c << "; \"" << output->name
               << "\" was given " << expected << " there";
          return std::unexpected(text.str());
        }
      }
      if (was_written) ++report.frames_matched;
    }
  }
  const std::uint64_t possible = std::uint64_t{options.cycles - 2} * frames;
  if (report.frames_matched * 2 < possible) {
    return std::unexpected("Only " + std::to_string(report.frames_matched) + " of " +
                           std::to_string(possible) + " frames were written and read back (" +
                           std::to_string(report.late_writes) + " writes came too late)");
  }
  return report;
}

}  // namespace quavora::hal
