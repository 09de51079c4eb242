#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <unistd.h>

#include "quavora/hal/bundle.hpp"
#include "quavora/hal/dispatch.hpp"
#include "quavora/hal/plugin_interface.hpp"
#include "quavora/hal/values.hpp"

namespace quavora::hal {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

TEST(Values, ReferenceCountingAndConstants) {
  const std::size_t before = live_value_count();
  ValueRef text = string_create("Quavora_2_UID");
  EXPECT_EQ(live_value_count(), before + 1);
  EXPECT_EQ(retain(text), text);
  release(text);
  EXPECT_THAT(string_text(text), Optional(std::string_view("Quavora_2_UID")));
  release(text);
  EXPECT_EQ(live_value_count(), before);

  static const StaticString kConstant{"fixed"};
  release(retain(&kConstant));
  release(&kConstant);
  EXPECT_EQ(string_text(&kConstant), "fixed");
  EXPECT_EQ(live_value_count(), before);

  release(retain(boolean_true()));
  EXPECT_EQ(boolean_value(boolean_true()), true);
  EXPECT_EQ(boolean_value(boolean_false()), false);
  EXPECT_EQ(boolean_value(&kConstant), std::nullopt);
}

TEST(Values, StringsCompareExactlyAndKindsDoNotMix) {
  ValueRef a = string_create("Quavora_UID");
  ValueRef b = string_create("Quavora_UID");
  ValueRef c = string_create("quavora_uid");
  ValueRef n = number_create_i32(7);
  EXPECT_TRUE(string_equal(a, b));
  EXPECT_FALSE(string_equal(a, c));
  EXPECT_FALSE(string_equal(a, n));
  EXPECT_FALSE(string_equal(nullptr, nullptr));
  EXPECT_EQ(number_i32(n), 7);
  EXPECT_EQ(number_i32(a), std::nullopt);
  for (ValueRef v : {a, b, c, n}) release(v);
}

TEST(Values, UuidsParseFormatAndRoundTrip) {
  auto parsed = parse_uuid("443ABAB8-E7B3-491A-B985-BEB9187030DB");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)[0], 0x44);
  EXPECT_EQ((*parsed)[15], 0xDB);
  EXPECT_EQ(format_uuid(*parsed), "443abab8-e7b3-491a-b985-beb9187030db");
  EXPECT_EQ(parse_uuid(format_uuid(*parsed)), parsed);
  for (const char* bad : {"", "443ABAB8E7B3-491A-B985-BEB9187030DB0", "443ABAB8-E7B3-491A-B985-BEB9187030DG",
                          "443ABAB8-E7B3-491A-B985-BEB9187030D"}) {
    EXPECT_EQ(parse_uuid(bad), std::nullopt) << bad;
  }
  ValueRef uuid = uuid_create(*parsed);
  EXPECT_EQ(uuid_bytes(uuid), parsed);
  release(uuid);
}

TEST(Values, FileUrls) {
  ValueRef url = file_url_create("/a b/c.icns");
  EXPECT_EQ(url_path(url), "/a b/c.icns");
  EXPECT_EQ(url_text(url), "file:///a b/c.icns");
  release(url);
}

TEST(SerialDispatchQueue, RunsTasksInOrderAndDropsThoseNotYetDueWhenDestroyed) {
  std::vector<int> ran;
  std::promise<void> done;
  auto late = std::make_shared<bool>(false);
  {
    SerialDispatchQueue queue;
    queue.after(std::chrono::hours(1), [late] { *late = true; });
    for (int i = 0; i < 5; ++i) queue.async([&ran, i] { ran.push_back(i); });
    queue.after(std::chrono::milliseconds(1), [&done] { done.set_value(); });
    done.get_future().wait();
  }
  EXPECT_THAT(ran, ElementsAre(0, 1, 2, 3, 4));
  EXPECT_FALSE(*late);
}

TEST(ManualDispatchQueue, RecordsDelaysAndRunsInSubmissionOrder) {
  ManualDispatchQueue queue;
  std::vector<int> ran;
  queue.after(std::chrono::seconds(2), [&] { ran.push_back(1); });
  queue.async([&] {
    ran.push_back(2);
    queue.async([&] { ran.push_back(3); });
  });
  EXPECT_THAT(queue.pending_delays(), ElementsAre(std::chrono::seconds(2), std::chrono::seconds(0)));
  EXPECT_EQ(queue.run_all(), 3u);
  EXPECT_THAT(ran, ElementsAre(1, 2, 3));
}

TEST(Bundle, ResourcesComeFromTheBundleWithTheRightIdentifier) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() /
                        ("hal-bundle-" + std::to_string(::getpid())) / "Mic.driver";
  fs::create_directories(root / "Contents" / "Linux");
  fs::create_directories(root / "Contents" / "Resources");
  std::ofstream(root / "Contents" / "Linux" / "Mic.so") << "";
  std::ofstream(root / "Contents" / "Resources" / "icon.icns") << "icns";

  EXPECT_EQ(bundle_root_of_library(root / "Contents" / "Linux" / "Mic.so"), root);
  EXPECT_EQ(bundle_root_of_library(root / "Mic.so"), std::nullopt);
  EXPECT_EQ(bundle_identifier(root), std::nullopt);  // no Info file yet
  std::ofstream(root / "Contents" / "Info.json") << "{not json";
  EXPECT_EQ(bundle_identifier(root), std::nullopt);
  std::ofstream(root / "Contents" / "Info.json") << R"({"identifier": "com.example.Mic"})";
  EXPECT_EQ(bundle_identifier(root), "com.example.Mic");

  // The test program is not inside a bundle.
  static const char anchor = 0;
  LoadedLibraryBundle own(&anchor);
  EXPECT_EQ(own.root(), std::nullopt);
  EXPECT_EQ(own.resource("com.example.Mic", "icon.icns"), std::nullopt);
  fs::remove_all(root.parent_path());
}

}  // namespace
}  // namespace quavora::hal
