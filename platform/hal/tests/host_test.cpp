// The host side against the built virtual-microphone bundle, and the harness as a whole process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "quavora/hal/loopback.hpp"

namespace quavora::hal {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

constexpr const char* kBundle = QUAVORA_MIC_BUNDLE;
constexpr const char* kHarness = QUAVORA_HAL_HOST;

struct ProcessRun {
  int status;
  std::string output;  // stdout and stderr
};

ProcessRun run(const std::string& arguments) {
  const std::string command = std::string("'") + kHarness + "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quavora-hal-host-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::shared_ptr<LoadedPlugIn> load() {
    auto loaded = LoadedPlugIn::load(kBundle, dir_ / "storage.json");
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    return loaded ? std::shared_ptr<LoadedPlugIn>(std::move(*loaded)) : nullptr;
  }

  template <class T>
  OSStatus set(LoadedPlugIn& plugin, AudioObjectID object, std::uint32_t selector, T value) {
    AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, 0};
    return plugin.calls().SetPropertyData(plugin.driver(), object, 0, &address, 0, nullptr,
                                          sizeof value, &value);
  }

  fs::path dir_;
};

TEST_F(HostTest, HarnessLoopbackPassesAsAProcess) {
  const ProcessRun passed = run(std::string("loopback '") + kBundle + "' --storage '" +
                         (dir_ / "storage.json").string() + "'");
  EXPECT_EQ(passed.status, 0) << passed.output;
  EXPECT_THAT(passed.output, HasSubstr("matched what \"Voice Changer Output\" was given"));

  const ProcessRun missing = run("loopback '" + (dir_ / "none.driver").string() + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.output, HasSubstr("Not a plug-in bundle"));
  EXPECT_EQ(run("loopback").status, 2);
}

TEST_F(HostTest, PublishedDevicesAndStorageThatOutlivesALoad) {
  {
    auto plugin = load();
    ASSERT_TRUE(plugin);
    auto devices = plugin->devices();
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_EQ(devices->size(), 2u);
    const DeviceFacts& output = (*devices)[0];
    const DeviceFacts& mic = (*devices)[1];
    EXPECT_EQ(output.name, "Voice Changer Output");
    EXPECT_EQ(output.uid, "Quavora_UID");
    EXPECT_EQ(output.output_stream, 7u);
    EXPECT_EQ(output.input_stream, kAudioObjectUnknown);
    EXPECT_EQ(mic.name, "Quavora Mic");
    EXPECT_EQ(mic.uid, "Quavora_2_UID");
    EXPECT_EQ(mic.input_stream, 4u);
    EXPECT_EQ(mic.channels, 2);
    EXPECT_EQ(mic.nominal_rate, 48000.0);
    EXPECT_THAT(mic.rates, ElementsAre(44100.0, 48000.0, 96000.0));

    ASSERT_EQ(set(*plugin, 2, kAudioBoxPropertyAcquired, std::uint32_t{0}), 0);
    EXPECT_THAT(plugin->storage(), ElementsAre(Pair("box acquired", StoredValue{false})));
    EXPECT_THAT(plugin->property_changes(), Contains(Field(&PropertyChange::object, 2u)));
  }
  std::ifstream file(dir_ / "storage.json");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, HasSubstr("\"box acquired\": false"));

  auto plugin = load();
  ASSERT_TRUE(plugin);
  auto devices = plugin->devices();
  ASSERT_TRUE(devices) << devices.error();
  EXPECT_THAT(*devices, IsEmpty()) << "the box stays unacquired across loads";
}

TEST_F(HostTest, RequestedConfigurationChangesRunOnTheHostThread) {
  auto plugin = load();
  ASSERT_TRUE(plugin);
  ASSERT_EQ(set(*plugin, 12, kAudioDevicePropertyNominalSampleRate, Float64{96000.0}), 0);
  ASSERT_TRUE(plugin->wait_performed(1, std::chrono::seconds(10)));
  auto performed = plugin->performed_changes();
  ASSERT_EQ(performed.size(), 1u);
  EXPECT_EQ(performed[0].device, 3u);
  EXPECT_EQ(performed[0].action, 1u);
  EXPECT_EQ(performed[0].status, 0);
  auto devices = plugin->devices();
  ASSERT_TRUE(devices) << devices.error();
  for (const DeviceFacts& device : *devices) EXPECT_EQ(device.nominal_rate, 96000.0) << device.name;
}

TEST_F(HostTest, LoopbackThroughTheLoadedBundle) {
  auto plugin = load();
  ASSERT_TRUE(plugin);
  LoopbackOptions options;
  options.buffer_frames = 256;
  options.cycles = 24;
  auto report = run_loopback(plugin, options);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->frames_read, 24u * 256u);
  EXPECT_GE(report->frames_matched, 11u * 256u);

  options.input_device = "Voice Changer Output";
  auto wrong = run_loopback(plugin, options);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "The device \"Voice Changer Output\" has no input stream");
}

}  // namespace
}  // namespace quavora::hal
