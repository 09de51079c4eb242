#include "quavora/hal/host.hpp"

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "quavora/common/atomic_file.hpp"

namespace quavora::hal {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::expected<Json, std::string> read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return std::unexpected(path.string() + " is not a JSON object");
  }
  return json;
}

ValueRef make_value(const StoredValue& value) {
  if (const bool* flag = std::get_if<bool>(&value)) return *flag ? boolean_true() : boolean_false();
  if (const auto* number = std::get_if<std::int32_t>(&value)) return number_create_i32(*number);
  return string_create(std::get<std::string>(value));
}

std::optional<StoredValue> stored_value(ValueRef value) {
  if (auto flag = boolean_value(value)) return *flag;
  if (auto number = number_i32(value)) return *number;
  if (auto text = string_text(value)) return std::string(*text);
  return std::nullopt;
}

}  // namespace

LoadedPlugIn::LoadedPlugIn(fs::path bundle, fs::path storage_file)
    : bundle_(std::move(bundle)), storage_file_(std::move(storage_file)) {
  binding_.owner = this;
  binding_.table = {
      [](const HostInterface* host, AudioObjectID object, std::uint32_t count,
         const AudioObjectPropertyAddress* addresses) -> OSStatus {
        PropertyChange change{object, {}};
        if (addresses != nullptr) change.addresses.assign(addresses, addresses + count);
        LoadedPlugIn& self = of(host);
        std::lock_guard lock(self.mutex_);
        self.property_changes_.push_back(std::move(change));
        return 0;
      },
      [](const HostInterface* host, ValueRef key, ValueRef* out) -> OSStatus {
        if (out == nullptr) return kAudioHardwareIllegalOperationError;
        *out = nullptr;
        auto name = string_text(key);
        if (!name) return kAudioHardwareIllegalOperationError;
        LoadedPlugIn& self = of(host);
        std::lock_guard lock(self.mutex_);
        if (auto found = self.storage_.find(std::string(*name)); found != self.storage_.end()) {
          *out = make_value(found->second);
        }
        return 0;
      },
      [](const HostInterface* host, ValueRef key, ValueRef value) -> OSStatus {
        auto name = string_text(key);
        auto stored = stored_value(value);
        if (!name || !stored) return kAudioHardwareIllegalOperationError;
        LoadedPlugIn& self = of(host);
        std::lock_guard lock(self.mutex_);
        self.storage_[std::string(*name)] = std::move(*stored);
        self.write_storage_locked();
        return 0;
      },
      [](const HostInterface* host, AudioObjectID device, std::uint64_t action,
         void*) -> OSStatus {
        LoadedPlugIn& self = of(host);
        {
          std::lock_guard lock(self.mutex_);
          if (self.stopping_) return kAudioHardwareIllegalOperationError;
          self.pending_.emplace_back(device, action);
        }
        self.wake_.notify_all();
        return 0;
      },
  };
}

LoadedPlugIn& LoadedPlugIn::of(const HostInterface* host) {
  return *reinterpret_cast<const Binding*>(host)->owner;
}

void LoadedPlugIn::write_storage_locked() {
  if (storage_file_.empty()) return;
  Json json = Json::object();
  for (const auto& [key, value] : storage_) {
    std::visit([&, &key = key](const auto& v) { json[key] = v; }, value);
  }
  // A storage write that fails leaves the old file; the values stay in memory.
  (void)write_file_atomic(storage_file_, json.dump(2) + "\n");
}

std::expected<std::unique_ptr<LoadedPlugIn>, std::string> LoadedPlugIn::load(
    const fs::path& bundle, fs::path storage_file) {
  auto info = read_json(bundle / "Contents" / "Info.json");
  if (!info) return std::unexpected("Not a plug-in bundle: " + info.error());
  const Json& executable = (*info)["executable"];
  const Json& factories = (*info)["plugin_factories"];
  const Json& types = (*info)["plugin_types"];
  if (!executable.is_string() || !factories.is_object() || !types.is_object()) {
    return std::unexpected("Not a plug-in bundle: " + bundle.string() +
                           " lacks an executable, factories or types");
  }
  // The factory registered for the audio-server plug-in type.
  std::string factory_name;
  if (auto type = types.find(kAudioServerPlugInTypeUUID);
      type != types.end() && type->is_array() && !type->empty() && (*type)[0].is_string()) {
    auto factory = factories.find((*type)[0].get<std::string>());
    if (factory != factories.end() && factory->is_string()) factory_name = factory->get<std::string>();
  }
  if (factory_name.empty()) {
    return std::unexpected(bundle.string() + " holds no audio-server plug-in factory");
  }

  std::unique_ptr<LoadedPlugIn> plugin(new LoadedPlugIn(bundle, std::move(storage_file)));
  if (!plugin->storage_file_.empty() && fs::exists(plugin->storage_file_)) {
    auto stored = read_json(plugin->storage_file_);
    if (!stored) return std::unexpected("Unreadable plug-in storage: " + stored.error());
    for (const auto& [key, value] : stored->items()) {
      if (value.is_boolean()) {
        plugin->storage_[key] = value.get<bool>();
      } else if (value.is_number_integer()) {
        plugin->storage_[key] = value.get<std::int32_t>();
      } else if (value.is_string()) {
        plugin->storage_[key] = value.get<std::string>();
      }
    }
  }

  const fs::path library = bundle / "Contents" / executable.get<std::string>();
  plugin->library_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (plugin->library_ == nullptr) {
    return std::unexpected(std::string("Could not load the plug-in: ") + dlerror());
  }
  auto factory = reinterpret_cast<PlugInFactory>(dlsym(plugin->library_, factory_name.c_str()));
  if (factory == nullptr) {
    return std::unexpected("The plug-in " + library.string() + " does not export " + factory_name);
  }
  ValueRef type = uuid_create(*parse_uuid(kAudioServerPlugInTypeUUID));
  void* created = factory(nullptr, type);
  release(type);
  if (created == nullptr) return std::unexpected("The plug-in factory " + factory_name + " answered nothing");
  auto* unknown = static_cast<DriverRef>(created);
  void* driver = nullptr;
  if ((*unknown)->QueryInterface(created, *parse_uuid(kAudioServerPlugInDriverInterfaceUUID),
                                 &driver) != 0 ||
      driver == nullptr) {
    return std::unexpected("The plug-in does not offer the driver interface");
  }
  plugin->driver_ = static_cast<DriverRef>(driver);
  plugin->changes_thread_ = std::thread([raw = plugin.get()] { raw->run_changes(); });
  if (OSStatus status = plugin->calls().Initialize(plugin->driver_, &plugin->binding_.table);
      status != 0) {
    return std::unexpected("The plug-in failed to initialise (status " + std::to_string(status) + ")");
  }
  return plugin;
}

LoadedPlugIn::~LoadedPlugIn() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (changes_thread_.joinable()) changes_thread_.join();
  if (driver_ != nullptr) {
    calls().Release(const_cast<DriverInterface**>(driver_));
  }
  // Unloading joins the plug-in's own queue, so no host call comes after this.
  if (library_ != nullptr) dlclose(library_);
}

void LoadedPlugIn::run_changes() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    auto [device, action] = pending_.front();
    pending_.pop_front();
    lock.unlock();
    const OSStatus status = calls().PerformDeviceConfigurationChange(driver_, device, action, nullptr);
    lock.lock();
    performed_.push_back({device, action, status});
    wake_.notify_all();
  }
}

bool LoadedPlugIn::wait_performed(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, timeout, [&] { return performed_.size() >= count; });
}

std::vector<PropertyChange> LoadedPlugIn::property_changes() const {
  std::lock_guard lock(mutex_);
  return property_changes_;
}

std::vector<PerformedChange> LoadedPlugIn::performed_changes() const {
  std::lock_guard lock(mutex_);
  return performed_;
}

std::map<std::string, StoredValue> LoadedPlugIn::storage() const {
  std::lock_guard lock(mutex_);
  return storage_;
}

}  // namespace quavora::hal
