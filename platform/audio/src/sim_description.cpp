#include "sim_description.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <set>

namespace quavora::audio::sim {
namespace {

using Json = nlohmann::json;

struct Invalid {
  std::string text;
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw Invalid{where.empty() ? what : where + ": " + what};
}

std::string at(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : where + "." + std::string(key);
}

void expect_object(const Json& value, const std::string& where) {
  if (!value.is_object()) fail(where, "expected an object");
}

void check_keys(const Json& object, const std::string& where,
                std::initializer_list<std::string_view> allowed) {
  for (const auto& item : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
      fail(where, "unknown member \"" + item.key() + "\"");
    }
  }
}

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string read_string(const Json& value, const std::string& where) {
  if (!value.is_string()) fail(where, "expected a string");
  return value.get<std::string>();
}

double read_number(const Json& value, const std::string& where, double min, double max) {
  if (!value.is_number()) fail(where, "expected a number");
  const double number = value.get<double>();
  if (!std::isfinite(number) || number < min || number > max) {
    fail(where, "expected a number from " + Json(min).dump() + " to " + Json(max).dump());
  }
  return number;
}

std::uint64_t read_uint(const Json& value, const std::string& where, std::uint64_t min,
                        std::uint64_t max) {
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    fail(where, "expected an integer from " + std::to_string(min) + " to " + std::to_string(max));
  }
  const auto number = value.get<std::uint64_t>();
  if (number < min || number > max) {
    fail(where, "expected an integer from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return number;
}

bool read_bool(const Json& value, const std::string& where) {
  if (!value.is_boolean()) fail(where, "expected true or false");
  return value.get<bool>();
}

std::int64_t read_ms_as_ns(const Json& value, const std::string& where) {
  return std::llround(read_number(value, where, 0.0, 1e9) * 1e6);
}

// true: the default text; a string: that text; false: no fault.
std::optional<std::string> read_fault_text(const Json& object, std::string_view key,
                                           const std::string& where, std::string_view default_text) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  const std::string here = at(where, key);
  if (value->is_boolean()) {
    return value->get<bool>() ? std::optional<std::string>(default_text) : std::nullopt;
  }
  if (value->is_string() && !value->get<std::string>().empty()) return value->get<std::string>();
  fail(here, "expected true, false or a non-empty text");
}

SourceDesc read_source(const Json& value, const std::string& where) {
  expect_object(value, where);
  SourceDesc source;
  const Json* kind = member(value, "kind");
  if (kind == nullptr) fail(where, "missing member \"kind\"");
  const std::string name = read_string(*kind, at(where, "kind"));
  if (name == "silence") {
    check_keys(value, where, {"kind"});
    source.kind = SourceDesc::Kind::silence;
  } else if (name == "sine" || name == "bursts") {
    source.kind = name == "sine" ? SourceDesc::Kind::sine : SourceDesc::Kind::bursts;
    if (name == "sine") {
      check_keys(value, where, {"kind", "frequency", "amplitude"});
    } else {
      check_keys(value, where, {"kind", "frequency", "amplitude", "on_ms", "off_ms"});
      if (const Json* v = member(value, "on_ms")) source.on_ms = read_number(*v, at(where, "on_ms"), 0.001, 1e9);
      if (const Json* v = member(value, "off_ms")) source.off_ms = read_number(*v, at(where, "off_ms"), 0.0, 1e9);
    }
    if (const Json* v = member(value, "frequency")) {
      source.frequency = read_number(*v, at(where, "frequency"), 0.0, 1e6);
    }
    if (const Json* v = member(value, "amplitude")) {
      source.amplitude = read_number(*v, at(where, "amplitude"), 0.0, 16.0);
    }
  } else if (name == "noise") {
    check_keys(value, where, {"kind", "seed", "amplitude"});
    source.kind = SourceDesc::Kind::noise;
    source.amplitude = 0.1;
    if (const Json* v = member(value, "seed")) {
      source.seed = read_uint(*v, at(where, "seed"), 0, UINT64_MAX);
    }
    if (const Json* v = member(value, "amplitude")) {
      source.amplitude = read_number(*v, at(where, "amplitude"), 0.0, 16.0);
    }
  } else if (name == "wav") {
    check_keys(value, where, {"kind", "path", "loop"});
    source.kind = SourceDesc::Kind::wav;
    const Json* path = member(value, "path");
    if (path == nullptr) fail(where, "missing member \"path\"");
    source.path = read_string(*path, at(where, "path"));
    if (const Json* v = member(value, "loop")) source.loop = read_bool(*v, at(where, "loop"));
  } else if (name == "loopback") {
    check_keys(value, where, {"kind", "device"});
    source.kind = SourceDesc::Kind::loopback;
    const Json* device = member(value, "device");
    if (device == nullptr) fail(where, "missing member \"device\"");
    source.device = read_string(*device, at(where, "device"));
  } else {
    fail(at(where, "kind"), "expected silence, sine, noise, bursts, wav or loopback");
  }
  return source;
}

SinkDesc read_sink(const Json& value, const std::string& where) {
  expect_object(value, where);
  SinkDesc sink;
  const Json* kind = member(value, "kind");
  if (kind == nullptr) fail(where, "missing member \"kind\"");
  const std::string name = read_string(*kind, at(where, "kind"));
  if (name == "discard") {
    check_keys(value, where, {"kind"});
  } else if (name == "capture") {
    check_keys(value, where, {"kind", "seconds"});
    sink.kind = SinkDesc::Kind::capture;
    if (const Json* v = member(value, "seconds")) {
      sink.seconds = read_number(*v, at(where, "seconds"), 0.0, 3600.0);
    }
  } else if (name == "wav") {
    check_keys(value, where, {"kind", "path"});
    sink.kind = SinkDesc::Kind::wav;
    const Json* path = member(value, "path");
    if (path == nullptr) fail(where, "missing member \"path\"");
    sink.path = read_string(*path, at(where, "path"));
  } else {
    fail(at(where, "kind"), "expected discard, capture or wav");
  }
  return sink;
}

RateRange read_rate_range(const Json& value, const std::string& where) {
  if (value.is_object()) {
    check_keys(value, where, {"min", "max"});
    const Json* min = member(value, "min");
    const Json* max = member(value, "max");
    if (min == nullptr || max == nullptr) fail(where, "expected members \"min\" and \"max\"");
    RateRange range{static_cast<std::uint32_t>(read_uint(*min, at(where, "min"), 1, 1'000'000)),
                    static_cast<std::uint32_t>(read_uint(*max, at(where, "max"), 1, 1'000'000))};
    if (range.min > range.max) fail(where, "\"min\" is above \"max\"");
    return range;
  }
  const auto rate = static_cast<std::uint32_t>(read_uint(value, where, 1, 1'000'000));
  return {rate, rate};
}

DirectionDesc read_direction(const Json& value, const std::string& where, Direction direction) {
  expect_object(value, where);
  if (direction == Direction::input) {
    check_keys(value, where, {"channels", "rates", "rate", "formats", "buffer", "latency_frames", "source"});
  } else {
    check_keys(value, where, {"channels", "rates", "rate", "formats", "buffer", "latency_frames", "sink"});
  }
  DirectionDesc desc;
  desc.channels = direction == Direction::input ? 1 : 2;
  if (const Json* v = member(value, "channels")) {
    desc.channels = static_cast<std::uint16_t>(read_uint(*v, at(where, "channels"), 1, kMaxChannels));
  }

  const Json* rate = member(value, "rate");
  if (const Json* rates = member(value, "rates")) {
    const std::string here = at(where, "rates");
    if (rates->is_array()) {
      if (rates->empty()) fail(here, "expected at least one rate");
      for (std::size_t i = 0; i < rates->size(); ++i) {
        desc.rates.push_back(read_rate_range((*rates)[i], here + "[" + std::to_string(i) + "]"));
      }
    } else {
      desc.rates.push_back(read_rate_range(*rates, here));
    }
  } else if (rate != nullptr) {
    desc.rates.push_back(read_rate_range(*rate, at(where, "rate")));
  } else {
    desc.rates.push_back({48000, 48000});
  }
  const auto supports = [&desc](std::uint32_t r) {
    return std::any_of(desc.rates.begin(), desc.rates.end(),
                       [r](const RateRange& range) { return range.min <= r && r <= range.max; });
  };
  if (rate != nullptr) {
    desc.default_rate = static_cast<std::uint32_t>(read_uint(*rate, at(where, "rate"), 1, 1'000'000));
    if (!supports(desc.default_rate)) fail(at(where, "rate"), "not within \"rates\"");
  } else {
    desc.default_rate = supports(48000) ? 48000 : desc.rates.front().min;
  }

  if (const Json* formats = member(value, "formats")) {
    const std::string here = at(where, "formats");
    if (!formats->is_array() || formats->empty()) fail(here, "expected a non-empty array of format names");
    for (std::size_t i = 0; i < formats->size(); ++i) {
      const std::string item = here + "[" + std::to_string(i) + "]";
      const auto format = parse_sample_format(read_string((*formats)[i], item));
      if (!format) fail(item, "unknown sample format");
      desc.formats.push_back(*format);
    }
  } else {
    desc.formats.push_back(SampleFormat::f32);
  }

  desc.buffer = {true, 32, 4096};
  std::optional<std::uint32_t> default_frames;
  if (const Json* buffer = member(value, "buffer")) {
    const std::string here = at(where, "buffer");
    if (buffer->is_string() && buffer->get<std::string>() == "unknown") {
      desc.buffer = {};
    } else {
      expect_object(*buffer, here);
      check_keys(*buffer, here, {"default", "min", "max", "unknown"});
      if (const Json* v = member(*buffer, "min")) {
        desc.buffer.min_frames = static_cast<std::uint32_t>(read_uint(*v, at(here, "min"), 1, kMaxBufferFrames));
      }
      if (const Json* v = member(*buffer, "max")) {
        desc.buffer.max_frames = static_cast<std::uint32_t>(read_uint(*v, at(here, "max"), 1, kMaxBufferFrames));
      }
      if (desc.buffer.min_frames > desc.buffer.max_frames) fail(here, "\"min\" is above \"max\"");
      if (const Json* v = member(*buffer, "unknown"); v != nullptr && read_bool(*v, at(here, "unknown"))) {
        desc.buffer = {};
      }
      if (const Json* v = member(*buffer, "default")) {
        default_frames = static_cast<std::uint32_t>(read_uint(*v, at(here, "default"), 1, kMaxBufferFrames));
        if (desc.buffer.known &&
            (*default_frames < desc.buffer.min_frames || *default_frames > desc.buffer.max_frames)) {
          fail(at(here, "default"), "outside \"min\" to \"max\"");
        }
      }
    }
  }
  desc.default_frames = default_frames.value_or(
      desc.buffer.known ? std::clamp<std::uint32_t>(512, desc.buffer.min_frames, desc.buffer.max_frames) : 512);

  if (const Json* v = member(value, "latency_frames")) {
    desc.latency_frames = static_cast<std::uint32_t>(read_uint(*v, at(where, "latency_frames"), 0, 1'000'000));
  }
  if (const Json* v = member(value, "source")) desc.source = read_source(*v, at(where, "source"));
  if (const Json* v = member(value, "sink")) desc.sink = read_sink(*v, at(where, "sink"));
  return desc;
}

FaultsDesc read_faults(const Json& value, const std::string& where) {
  expect_object(value, where);
  check_keys(value, where,
             {"unreadable_name", "no_default_input", "no_default_output", "configs_error", "no_float32",
              "build_error", "play_error", "timestamps", "lost_after_ms", "stream_error", "stalls"});
  FaultsDesc faults;
  faults.name_error = read_fault_text(value, "unreadable_name", where, "The device name could not be read.");
  faults.no_default_input =
      read_fault_text(value, "no_default_input", where, "The device has no default input configuration.");
  faults.no_default_output =
      read_fault_text(value, "no_default_output", where, "The device has no default output configuration.");
  faults.configs_error =
      read_fault_text(value, "configs_error", where, "The device's stream configurations could not be read.");
  if (const Json* v = member(value, "no_float32")) faults.no_float32 = read_bool(*v, at(where, "no_float32"));
  faults.build_error = read_fault_text(value, "build_error", where, "The device could not create the stream.");
  faults.play_error = read_fault_text(value, "play_error", where, "The device could not be started.");

  if (const Json* v = member(value, "timestamps")) {
    const std::string here = at(where, "timestamps");
    const Json* kind = v;
    if (v->is_object()) {
      check_keys(*v, here, {"kind", "after_ms"});
      kind = member(*v, "kind");
      if (kind == nullptr) fail(here, "missing member \"kind\"");
      if (const Json* after = member(*v, "after_ms")) {
        faults.timestamps_after_ns = read_ms_as_ns(*after, at(here, "after_ms"));
      }
    }
    const std::string name = read_string(*kind, here);
    if (name == "device_time") {
      faults.timestamps = TimestampFault::device_time;
    } else if (name == "time_base") {
      faults.timestamps = TimestampFault::time_base;
    } else {
      fail(here, "expected device_time or time_base");
    }
  }
  if (const Json* v = member(value, "lost_after_ms")) {
    faults.lost_after_ns = read_ms_as_ns(*v, at(where, "lost_after_ms"));
  }
  if (const Json* v = member(value, "stream_error")) {
    const std::string here = at(where, "stream_error");
    expect_object(*v, here);
    check_keys(*v, here, {"after_ms", "text"});
    const Json* after = member(*v, "after_ms");
    if (after == nullptr) fail(here, "missing member \"after_ms\"");
    faults.stream_error_after_ns = read_ms_as_ns(*after, at(here, "after_ms"));
    faults.stream_error_text = "The device reported an error.";
    if (const Json* text = member(*v, "text")) faults.stream_error_text = read_string(*text, at(here, "text"));
  }
  if (const Json* v = member(value, "stalls")) {
    const std::string here = at(where, "stalls");
    if (!v->is_array()) fail(here, "expected an array");
    for (std::size_t i = 0; i < v->size(); ++i) {
      const std::string item = here + "[" + std::to_string(i) + "]";
      const Json& entry = (*v)[i];
      expect_object(entry, item);
      check_keys(entry, item, {"at_ms", "duration_ms", "mode"});
      const Json* start = member(entry, "at_ms");
      const Json* duration = member(entry, "duration_ms");
      if (start == nullptr || duration == nullptr) fail(item, "expected members \"at_ms\" and \"duration_ms\"");
      Stall stall{read_ms_as_ns(*start, at(item, "at_ms")), read_ms_as_ns(*duration, at(item, "duration_ms")), false};
      if (const Json* mode = member(entry, "mode")) {
        const std::string name = read_string(*mode, at(item, "mode"));
        if (name != "delay" && name != "skip") fail(at(item, "mode"), "expected delay or skip");
        stall.skip = name == "skip";
      }
      faults.stalls.push_back(stall);
    }
    std::sort(faults.stalls.begin(), faults.stalls.end(),
              [](const Stall& a, const Stall& b) { return a.at_ns < b.at_ns; });
  }
  return faults;
}

DeviceDesc read_device(const Json& value, const std::string& where) {
  expect_object(value, where);
  check_keys(value, where, {"name", "uid", "id", "input", "output", "faults"});
  DeviceDesc device;
  const Json* name = member(value, "name");
  if (name == nullptr) fail(where, "missing member \"name\"");
  device.name = read_string(*name, at(where, "name"));
  device.uid = device.name;
  if (const Json* v = member(value, "uid")) {
    device.uid = read_string(*v, at(where, "uid"));
    if (device.uid.empty()) fail(at(where, "uid"), "expected a non-empty text");
  }
  if (const Json* v = member(value, "id")) {
    device.id = static_cast<DeviceId>(read_uint(*v, at(where, "id"), 1, UINT32_MAX));
  }
  if (const Json* v = member(value, "input")) device.input = read_direction(*v, at(where, "input"), Direction::input);
  if (const Json* v = member(value, "output")) {
    device.output = read_direction(*v, at(where, "output"), Direction::output);
  }
  if (const Json* v = member(value, "faults")) device.faults = read_faults(*v, at(where, "faults"));
  return device;
}

SystemDesc read_system(const Json& root) {
  SystemDesc system;
  const Json* devices = &root;
  if (root.is_object()) {
    check_keys(root, "", {"clock", "devices", "default_input", "default_output", "plugins"});
    if (const Json* v = member(root, "clock")) {
      const std::string name = read_string(*v, "clock");
      if (name == "realtime") {
        system.clock = ClockKind::realtime;
      } else if (name == "manual") {
        system.clock = ClockKind::manual;
      } else {
        fail("clock", "expected realtime or manual");
      }
    }
    if (const Json* v = member(root, "default_input")) system.default_input = read_string(*v, "default_input");
    if (const Json* v = member(root, "default_output")) system.default_output = read_string(*v, "default_output");
    if (const Json* v = member(root, "plugins")) {
      system.plugins = read_string(*v, "plugins");
      if (system.plugins->empty()) fail("plugins", "expected a non-empty text");
    }
    devices = member(root, "devices");
    if (devices == nullptr) fail("", "missing member \"devices\"");
  }
  if (!devices->is_array()) fail("devices", "expected an array");

  std::set<std::string> uids;
  std::set<DeviceId> ids;
  for (std::size_t i = 0; i < devices->size(); ++i) {
    const std::string where = "devices[" + std::to_string(i) + "]";
    DeviceDesc device = read_device((*devices)[i], where);
    if (!uids.insert(device.uid).second) fail(at(where, "uid"), "\"" + device.uid + "\" is used twice");
    if (device.id && !ids.insert(*device.id).second) fail(at(where, "id"), "used twice");
    system.devices.push_back(std::move(device));
  }
  return system;
}

}  // namespace

std::expected<SystemDesc, std::string> parse_description(std::string_view json_text) {
  Json root;
  try {
    root = Json::parse(json_text);
  } catch (const Json::exception& e) {
    return std::unexpected("Invalid audio device description: " + std::string(e.what()));
  }
  try {
    return read_system(root);
  } catch (const Invalid& e) {
    return std::unexpected("Invalid audio device description: " + e.text);
  } catch (const Json::exception& e) {
    return std::unexpected("Invalid audio device description: " + std::string(e.what()));
  }
}

SystemDesc builtin_description() {
  const auto direction = [](std::uint16_t channels, std::vector<RateRange> rates) {
    DirectionDesc d;
    d.channels = channels;
    d.rates = std::move(rates);
    d.default_rate = 48000;
    d.formats = {SampleFormat::f32};
    d.buffer = {true, 32, 4096};
    d.default_frames = 512;
    return d;
  };
  const std::vector<RateRange> common = {{44100, 44100}, {48000, 48000}, {96000, 96000}};

  SystemDesc system;
  system.default_input = "BuiltInMicrophoneDevice";
  system.default_output = "BuiltInSpeakerDevice";

  DeviceDesc mic{.name = "Built-in Microphone", .uid = "BuiltInMicrophoneDevice"};
  mic.input = direction(1, common);
  mic.input->source = {.kind = SourceDesc::Kind::sine, .frequency = 220.0, .amplitude = 0.1};

  DeviceDesc speakers{.name = "Built-in Speakers", .uid = "BuiltInSpeakerDevice"};
  speakers.output = direction(2, common);

  // The virtual pair: what is played into the output is what the microphone delivers.
  DeviceDesc virtual_output{.name = "Voice Changer Output", .uid = "Quavora_UID"};
  virtual_output.output = direction(2, common);
  DeviceDesc virtual_mic{.name = "Quavora Mic", .uid = "Quavora_2_UID"};
  virtual_mic.input = direction(2, common);
  virtual_mic.input->source = {.kind = SourceDesc::Kind::loopback, .device = "Quavora_UID"};

  system.devices = {std::move(mic), std::move(speakers), std::move(virtual_output), std::move(virtual_mic)};
  return system;
}

}  // namespace quavora::audio::sim
