#include "quavora/common/named_thread.hpp"

#include "quavora/common/log.hpp"

#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

namespace quavora {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::uint64_t, std::string> names;
  std::uint64_t next_id = 0;
};

// Never destroyed: a detached thread may still end (and leave the registry) while the process
// runs its exit handlers.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

thread_local std::string current_name;

struct Start {
  std::string name;
  std::uint64_t id;
  std::move_only_function<void()> body;
};

void* thread_entry(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  current_name = start->name;
  ::pthread_setname_np(::pthread_self(), start->name.substr(0, 15).c_str());
  try {
    start->body();
  } catch (const std::exception& e) {
    log::line("thread " + start->name + " ended by an exception: " + e.what());
  } catch (...) {
    log::line("thread " + start->name + " ended by an exception");
  }
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.names.erase(start->id);
  return nullptr;
}

}  // namespace

NamedThread::NamedThread(NamedThread&& other) noexcept
    : handle_(other.handle_), joinable_(other.joinable_), name_(std::move(other.name_)) {
  other.joinable_ = false;
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    if (joinable_) join();
    handle_ = other.handle_;
    joinable_ = other.joinable_;
    name_ = std::move(other.name_);
    other.joinable_ = false;
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (joinable_) join();
}

std::expected<NamedThread, std::string> NamedThread::spawn(std::string name,
                                                           std::move_only_function<void()> body) {
  auto& reg = registry();
  std::uint64_t id;
  {
    std::lock_guard lock(reg.mutex);
    id = reg.next_id++;
    reg.names.emplace(id, name);
  }
  auto start = std::make_unique<Start>(Start{name, id, std::move(body)});

  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstacksize(&attr, kNamedThreadStackBytes);
  NamedThread thread;
  const int rc = ::pthread_create(&thread.handle_, &attr, thread_entry, start.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::lock_guard lock(reg.mutex);
    reg.names.erase(id);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  start.release();
  thread.joinable_ = true;
  thread.name_ = std::move(name);
  return thread;
}

void NamedThread::join() {
  if (!joinable_) return;
  joinable_ = false;
  ::pthread_join(handle_, nullptr);
}

void NamedThread::detach() {
  if (!joinable_) return;
  joinable_ = false;
  ::pthread_detach(handle_);
}

std::vector<std::string> running_thread_names() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::vector<std::string> out;
  out.reserve(reg.names.size());
  for (const auto& [id, name] : reg.names) out.push_back(name);
  return out;
}

const std::string& current_thread_name() { return current_name; }

}  // namespace quavora
