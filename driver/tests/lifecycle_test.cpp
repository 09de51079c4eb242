// Factory, references, errors, storage across loads, and the configuration-change protocol.
#include <functional>
#include <limits>
#include <tuple>

#include "fixture.hpp"
#include "objects.hpp"
#include "plugin.hpp"

namespace quavora::driver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(MicTest, FactoryAndQueryInterfaceAnswerOnlyTheirUuids) {
  ValueRef other = uuid_create(*parse_uuid(kIUnknownUUID));
  EXPECT_EQ(create(other), nullptr);
  EXPECT_EQ(create(nullptr), nullptr);
  release(other);

  void* driver_ptr = const_cast<DriverInterface**>(ref());
  const std::uint32_t count = driver().AddRef(driver_ptr);  // one from load()'s query
  EXPECT_EQ(count, 2u);
  void* out = nullptr;
  EXPECT_EQ(driver().QueryInterface(driver_ptr, *parse_uuid(kIUnknownUUID), &out), 0);
  EXPECT_EQ(out, driver_ptr);
  EXPECT_EQ(driver().QueryInterface(driver_ptr, *parse_uuid(kAudioServerPlugInTypeUUID), &out),
            kNoInterface);
  EXPECT_EQ(driver().QueryInterface(driver_ptr, *parse_uuid(kIUnknownUUID), nullptr),
            kAudioHardwareIllegalOperationError);
  EXPECT_EQ(driver().Release(driver_ptr), 2u);
  EXPECT_EQ(driver().Release(driver_ptr), 1u);
  EXPECT_EQ(driver().Release(driver_ptr), 0u);
  EXPECT_EQ(driver().Release(driver_ptr), 0u);  // never below zero
}

TEST_F(MicTest, EveryEntryRefusesAForeignDriverReference) {
  const DriverInterface* foreign_table = &driver();
  DriverRef bad = &foreign_table;
  void* bad_ptr = const_cast<DriverInterface**>(bad);
  const OSStatus obj = kAudioHardwareBadObjectError;
  auto where = address(fourcc("lnam"));
  std::uint32_t size = 0;
  Boolean flag = 0;
  void* out = nullptr;
  Float64 sample_time = 0;
  std::uint64_t host_time = 0, seed = 0;
  float buffer[4] = {};
  AudioServerPlugInIOCycleInfo cycle{};
  EXPECT_EQ(driver().QueryInterface(bad_ptr, *parse_uuid(kIUnknownUUID), &out), obj);
  EXPECT_EQ(driver().AddRef(bad_ptr), 0u);
  EXPECT_EQ(driver().Release(bad_ptr), 0u);
  EXPECT_EQ(driver().Initialize(bad, host.interface()), obj);
  EXPECT_EQ(driver().CreateDevice(bad, nullptr, nullptr, nullptr), obj);
  EXPECT_EQ(driver().DestroyDevice(bad, 3), obj);
  EXPECT_EQ(driver().AddDeviceClient(bad, 3, nullptr), obj);
  EXPECT_EQ(driver().RemoveDeviceClient(bad, 3, nullptr), obj);
  EXPECT_EQ(driver().PerformDeviceConfigurationChange(bad, 3, 2, nullptr), obj);
  EXPECT_EQ(driver().AbortDeviceConfigurationChange(bad, 3, 2, nullptr), obj);
  EXPECT_FALSE(driver().HasProperty(bad, 3, 0, &where));
  EXPECT_EQ(driver().IsPropertySettable(bad, 3, 0, &where, &flag), obj);
  EXPECT_EQ(driver().GetPropertyDataSize(bad, 3, 0, &where, 0, nullptr, &size), obj);
  EXPECT_EQ(driver().GetPropertyData(bad, 3, 0, &where, 0, nullptr, 8, &size, &out), obj);
  EXPECT_EQ(driver().SetPropertyData(bad, 2, 0, &where, 0, nullptr, 8, &out), obj);
  EXPECT_EQ(driver().StartIO(bad, 3, 0), obj);
  EXPECT_EQ(driver().StopIO(bad, 3, 0), obj);
  EXPECT_EQ(driver().GetZeroTimeStamp(bad, 3, 0, &sample_time, &host_time, &seed), obj);
  EXPECT_EQ(driver().WillDoIOOperation(bad, 3, 0, 0, &flag, &flag), obj);
  EXPECT_EQ(driver().BeginIOOperation(bad, 3, 0, 0, 1, &cycle), obj);
  EXPECT_EQ(driver().DoIOOperation(bad, 3, 7, 0, 0, 1, &cycle, buffer, nullptr), obj);
  EXPECT_EQ(driver().EndIOOperation(bad, 3, 0, 0, 1, &cycle), obj);
}

TEST_F(MicTest, ErrorsLeaveTheStateAsItWas) {
  using S = OSStatus;
  const S nope = kAudioHardwareIllegalOperationError, obj = kAudioHardwareBadObjectError,
          who = kAudioHardwareUnknownPropertyError, siz = kAudioHardwareBadPropertySizeError;
  auto nsrt = address(fourcc("nsrt"));
  std::uint32_t size = 0;
  Boolean flag = 0;
  std::byte buffer[64] = {};

  struct Case {
    const char* what;
    std::function<S()> call;
    S expected;
  };
  const std::vector<Case> cases = {
      {"settable: null address", [&] { return driver().IsPropertySettable(ref(), 3, 0, nullptr, &flag); }, nope},
      {"settable: null out", [&] { return driver().IsPropertySettable(ref(), 3, 0, &nsrt, nullptr); }, nope},
      {"size: null out", [&] { return driver().GetPropertyDataSize(ref(), 3, 0, &nsrt, 0, nullptr, nullptr); }, nope},
      {"get: null data", [&] { return driver().GetPropertyData(ref(), 3, 0, &nsrt, 0, nullptr, 8, &size, nullptr); }, nope},
      {"get: null size out", [&] { return driver().GetPropertyData(ref(), 3, 0, &nsrt, 0, nullptr, 8, nullptr, buffer); }, nope},
      {"set: null address", [&] { return driver().SetPropertyData(ref(), 3, 0, nullptr, 0, nullptr, 8, buffer); }, nope},
      {"settable: object 0", [&] { return driver().IsPropertySettable(ref(), 0, 0, &nsrt, &flag); }, obj},
      {"size: object 13", [&] { return driver().GetPropertyDataSize(ref(), 13, 0, &nsrt, 0, nullptr, &size); }, obj},
      {"get: object 13", [&] { return get_raw(13, nsrt, 8, buffer, &size); }, obj},
      {"set: object 13", [&] { return set(13, fourcc("nsrt"), 48000.0); }, obj},
      {"get: rate on a stream", [&] { return get_raw(4, nsrt, 8, buffer, &size); }, who},
      {"get: box name on the plug-in", [&] { return get_raw(1, address(fourcc("lnam")), 8, buffer, &size); }, who},
      {"get: mute value on a volume", [&] { return get_raw(5, address(fourcc("bcvl")), 8, buffer, &size); }, who},
      {"settable: available items", [&] { auto a = address(fourcc("scai")); return driver().IsPropertySettable(ref(), 11, 0, &a, &flag); }, who},
      {"settable: item name", [&] { auto a = address(fourcc("scin")); return driver().IsPropertySettable(ref(), 11, 0, &a, &flag); }, who},
      {"set: device name", [&] { return set(3, fourcc("lnam"), boolean_true()); }, who},
      {"set: plug-in owned objects", [&] { return set(1, fourcc("ownd"), std::uint32_t{2}); }, who},
      {"get: rate into 4 bytes", [&] { return get_raw(3, nsrt, 4, buffer, &size); }, siz},
      {"get: box device list into 3 bytes", [&] { return get_raw(2, address(fourcc("bdv#")), 3, buffer, &size); }, siz},
      {"get: stereo channels into 4 bytes", [&] { return get_raw(3, address(fourcc("dch2"), kAudioObjectPropertyScopeInput), 4, buffer, &size); }, siz},
      {"get: channel layout into 51 bytes", [&] { return get_raw(12, address(fourcc("srnd"), kAudioObjectPropertyScopeOutput), 51, buffer, &size); }, siz},
      {"get: translate with a 4-byte qualifier", [&] { ValueRef uid = nullptr; return get_raw(1, address(fourcc("uidd")), 4, buffer, &size, &uid, 4); }, siz},
      {"get: translate into 3 bytes", [&] { ValueRef uid = nullptr; return get_raw(1, address(fourcc("uidd")), 3, buffer, &size, &uid, 8); }, siz},
      {"get: item name 2", [&] { std::uint32_t item = 2; return get_raw(11, address(fourcc("scin")), 8, buffer, &size, &item, 4); }, nope},
      {"set: rate of 8 bytes as a float", [&] { return set(3, fourcc("nsrt"), 96000.0f); }, siz},
      {"set: rate 22050", [&] { return set(12, fourcc("nsrt"), 22050.0); }, nope},
      {"set: stream format at 22050", [&] { return set(7, fourcc("sfmt"), stream_format(22050.0)); }, nope},
      {"set: mono stream format", [&] { auto f = stream_format(96000.0); f.channels_per_frame = 1; return set(4, fourcc("pft "), f); }, kAudioDeviceUnsupportedFormatError},
      {"set: integer stream format", [&] { auto f = stream_format(96000.0); f.format_flags = 12; return set(4, fourcc("sfmt"), f); }, kAudioDeviceUnsupportedFormatError},
      {"set: box name of 4 bytes", [&] { return set(2, fourcc("lnam"), std::uint32_t{0}); }, siz},
      {"set: box name from null data", [&] { auto a = address(fourcc("lnam")); return driver().SetPropertyData(ref(), 2, 0, &a, 0, nullptr, 8, nullptr); }, nope},
      {"set: mute of 8 bytes", [&] { return set(9, fourcc("bcvl"), std::uint64_t{1}); }, siz},
      {"set: volume as a double", [&] { return set(8, fourcc("lcsv"), 0.5); }, siz},
      {"set: volume scalar NaN", [&] { return set(8, fourcc("lcsv"), std::numeric_limits<float>::quiet_NaN()); }, nope},
      {"set: volume decibels +inf", [&] { return set(5, fourcc("lcdv"), std::numeric_limits<float>::infinity()); }, nope},
      {"set: volume decibels -inf", [&] { return set(5, fourcc("lcdv"), -std::numeric_limits<float>::infinity()); }, nope},
      {"set: pitch NaN", [&] { return set(10, fourcc("spcv"), std::numeric_limits<float>::quiet_NaN()); }, nope},
      {"set: pitch inf", [&] { return set(10, fourcc("spcv"), std::numeric_limits<float>::infinity()); }, nope},
      {"icon without its resource", [&] { resources = {}; return get_raw(3, address(fourcc("icon")), 8, buffer, &size); }, kAudioHardwareUnspecifiedError},
      {"create device", [&] { return driver().CreateDevice(ref(), nullptr, nullptr, nullptr); }, kAudioHardwareUnsupportedOperationError},
      {"destroy device", [&] { return driver().DestroyDevice(ref(), 3); }, kAudioHardwareUnsupportedOperationError},
      {"add client to the box", [&] { return driver().AddDeviceClient(ref(), 2, nullptr); }, obj},
      {"remove client from a stream", [&] { return driver().RemoveDeviceClient(ref(), 4, nullptr); }, obj},
      {"abort on the plug-in", [&] { return driver().AbortDeviceConfigurationChange(ref(), 1, 1, nullptr); }, obj},
      {"perform on a control", [&] { return driver().PerformDeviceConfigurationChange(ref(), 11, 2, nullptr); }, obj},
      {"perform a rate change nobody asked for", [&] { return driver().PerformDeviceConfigurationChange(ref(), 3, 1, nullptr); }, obj},
      {"initialize without a host", [&] { return driver().Initialize(ref(), nullptr); }, nope},
      {"stop IO that never started", [&] { return driver().StopIO(ref(), 12, 0); }, nope},
      {"start IO on a stream", [&] { return driver().StartIO(ref(), 4, 0); }, obj},
      {"IO on the box", [&] { return driver().DoIOOperation(ref(), 2, 7, 0, 0, 1, nullptr, buffer, nullptr); }, obj},
      {"IO on a control", [&] { return driver().DoIOOperation(ref(), 3, 8, 0, 0, 1, nullptr, buffer, nullptr); }, obj},
  };
  const auto snapshot = [&] {
    return std::tuple{get<Float64>(3, fourcc("nsrt")), get<Float32>(8, fourcc("lcsv")),
                      get<Float32>(10, fourcc("spcv")), get_ids(3, fourcc("ownd")),
                      get_string(2, fourcc("lnam")), get<std::uint32_t>(9, fourcc("bcvl"))};
  };
  const auto before = snapshot();
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  queue.run_all();
  EXPECT_EQ(snapshot(), before);
  EXPECT_THAT(host.notifications, IsEmpty());
  EXPECT_THAT(host.requests, IsEmpty());
}

TEST_F(MicTest, ValidClientAndAbortCallsRecordNothing) {
  for (AudioObjectID device : {3u, 12u}) {
    EXPECT_EQ(driver().AddDeviceClient(ref(), device, nullptr), 0);
    EXPECT_EQ(driver().RemoveDeviceClient(ref(), device, nullptr), 0);
    EXPECT_EQ(driver().AbortDeviceConfigurationChange(ref(), device, 1, nullptr), 0);
    EXPECT_EQ(driver().PerformDeviceConfigurationChange(ref(), device, 7, nullptr), 0);
  }
  EXPECT_EQ(get<Float64>(3, fourcc("nsrt")), 48000.0);
}

TEST_F(MicTest, BoxAcquiredSurvivesAReloadThroughHostStorage) {
  EXPECT_THAT(host.storage_reads, ElementsAre("box acquired"));
  ASSERT_EQ(set(2, fourcc("bxon"), std::uint32_t{0}), 0);
  EXPECT_EQ(boolean_value(host.storage.at("box acquired")), false);
  // Everything else starts over on the next load.
  ASSERT_EQ(set(9, fourcc("bcvl"), std::uint32_t{1}), 0);
  ValueRef name = string_create("Renamed");
  ASSERT_EQ(set(2, fourcc("lnam"), name), 0);
  release(name);

  load();
  EXPECT_EQ(get<std::uint32_t>(2, fourcc("bxon")), 0u);
  EXPECT_THAT(get_ids(1, fourcc("dev#")), IsEmpty());
  EXPECT_THAT(get_ids(2, fourcc("bdv#")), IsEmpty());
  EXPECT_THAT(get_ids(1, fourcc("ownd")), ElementsAre(2u));
  EXPECT_EQ(get_string(3, fourcc("lnam")), "Voice Changer Output");  // devices still answer
  EXPECT_EQ(get<std::uint32_t>(9, fourcc("bcvl")), 0u);
  EXPECT_EQ(get_string(2, fourcc("lnam")), "Quavora");
}

TEST_F(MicTest, StoredAcquiredValueIsReadAsABooleanOrANumber) {
  struct Case {
    ValueRef stored;
    std::uint32_t expected;
  };
  for (const Case& c : std::vector<Case>{{boolean_false(), 0},
                                         {boolean_true(), 1},
                                         {number_create_i32(0), 0},
                                         {number_create_i32(-3), 1},
                                         {string_create("no"), 1},
                                         {nullptr, 1}}) {
    host.store("box acquired", c.stored);
    const std::size_t live = live_value_count();
    load();
    EXPECT_EQ(get<std::uint32_t>(2, fourcc("bxon")), c.expected);
    EXPECT_EQ(live_value_count(), live) << "the value read was released";
  }
}

TEST_F(MicTest, RateChangeWaitsForTheHostAndMovesBothDevicesAndStreams) {
  ASSERT_EQ(set(12, fourcc("nsrt"), 96000.0), 0);
  for (AudioObjectID device : {3u, 12u}) EXPECT_EQ(get<Float64>(device, fourcc("nsrt")), 48000.0);
  EXPECT_THAT(host.requests, IsEmpty());  // sent from the queue, not inside the call
  EXPECT_EQ(queue.run_all(), 1u);
  EXPECT_THAT(host.requests, ElementsAre(ConfigurationRequest{3, 1}));
  EXPECT_THAT(host.notifications, IsEmpty());

  ASSERT_EQ(driver().PerformDeviceConfigurationChange(ref(), 3, 1, nullptr), 0);
  for (AudioObjectID device : {3u, 12u}) EXPECT_EQ(get<Float64>(device, fourcc("nsrt")), 96000.0);
  for (AudioObjectID stream : {4u, 7u}) {
    EXPECT_EQ(get<StreamFormat>(stream, fourcc("sfmt")), stream_format(96000.0));
    EXPECT_EQ(get<StreamFormat>(stream, fourcc("pft ")), stream_format(96000.0));
  }

  ASSERT_EQ(set(3, fourcc("nsrt"), 96000.0), 0);  // the current rate: nothing to request
  EXPECT_EQ(queue.run_all(), 0u);

  ASSERT_EQ(set(4, fourcc("pft "), stream_format(44100.0)), 0);  // a stream names device 3 too
  EXPECT_EQ(queue.run_all(), 1u);
  EXPECT_THAT(host.requests, ElementsAre(ConfigurationRequest{3, 1}, ConfigurationRequest{3, 1}));
  ASSERT_EQ(driver().PerformDeviceConfigurationChange(ref(), 12, 1, nullptr), 0);
  EXPECT_EQ(get<Float64>(3, fourcc("nsrt")), 44100.0);
}

TEST_F(MicTest, ClockSourceRequestsListingOrHidingThePitchControl) {
  ASSERT_EQ(set(11, fourcc("scci"), std::uint32_t{7}), 0);  // non-zero is item 1
  EXPECT_EQ(get<std::uint32_t>(11, fourcc("scci")), 1u);
  EXPECT_THAT(get_ids(3, fourcc("ownd")), ElementsAre(7u, 11u));  // until the host performs it
  queue.run_all();
  ASSERT_THAT(host.requests, ElementsAre(ConfigurationRequest{3, 2}));
  ASSERT_EQ(driver().PerformDeviceConfigurationChange(ref(), 3, 2, nullptr), 0);
  EXPECT_THAT(get_ids(3, fourcc("ownd")), ElementsAre(7u, 10u, 11u));

  ASSERT_EQ(set(11, fourcc("scci"), std::uint32_t{0}), 0);
  queue.run_all();
  EXPECT_THAT(host.requests, ElementsAre(ConfigurationRequest{3, 2}, ConfigurationRequest{3, 3}));
  ASSERT_EQ(driver().PerformDeviceConfigurationChange(ref(), 3, 3, nullptr), 0);
  EXPECT_THAT(get_ids(3, fourcc("ctrl")), ElementsAre(11u));
  auto pan = address(fourcc("spcv"));
  EXPECT_TRUE(driver().HasProperty(ref(), 10, 0, &pan));  // answered while hidden
}

TEST(TicksPerFrame, AreComputedInFloatingPointFromTheTimebase) {
  struct Case {
    Timebase timebase;
    double rate;
    double expected;
  };
  for (const Case& c : std::vector<Case>{{{1, 1}, 48000.0, 1e9 / 48000.0},
                                         {{125, 3}, 48000.0, 500.0},
                                         {{125, 3}, 96000.0, 250.0},
                                         {{3, 125}, 44100.0, 125.0 / 3.0 * 1e9 / 44100.0}}) {
    EXPECT_DOUBLE_EQ(host_ticks_per_frame(c.timebase, c.rate), c.expected);
  }
  EXPECT_DOUBLE_EQ(adjusted_ticks_per_frame(500.0, 0.5f), 500.0);
  EXPECT_DOUBLE_EQ(adjusted_ticks_per_frame(500.0, 0.0f), 505.0);  // 1 % slower
  EXPECT_DOUBLE_EQ(adjusted_ticks_per_frame(500.0, 1.0f), 495.0);  // 1 % faster
}

}  // namespace
}  // namespace quavora::driver::testing
