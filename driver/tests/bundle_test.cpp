// The built bundle: one exported symbol, and a load through it as the server does.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "fixture.hpp"

namespace quavora::driver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::Optional;

constexpr const char* kLibrary = QUAVORA_MIC_LIBRARY;

TEST(Bundle, ExportsOnlyTheFactory) {
  std::string command = std::string("nm -D --defined-only '") + kLibrary + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  ASSERT_EQ(pclose(pipe), 0) << output;
  std::vector<std::string> names;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    if (!name.empty()) names.push_back(name);
  }
  EXPECT_THAT(names, ElementsAre("Nullsink_Create"));
}

TEST(Bundle, LoadsThroughTheFactoryAndFindsItsIcon) {
  namespace fs = std::filesystem;
  const fs::path contents = fs::path(kLibrary).parent_path().parent_path();
  EXPECT_TRUE(fs::is_regular_file(contents / "Info.json"));

  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto factory = reinterpret_cast<PlugInFactory>(dlsym(library, "Nullsink_Create"));
  ASSERT_NE(factory, nullptr);
  {
    FakeHost host;
    ValueRef wrong = uuid_create(*parse_uuid(kIUnknownUUID));
    EXPECT_EQ(factory(nullptr, wrong), nullptr);
    release(wrong);
    ValueRef type = uuid_create(*parse_uuid(kAudioServerPlugInTypeUUID));
    void* created = factory(nullptr, type);
    release(type);
    ASSERT_NE(created, nullptr);
    auto ref = static_cast<DriverRef>(created);
    const DriverInterface& driver = **ref;
    EXPECT_EQ(driver.reserved, nullptr);
    void* out = nullptr;
    ASSERT_EQ(driver.QueryInterface(created, *parse_uuid(kAudioServerPlugInDriverInterfaceUUID),
                                    &out),
              0);
    EXPECT_EQ(out, created);
    ASSERT_EQ(driver.Initialize(ref, host.interface()), 0);

    AudioObjectPropertyAddress icon{fourcc("icon"), kAudioObjectPropertyScopeGlobal, 0};
    ValueRef url = nullptr;
    std::uint32_t written = 0;
    ASSERT_EQ(driver.GetPropertyData(ref, 12, 0, &icon, 0, nullptr, sizeof url, &written, &url), 0);
    EXPECT_THAT(url_text(url),
                Optional(EndsWith("QuavoraVirtualMic.driver/Contents/Resources/Nullsink.icns")));
    release(url);

    // A block on the real queue reaches the host after the call returns.
    AudioObjectPropertyAddress rate{fourcc("nsrt"), kAudioObjectPropertyScopeGlobal, 0};
    const Float64 new_rate = 44100.0;
    ASSERT_EQ(driver.SetPropertyData(ref, 3, 0, &rate, 0, nullptr, sizeof new_rate, &new_rate), 0);
    EXPECT_EQ(driver.Release(created), 0u);
    EXPECT_EQ(dlclose(library), 0);  // joins the queue: no block runs after this
    EXPECT_LE(host.requests.size(), 1u);
  }
}

}  // namespace
}  // namespace quavora::driver::testing
