// Setters: what they store, what they tell the host, and when.
#include <syslog.h>

#include <bit>

#include "fixture.hpp"
#include "objects.hpp"

namespace quavora::driver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(MicTest, SettersNotifyTheirAddressesOnceAndNotWhenTheValueIsUnchanged) {
  struct Case {
    AudioObjectID object;
    const char* selector;
    std::uint32_t value;  // the raw 4 bytes
    Notification notified;
    AudioObjectID also_reads;  // the control sharing the value (0: none)
  };
  auto f = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  const std::vector<Case> cases = {
      {4, "sact", 0, {4, {fourcc("sact")}}, 0},
      {7, "sact", 0, {7, {fourcc("sact")}}, 0},
      {9, "bcvl", 1, {9, {fourcc("bcvl")}}, 6},
      {6, "bcvl", 0, {6, {fourcc("bcvl")}}, 9},
      {8, "lcsv", f(0.5f), {8, {fourcc("lcsv"), fourcc("lcdv")}}, 5},
      {5, "lcdv", f(-12.0f), {5, {fourcc("lcsv"), fourcc("lcdv")}}, 8},
      {10, "spcv", f(0.75f), {10, {fourcc("spcv")}}, 0},
      {11, "scci", 1, {11, {fourcc("scci")}}, 0},
  };
  for (const Case& c : cases) {
    host.notifications.clear();
    ASSERT_EQ(set(c.object, fourcc(c.selector), c.value), 0) << c.selector;
    EXPECT_THAT(host.notifications, ElementsAre(c.notified)) << c.object << " " << c.selector;
    const auto read = get<std::uint32_t>(c.object, fourcc(c.selector));
    if (c.also_reads != 0) {
      EXPECT_EQ(get<std::uint32_t>(c.also_reads, fourcc(c.selector)), read) << "shared value";
    }
    host.notifications.clear();
    ASSERT_EQ(set(c.object, fourcc(c.selector), c.value), 0);
    EXPECT_THAT(host.notifications, IsEmpty()) << "unchanged " << c.selector;
  }
  EXPECT_EQ(get<std::uint32_t>(4, fourcc("sact")), 0u);
  EXPECT_EQ(get<std::uint32_t>(7, fourcc("sact")), 0u);
  EXPECT_EQ(get<std::uint32_t>(9, fourcc("bcvl")), 0u);
}

TEST_F(MicTest, PitchAdjustIsClamped) {
  for (auto [in, stored] : {std::pair{1.5f, 1.0f}, {-0.25f, 0.0f}, {0.3f, 0.3f}}) {
    ASSERT_EQ(set(10, fourcc("spcv"), in), 0);
    EXPECT_EQ(get<Float32>(10, fourcc("spcv")), stored);
  }
}

TEST_F(MicTest, BoxNameAlwaysNotifies) {
  for (int i = 0; i < 2; ++i) {
    ValueRef name = string_create("Desk");
    ASSERT_EQ(set(2, fourcc("lnam"), name), 0);
    release(name);
  }
  EXPECT_THAT(host.notifications, ElementsAre(Notification{2, {fourcc("lnam")}},
                                              Notification{2, {fourcc("lnam")}}));
  EXPECT_EQ(get_string(2, fourcc("lnam")), "Desk");
}

TEST_F(MicTest, AcquiredChangeStoresItAndNotifiesTheBoxNowAndThePlugInFromTheQueue) {
  ASSERT_EQ(set(2, fourcc("bxon"), std::uint32_t{0}), 0);
  EXPECT_THAT(host.notifications,
              ElementsAre(Notification{2, {fourcc("bxon"), fourcc("bdv#")}}));
  EXPECT_EQ(host.storage_writes, 1);
  EXPECT_EQ(boolean_value(host.storage.at("box acquired")), false);
  EXPECT_EQ(queue.run_all(), 1u);
  EXPECT_THAT(host.notifications.back(), (Notification{1, {fourcc("dev#")}}));

  host.notifications.clear();
  ASSERT_EQ(set(2, fourcc("bxon"), std::uint32_t{0}), 0);  // unchanged
  EXPECT_EQ(queue.run_all(), 0u);
  EXPECT_THAT(host.notifications, IsEmpty());
  EXPECT_EQ(host.storage_writes, 1);

  ASSERT_EQ(set(2, fourcc("bxon"), std::uint32_t{5}), 0);
  EXPECT_EQ(boolean_value(host.storage.at("box acquired")), true);
  EXPECT_THAT(get_ids(1, fourcc("dev#")), ElementsAre(3u, 12u));
}

TEST_F(MicTest, IdentifyLogsAndNotifiesTwoSecondsLater) {
  const std::string line =
      "The identify property has been set on the Box implemented by the Nullsink driver.";
  EXPECT_EQ(set(2, fourcc("iden"), std::uint16_t{1}), kAudioHardwareBadPropertySizeError);
  EXPECT_THAT(log.lines(), ElementsAre(std::pair{LOG_NOTICE, line}));  // logged all the same
  EXPECT_THAT(queue.pending_delays(), IsEmpty());

  ASSERT_EQ(set(2, fourcc("iden"), std::uint32_t{1}), 0);
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_THAT(host.notifications, IsEmpty());
  EXPECT_THAT(queue.pending_delays(), ElementsAre(std::chrono::seconds(2)));
  queue.run_all();
  EXPECT_THAT(host.notifications, ElementsAre(Notification{2, {fourcc("iden")}}));
  EXPECT_EQ(get<std::uint32_t>(2, fourcc("iden")), 0u);  // not kept
}

TEST_F(MicTest, HostCallsMayReadThePlugInBack) {
  std::vector<std::uint32_t> seen;
  host.reenter = [&] {
    seen.push_back(get<std::uint32_t>(9, fourcc("bcvl")));
    seen.push_back(get<std::uint32_t>(2, fourcc("bxon")));
  };
  ASSERT_EQ(set(6, fourcc("bcvl"), std::uint32_t{1}), 0);
  ASSERT_EQ(set(2, fourcc("bxon"), std::uint32_t{0}), 0);  // storage write, then notification
  EXPECT_THAT(seen, ElementsAre(1u, 1u, 1u, 0u, 1u, 0u));
}

}  // namespace
}  // namespace quavora::driver::testing
