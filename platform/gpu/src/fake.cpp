#include "quavora/platform/gpu_fake.hpp"

#include <cstdio>
#include <cstring>

namespace quavora::gpu {

struct FakeDevice::State {
  FakeGpuConfig config;
  mutable std::mutex mutex;
  std::vector<FakeJobRecord> jobs;
  std::vector<std::string> sources;
  std::vector<std::string> function_requests;
  std::vector<std::string> buffers;
  std::size_t live_objects = 0;
  std::size_t live_command_buffers = 0;
};

namespace {

using State = FakeDevice::State;

// Counts itself among the device's live objects.
class Tracked {
 public:
  explicit Tracked(std::shared_ptr<State> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->live_objects;
  }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  ~Tracked() {
    std::lock_guard lock(state_->mutex);
    --state_->live_objects;
  }

 protected:
  std::shared_ptr<State> state_;
};

class FakeBuffer final : public Buffer, Tracked {
 public:
  FakeBuffer(std::shared_ptr<State> state, std::size_t length) : Tracked(std::move(state)), bytes_(length) {}
  std::size_t length() const override { return bytes_.size(); }
  std::span<std::byte> contents() override { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

class FakeFunction final : public Function, Tracked {
 public:
  FakeFunction(std::shared_ptr<State> state, std::string name) : Tracked(std::move(state)), name_(std::move(name)) {}
  const std::string& name() const override { return name_; }

 private:
  std::string name_;
};

class FakeLibrary final : public Library, Tracked {
 public:
  using Tracked::Tracked;
  std::shared_ptr<Function> new_function(std::string_view name) override {
    bool found = false;
    {
      std::lock_guard lock(state_->mutex);
      state_->function_requests.emplace_back(name);
      for (const auto& f : state_->config.functions) found = found || f == name;
    }
    if (!found) return nullptr;
    return std::make_shared<FakeFunction>(state_, std::string(name));
  }
};

class FakePipeline final : public ComputePipelineState, Tracked {
 public:
  using Tracked::Tracked;
};

class FakeCommandBuffer;

class FakeEncoder final : public ComputeCommandEncoder, Tracked {
 public:
  FakeEncoder(std::shared_ptr<State> state, std::size_t index) : Tracked(std::move(state)), index_(index) {}
  void set_compute_pipeline_state(const std::shared_ptr<ComputePipelineState>& pipeline) override {
    record(pipeline ? "pipeline" : "pipeline none");
  }
  void set_buffer(const std::shared_ptr<Buffer>& buffer, std::size_t offset, std::size_t index) override {
    record("buffer " + std::to_string(index) + " offset " + std::to_string(offset) +
           (buffer ? " length " + std::to_string(buffer->length()) : " none"));
  }
  void set_bytes(std::span<const std::byte> bytes, std::size_t index) override {
    std::lock_guard lock(state_->mutex);
    auto& job = state_->jobs[index_];
    job.calls.push_back("bytes " + std::to_string(index) + " length " + std::to_string(bytes.size()));
    if (index == 1 && bytes.size() == sizeof(std::uint32_t)) std::memcpy(&job.iterations, bytes.data(), bytes.size());
  }
  void dispatch_threads(Size grid, Size group) override {
    char text[160];
    std::snprintf(text, sizeof text, "dispatch %llux%llux%llu by %llux%llux%llu",
                  static_cast<unsigned long long>(grid.width), static_cast<unsigned long long>(grid.height),
                  static_cast<unsigned long long>(grid.depth), static_cast<unsigned long long>(group.width),
                  static_cast<unsigned long long>(group.height), static_cast<unsigned long long>(group.depth));
    record(text);
  }
  void end_encoding() override { record("end"); }

 private:
  void record(std::string call) {
    std::lock_guard lock(state_->mutex);
    state_->jobs[index_].calls.push_back(std::move(call));
  }
  std::size_t index_;
};

class FakeCommandBuffer final : public CommandBuffer, Tracked {
 public:
  FakeCommandBuffer(std::shared_ptr<State> state, std::size_t index, FakeJob job)
      : Tracked(std::move(state)), index_(index), job_(job), busy_polls_(job.busy_polls) {
    std::lock_guard lock(state_->mutex);
    ++state_->live_command_buffers;
  }
  ~FakeCommandBuffer() override {
    std::lock_guard lock(state_->mutex);
    --state_->live_command_buffers;
  }

  std::shared_ptr<ComputeCommandEncoder> compute_command_encoder() override {
    if (!job_.encoder) return nullptr;
    return std::make_shared<FakeEncoder>(state_, index_);
  }

  void commit() override {
    std::function<void(std::size_t)> hook;
    {
      std::lock_guard lock(state_->mutex);
      auto& job = state_->jobs[index_];
      job.calls.push_back("commit");
      seconds_ = job_.gpu_seconds ? *job_.gpu_seconds : state_->config.gpu_seconds(job.iterations);
      committed_ = true;
      hook = state_->config.on_commit;
    }
    if (hook) hook(index_);
  }

  void wait_until_completed() override {
    std::function<void(std::size_t, double)> hook;
    double seconds = 0.0;
    {
      std::lock_guard lock(state_->mutex);
      state_->jobs[index_].calls.push_back("wait");
      busy_polls_ = 0;
      seconds = seconds_;
      hook = state_->config.on_wait;
    }
    if (hook) hook(index_, seconds);
  }

  CommandBufferStatus status() const override {
    std::lock_guard lock(state_->mutex);
    if (!committed_) return CommandBufferStatus::not_enqueued;
    if (busy_polls_ > 0) {
      --busy_polls_;
      return CommandBufferStatus::scheduled;
    }
    return job_.final_status;
  }

  double gpu_start_time() const override { return done() ? job_.gpu_start : 0.0; }
  double gpu_end_time() const override { return done() ? job_.gpu_start + seconds_ : 0.0; }

 private:
  bool done() const {
    std::lock_guard lock(state_->mutex);
    return committed_ && busy_polls_ == 0;
  }

  std::size_t index_;
  FakeJob job_;
  mutable std::uint32_t busy_polls_;
  bool committed_ = false;
  double seconds_ = 0.0;
};

class FakeQueue final : public CommandQueue, Tracked {
 public:
  using Tracked::Tracked;
  std::shared_ptr<CommandBuffer> command_buffer() override {
    std::size_t index;
    std::function<FakeJob(std::size_t)> plan;
    {
      std::lock_guard lock(state_->mutex);
      index = state_->jobs.size();
      state_->jobs.push_back({.index = index});
      plan = state_->config.plan;
    }
    const FakeJob job = plan ? plan(index) : FakeJob{};
    if (!job.command_buffer) return nullptr;
    {
      std::lock_guard lock(state_->mutex);
      state_->jobs[index].created = true;
    }
    return std::make_shared<FakeCommandBuffer>(state_, index, job);
  }
};

}  // namespace

FakeDevice::FakeDevice(FakeGpuConfig config) : state_(std::make_shared<State>()) {
  state_->config = std::move(config);
}

FakeDevice::~FakeDevice() = default;

std::expected<std::shared_ptr<Library>, std::string> FakeDevice::new_library_with_source(std::string_view source) {
  {
    std::lock_guard lock(state_->mutex);
    state_->sources.emplace_back(source);
    if (!state_->config.library_error.empty()) return std::unexpected(state_->config.library_error);
  }
  return std::make_shared<FakeLibrary>(state_);
}

std::expected<std::shared_ptr<ComputePipelineState>, std::string> FakeDevice::new_compute_pipeline_state(
    const std::shared_ptr<Function>& function) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->config.pipeline_error.empty()) return std::unexpected(state_->config.pipeline_error);
  }
  if (!function) return std::unexpected(std::string("no function"));
  return std::make_shared<FakePipeline>(state_);
}

std::shared_ptr<CommandQueue> FakeDevice::new_command_queue() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->config.no_command_queue) return nullptr;
  }
  return std::make_shared<FakeQueue>(state_);
}

std::shared_ptr<Buffer> FakeDevice::new_buffer(std::size_t length, std::uint64_t options) {
  {
    std::lock_guard lock(state_->mutex);
    state_->buffers.push_back(std::to_string(length) + " " + std::to_string(options));
    if (state_->config.no_buffer) return nullptr;
  }
  return std::make_shared<FakeBuffer>(state_, length);
}

std::vector<FakeJobRecord> FakeDevice::jobs() const {
  std::lock_guard lock(state_->mutex);
  return state_->jobs;
}

std::size_t FakeDevice::job_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->jobs.size();
}

std::vector<std::string> FakeDevice::library_sources() const {
  std::lock_guard lock(state_->mutex);
  return state_->sources;
}

std::vector<std::string> FakeDevice::function_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->function_requests;
}

std::vector<std::string> FakeDevice::buffers_made() const {
  std::lock_guard lock(state_->mutex);
  return state_->buffers;
}

std::size_t FakeDevice::live_objects() const {
  std::lock_guard lock(state_->mutex);
  return state_->live_objects;
}

std::size_t FakeDevice::live_command_buffers() const {
  std::lock_guard lock(state_->mutex);
  return state_->live_command_buffers;
}

struct FakeProcessHost::Activity final : ProcessActivity {
  Activity(std::size_t id, std::shared_ptr<std::atomic<std::size_t>> live) : id(id), live(std::move(live)) { ++*this->live; }
  ~Activity() override { --*live; }
  std::size_t id;
  std::shared_ptr<std::atomic<std::size_t>> live;
};

std::shared_ptr<ProcessActivity> FakeProcessHost::begin_activity(std::uint64_t options, std::string_view reason) {
  std::lock_guard lock(mutex_);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(options));
  calls_.push_back("begin " + std::string(hex) + " " + std::string(reason));
  return std::make_shared<Activity>(++begun_, live_);
}

void FakeProcessHost::end_activity(const std::shared_ptr<ProcessActivity>& activity) {
  std::lock_guard lock(mutex_);
  const auto* ours = dynamic_cast<const Activity*>(activity.get());
  calls_.push_back("end " + (ours ? std::to_string(ours->id) : std::string("?")));
}

int FakeProcessHost::set_process_role(int who, int role) {
  std::lock_guard lock(mutex_);
  calls_.push_back("role " + std::to_string(who) + " " + std::to_string(role));
  return grant_role_ ? 0 : -1;
}

std::vector<std::string> FakeProcessHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeProcessHost::live_activities() const { return *live_; }

}  // namespace quavora::gpu
