#pragma once
// A loaded plug-in behind its driver interface, with a fake host (notifications, storage,
// configuration-change requests), a fake clock, a manual dispatch queue and a fake icon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quavora/driver/virtual_mic.hpp"

namespace quavora::driver::testing {

using namespace hal;

struct Notification {
  AudioObjectID object;
  std::vector<std::uint32_t> selectors;
  bool operator==(const Notification&) const = default;
};

struct ConfigurationRequest {
  AudioObjectID device;
  std::uint64_t action;
  bool operator==(const ConfigurationRequest&) const = default;
};

// Host storage outlives a plug-in load, as the server's does.
class FakeHost {
 public:
  FakeHost() : binding_{table(), this} {}
  ~FakeHost() {
    for (auto& [key, value] : storage) release(value);
  }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  const HostInterface* interface() const { return &binding_.table; }
  void store(const std::string& key, ValueRef value) {
    if (auto found = storage.find(key); found != storage.end()) release(found->second);
    storage[key] = value;
  }

  std::vector<Notification> notifications;
  std::vector<ConfigurationRequest> requests;
  std::map<std::string, ValueRef> storage;  // one reference each
  std::vector<std::string> storage_reads;
  int storage_writes = 0;
  // Called from inside PropertiesChanged and WriteToStorage, as a host that reads back would.
  std::function<void()> reenter;

 private:
  struct Binding {
    HostInterface table;
    FakeHost* owner;
  };
  static FakeHost& of(const HostInterface* host) {
    return *reinterpret_cast<const Binding*>(host)->owner;
  }
  static HostInterface table() {
    return {
        [](const HostInterface* host, AudioObjectID object, std::uint32_t count,
           const AudioObjectPropertyAddress* addresses) -> OSStatus {
          Notification notification{object, {}};
          for (std::uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(addresses[i].scope, kAudioObjectPropertyScopeGlobal);
            EXPECT_EQ(addresses[i].element, kAudioObjectPropertyElementMain);
            notification.selectors.push_back(addresses[i].selector);
          }
          of(host).notifications.push_back(notification);
          if (of(host).reenter) of(host).reenter();
          return 0;
        },
        [](const HostInterface* host, ValueRef key, ValueRef* out) -> OSStatus {
          auto& self = of(host);
          std::string name(string_text(key).value_or(""));
          self.storage_reads.push_back(name);
          auto found = self.storage.find(name);
          *out = found == self.storage.end() ? nullptr : retain(found->second);
          return 0;
        },
        [](const HostInterface* host, ValueRef key, ValueRef value) -> OSStatus {
          auto& self = of(host);
          ++self.storage_writes;
          self.store(std::string(string_text(key).value_or("")), retain(value));
          if (self.reenter) self.reenter();
          return 0;
        },
        [](const HostInterface* host, AudioObjectID device, std::uint64_t action,
           void* info) -> OSStatus {
          EXPECT_EQ(info, nullptr);
          of(host).requests.push_back({device, action});
          return 0;
        },
    };
  }
  Binding binding_;
};

inline constexpr const char* kIconPath = "/bundle/Contents/Resources/Nullsink.icns";

class MicTest : public ::testing::Test {
 protected:
  MicTest() { resources.add("com.quavora.VirtualMic", "Nullsink.icns", kIconPath); }

  // Creates the plug-in as the server does: factory, QueryInterface, Initialize.
  void load() {
    mic.reset();
    mic.emplace(Services{clock, queue, resources, log});
    ValueRef type = uuid_create(*parse_uuid(kAudioServerPlugInTypeUUID));
    void* created = create(type);
    release(type);
    ASSERT_EQ(created, static_cast<const void*>(driver_ref()));
    void* out = nullptr;
    ASSERT_EQ(driver().QueryInterface(created, *parse_uuid(kAudioServerPlugInDriverInterfaceUUID),
                                      &out),
              0);
    ASSERT_EQ(driver().Initialize(ref(), host.interface()), 0);
  }
  void SetUp() override { load(); }

  static DriverRef ref() { return driver_ref(); }
  static const DriverInterface& driver() { return **driver_ref(); }

  static AudioObjectPropertyAddress address(std::uint32_t selector,
                                            std::uint32_t scope = kAudioObjectPropertyScopeGlobal) {
    return {selector, scope, kAudioObjectPropertyElementMain};
  }

  OSStatus get_raw(AudioObjectID object, AudioObjectPropertyAddress where, std::uint32_t size,
                   void* data, std::uint32_t* written, const void* qualifier = nullptr,
                   std::uint32_t qualifier_size = 0) {
    return driver().GetPropertyData(ref(), object, 0, &where, qualifier_size, qualifier, size,
                                    written, data);
  }

  // The full value as bytes (sized by GetPropertyDataSize).
  std::vector<std::byte> get_bytes(AudioObjectID object, AudioObjectPropertyAddress where) {
    std::uint32_t size = 0;
    EXPECT_EQ(driver().GetPropertyDataSize(ref(), object, 0, &where, 0, nullptr, &size), 0);
    std::vector<std::byte> bytes(size + 1);  // never a null buffer, even for an empty list
    std::uint32_t written = 0;
    EXPECT_EQ(get_raw(object, where, size, bytes.data(), &written), 0);
    bytes.resize(written);
    return bytes;
  }

  template <class T>
  T get(AudioObjectID object, std::uint32_t selector,
        std::uint32_t scope = kAudioObjectPropertyScopeGlobal) {
    T value{};
    std::uint32_t written = 0;
    EXPECT_EQ(get_raw(object, address(selector, scope), sizeof value, &value, &written), 0);
    EXPECT_EQ(written, sizeof value);
    return value;
  }

  std::vector<AudioObjectID> get_ids(AudioObjectID object, std::uint32_t selector,
                                     std::uint32_t scope = kAudioObjectPropertyScopeGlobal) {
    auto bytes = get_bytes(object, address(selector, scope));
    std::vector<AudioObjectID> ids(bytes.size() / sizeof(AudioObjectID));
    if (!ids.empty()) std::memcpy(ids.data(), bytes.data(), bytes.size());
    return ids;
  }

  // Reads a string property and releases what was returned.
  std::string get_string(AudioObjectID object, std::uint32_t selector) {
    ValueRef value = get<ValueRef>(object, selector);
    std::string text(string_text(value).value_or("<not a string>"));
    release(value);
    return text;
  }

  template <class T>
  OSStatus set(AudioObjectID object, std::uint32_t selector, const T& value) {
    auto where = address(selector);
    return driver().SetPropertyData(ref(), object, 0, &where, 0, nullptr, sizeof value, &value);
  }

  FakeHostClock clock{Timebase{125, 3}};
  ManualDispatchQueue queue;
  FakeResourceLocator resources;
  FakeSystemLog log;
  FakeHost host;
  std::optional<VirtualMic> mic;
};

}  // namespace quavora::driver::testing
