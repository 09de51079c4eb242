// Device list and device facts as the description gives them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim_test_support.hpp"

namespace quavora::audio::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kStudio = R"({
  "clock": "manual",
  "default_input": "Desk Mic",
  "default_output": "usb-out",
  "devices": [
    {"name": "Desk Mic",
     "input": {"channels": 1, "rates": [44100, {"min": 8000, "max": 96000}], "rate": 44100,
               "formats": ["i16", "f32"], "buffer": {"default": 256, "min": 64, "max": 1024}}},
    {"name": "USB Audio", "uid": "usb-out", "id": 7,
     "output": {"channels": 6, "buffer": "unknown"}},
    {"name": "USB Audio", "uid": "usb-in",
     "input": {"channels": 2}, "output": {"channels": 2}},
    {"name": "Nothing", "uid": "none"}
  ]})";

TEST(SimDescription, ListsDevicesInOrderWithTheirFacts) {
  auto host = open_manual(kStudio);
  ASSERT_TRUE(host);
  auto ids = host->devices();
  ASSERT_TRUE(ids.has_value()) << ids.error();
  // Explicit ids are kept; the others are handed out from 1 without clashing.
  ASSERT_THAT(*ids, ElementsAre(1, 7, 2, 3));

  EXPECT_EQ(host->device_name(1), "Desk Mic");
  EXPECT_EQ(host->device_uid(1), "Desk Mic");  // the name when no UID is given
  EXPECT_EQ(host->device_name(7), "USB Audio");
  EXPECT_EQ(host->device_uid(2), "usb-in");
  EXPECT_EQ(host->device_for_uid("usb-out"), 7u);
  EXPECT_FALSE(host->device_for_uid("USB-OUT").has_value());

  auto mic = host->default_config(1, Direction::input);
  ASSERT_TRUE(mic.has_value()) << mic.error();
  EXPECT_EQ(*mic, (SupportedStreamConfig{1, 44100, {true, 64, 1024}, SampleFormat::i16}));
  EXPECT_FALSE(host->default_config(1, Direction::output).has_value());

  auto ranges = host->supported_configs(1, Direction::input);
  ASSERT_TRUE(ranges.has_value());
  const SupportedBufferSize buffer{true, 64, 1024};
  EXPECT_THAT(*ranges, ElementsAre(SupportedConfigRange{1, 44100, 44100, buffer, SampleFormat::i16},
                                   SupportedConfigRange{1, 8000, 96000, buffer, SampleFormat::i16},
                                   SupportedConfigRange{1, 44100, 44100, buffer, SampleFormat::f32},
                                   SupportedConfigRange{1, 8000, 96000, buffer, SampleFormat::f32}));
  EXPECT_EQ(host->supported_configs(1, Direction::output), std::vector<SupportedConfigRange>{});

  auto six = host->default_config(7, Direction::output);
  ASSERT_TRUE(six.has_value());
  EXPECT_EQ(*six, (SupportedStreamConfig{6, 48000, {}, SampleFormat::f32}));

  // A device with no streams is still listed; it simply has no configuration.
  EXPECT_FALSE(host->default_config(3, Direction::input).has_value());
  EXPECT_FALSE(host->default_config(3, Direction::output).has_value());

  EXPECT_EQ(host->device_name(99).error(), kDeviceNotAvailableText);
}

TEST(SimDescription, DefaultDevicesFollowTheDescriptionAndCanBeChanged) {
  auto host = open_manual(kStudio);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->default_device(Direction::input), 1u);   // by name
  EXPECT_EQ(host->default_device(Direction::output), 7u);  // by UID

  ASSERT_TRUE(host->set_default_device(Direction::input, 2).has_value());
  EXPECT_EQ(host->default_device(Direction::input), 2u);
  EXPECT_EQ(host->set_default_device(Direction::input, 7).error(), kInvalidArgumentText);  // output only

  // Without defaults in the description, the first device of each direction is the default.
  auto plain = open_manual(R"([{"name": "Out", "output": {}}, {"name": "In", "input": {}}])");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->default_device(Direction::input), 2u);
  EXPECT_EQ(plain->default_device(Direction::output), 1u);
  auto empty = open_manual(R"({"devices": []})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->default_device(Direction::input).error(), "There is no default input device.");
}

TEST(SimDescription, BuiltInSetHasTheVirtualPair) {
  auto host = open_simulated_host("", ClockKind::manual);
  ASSERT_TRUE(host.has_value()) << host.error();
  auto& sim = **host;
  std::vector<std::string> names;
  const auto ids = sim.devices();
  ASSERT_TRUE(ids.has_value());
  for (DeviceId id : *ids) names.push_back(*sim.device_name(id));
  EXPECT_THAT(names, ElementsAre("Built-in Microphone", "Built-in Speakers", "Voice Changer Output", "Quavora Mic"));

  const DeviceId out = *sim.device_for_uid("Quavora_UID");
  const DeviceId mic = *sim.device_for_uid("Quavora_2_UID");
  EXPECT_EQ(sim.device_name(out), "Voice Changer Output");
  EXPECT_EQ(sim.device_name(mic), "Quavora Mic");
  EXPECT_TRUE(sim.default_config(out, Direction::output).has_value());
  EXPECT_FALSE(sim.default_config(out, Direction::input).has_value());
  EXPECT_EQ(sim.default_config(mic, Direction::input)->channels, 2);
  EXPECT_FALSE(sim.default_config(mic, Direction::output).has_value());
  EXPECT_EQ(sim.device_name(*sim.default_device(Direction::input)), "Built-in Microphone");
  EXPECT_EQ(sim.device_name(*sim.default_device(Direction::output)), "Built-in Speakers");
}

TEST(SimDescription, ClockComesFromTheArgumentThenTheDescription) {
  const std::string manual = R"({"clock": "manual", "devices": []})";
  EXPECT_EQ((*open_simulated_host(manual))->clock(), ClockKind::manual);
  EXPECT_EQ((*open_simulated_host(manual, ClockKind::realtime))->clock(), ClockKind::realtime);
  EXPECT_EQ((*open_simulated_host(R"({"devices": []})"))->clock(), ClockKind::realtime);
  EXPECT_EQ((*open_simulated_host(R"({"devices": []})"))->advance(1ms).error(),
            "The simulated audio system runs on the real-time clock.");
}

TEST(SimDescription, InlineTextOrFilePath) {
  const auto path = std::filesystem::temp_directory_path() / ("sim-desc-" + std::to_string(::getpid()) + ".json");
  std::ofstream(path) << R"([{"name": "From File", "output": {}}])";

  auto from_file = open_simulated_host(path.string(), ClockKind::manual);
  ASSERT_TRUE(from_file.has_value()) << from_file.error();
  EXPECT_EQ((*from_file)->device_name(1), "From File");

  // Leading blanks do not turn inline JSON into a path.
  auto inline_text = open_simulated_host("  \n [{\"name\": \"Inline\", \"input\": {}}]", ClockKind::manual);
  ASSERT_TRUE(inline_text.has_value()) << inline_text.error();
  EXPECT_EQ((*inline_text)->device_name(1), "Inline");

  auto missing = open_simulated_host((path.string() + ".missing"), ClockKind::manual);
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), HasSubstr(path.string() + ".missing"));

  ::setenv("QUAVORA_AUDIO_SIM", path.string().c_str(), 1);
  auto from_env = default_host();
  ::unsetenv("QUAVORA_AUDIO_SIM");
  ASSERT_TRUE(from_env.has_value()) << from_env.error();
  EXPECT_EQ((*from_env)->device_name(1), "From File");
  std::filesystem::remove(path);
}

TEST(SimDescription, RejectsInvalidDescriptionsNamingThePlace) {
  const struct {
    std::string json;
    std::string where;
  } cases[] = {
      {R"({"devices": [)", "parse error"},
      {R"({"device": []})", "unknown member \"device\""},
      {R"({"clock": "fast", "devices": []})", "clock: expected realtime or manual"},
      {R"([{"uid": "x"}])", "devices[0]: missing member \"name\""},
      {R"([{"name": "A", "input": {"channels": 0}}])", "devices[0].input.channels: expected an integer from 1 to 64"},
      {R"([{"name": "A", "input": {"chanels": 2}}])", "devices[0].input: unknown member \"chanels\""},
      {R"([{"name": "A", "output": {"rates": [44100], "rate": 48000}}])", "devices[0].output.rate: not within"},
      {R"([{"name": "A", "output": {"formats": ["f33"]}}])", "devices[0].output.formats[0]: unknown sample format"},
      {R"([{"name": "A", "output": {"buffer": {"min": 64, "max": 128, "default": 512}}}])",
       "devices[0].output.buffer.default: outside"},
      {R"([{"name": "A", "output": {"sink": {"kind": "tape"}}}])", "devices[0].output.sink.kind"},
      {R"([{"name": "A", "input": {"source": {"kind": "wav"}}}])", "devices[0].input.source: missing member \"path\""},
      {R"([{"name": "A", "output": {"source": {"kind": "sine"}}}])", "unknown member \"source\""},
      {R"([{"name": "A"}, {"name": "A"}])", "devices[1].uid: \"A\" is used twice"},
      {R"([{"name": "A", "id": 3}, {"name": "B", "id": 3}])", "devices[1].id: used twice"},
      {R"([{"name": "A", "faults": {"stalls": [{"at_ms": 5}]}}])", "devices[0].faults.stalls[0]"},
      {R"([{"name": "A", "faults": {"timestamps": "late"}}])", "devices[0].faults.timestamps"},
      {R"([{"name": "A", "faults": {"build_error": ""}}])", "devices[0].faults.build_error"},
  };
  for (const auto& c : cases) {
    auto host = open_simulated_host(c.json, ClockKind::manual);
    ASSERT_FALSE(host.has_value()) << c.json;
    EXPECT_THAT(host.error(), HasSubstr("Invalid audio device description: ")) << c.json;
    EXPECT_THAT(host.error(), HasSubstr(c.where)) << c.json;
  }
}

}  // namespace
}  // namespace quavora::audio::testing
