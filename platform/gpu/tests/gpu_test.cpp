#include "quavora/platform/gpu.hpp"
#include "quavora/platform/gpu_fake.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quavora::gpu {
namespace {

TEST(SystemGpu, LinuxHasNoDeviceAndGrantsNothing) {
  EXPECT_EQ(system_default_device(), nullptr);
  ProcessHost& host = system_process_host();
  EXPECT_EQ(host.begin_activity(kActivityUserInitiated | kActivityLatencyCritical, "test"), nullptr);
  EXPECT_NE(host.set_process_role(0, kProcessRoleFocal), 0);
  EXPECT_NE(host.set_process_role(0, kProcessRoleDefault), 0);
  host.end_activity(nullptr);
}

TEST(SystemGpu, ActivityOptionsCombineToTheSystemValue) {
  EXPECT_EQ(kActivityUserInitiated | kActivityLatencyCritical, 0xFF00FFFFFFULL);
}

std::shared_ptr<CommandBuffer> encode(CommandQueue& queue, const std::shared_ptr<ComputePipelineState>& pipeline,
                                      const std::shared_ptr<Buffer>& buffer, std::uint32_t iterations) {
  auto command_buffer = queue.command_buffer();
  if (!command_buffer) return nullptr;
  auto encoder = command_buffer->compute_command_encoder();
  if (!encoder) return nullptr;
  encoder->set_compute_pipeline_state(pipeline);
  encoder->set_buffer(buffer, 0, 0);
  std::byte bytes[4];
  std::memcpy(bytes, &iterations, 4);
  encoder->set_bytes(bytes, 1);
  encoder->dispatch_threads({.width = 1024}, {.width = 256});
  encoder->end_encoding();
  command_buffer->commit();
  return command_buffer;
}

TEST(FakeGpu, SetupFailuresAsConfigured) {
  {
    FakeDevice device({.library_error = "syntax error"});
    auto library = device.new_library_with_source("src");
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error(), "syntax error");
    EXPECT_EQ(device.library_sources(), std::vector<std::string>{"src"});
  }
  {
    FakeDevice device({.functions = {"other"}, .pipeline_error = "bad pipeline", .no_command_queue = true,
                       .no_buffer = true});
    auto library = device.new_library_with_source("src");
    ASSERT_TRUE(library);
    EXPECT_EQ((*library)->new_function("spin"), nullptr);
    auto other = (*library)->new_function("other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->name(), "other");
    EXPECT_EQ(device.function_requests(), (std::vector<std::string>{"spin", "other"}));
    auto pipeline = device.new_compute_pipeline_state(other);
    ASSERT_FALSE(pipeline);
    EXPECT_EQ(pipeline.error(), "bad pipeline");
    EXPECT_EQ(device.new_command_queue(), nullptr);
    EXPECT_EQ(device.new_buffer(4096, 0), nullptr);
    EXPECT_EQ(device.buffers_made(), std::vector<std::string>{"4096 0"});
  }
}

TEST(FakeGpu, JobsRecordCallsTimesAndStatuses) {
  std::vector<std::pair<std::size_t, double>> waits;
  std::vector<std::size_t> commits;
  FakeDevice device({
      .plan =
          [](std::size_t index) {
            switch (index) {
              case 0: return FakeJob{.gpu_start = 10.0, .busy_polls = 2};
              case 1: return FakeJob{.command_buffer = false};
              case 2: return FakeJob{.encoder = false};
              default: return FakeJob{.gpu_seconds = 0.5, .final_status = CommandBufferStatus::error};
            }
          },
      .gpu_seconds = [](std::uint32_t iterations) { return iterations * 1e-8; },
      .on_commit = [&](std::size_t index) { commits.push_back(index); },
      .on_wait = [&](std::size_t index, double seconds) { waits.emplace_back(index, seconds); },
  });
  {
    auto pipeline = device.new_compute_pipeline_state((*device.new_library_with_source("s"))->new_function("spin"));
    auto queue = device.new_command_queue();
    auto buffer = device.new_buffer(4096, 0);
    ASSERT_TRUE(pipeline && queue && buffer);
    EXPECT_EQ(buffer->contents().size(), 4096u);

    auto first = encode(*queue, *pipeline, buffer, 5000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(device.live_command_buffers(), 1u);
    EXPECT_EQ(first->gpu_end_time(), 0.0) << "no times while in flight";
    EXPECT_EQ(first->status(), CommandBufferStatus::scheduled);
    EXPECT_EQ(first->status(), CommandBufferStatus::scheduled);
    EXPECT_EQ(first->status(), CommandBufferStatus::completed);
    EXPECT_DOUBLE_EQ(first->gpu_start_time(), 10.0);
    EXPECT_NEAR(first->gpu_end_time() - first->gpu_start_time(), 5000 * 1e-8, 1e-12);

    EXPECT_EQ(encode(*queue, *pipeline, buffer, 1), nullptr);
    EXPECT_EQ(encode(*queue, *pipeline, buffer, 2), nullptr);

    auto fourth = encode(*queue, *pipeline, buffer, 7);
    ASSERT_NE(fourth, nullptr);
    fourth->wait_until_completed();
    EXPECT_EQ(fourth->status(), CommandBufferStatus::error);
    EXPECT_DOUBLE_EQ(fourth->gpu_end_time(), 0.5);
    EXPECT_EQ(device.live_command_buffers(), 2u);
  }
  EXPECT_EQ(device.live_objects(), 0u);
  EXPECT_EQ(device.live_command_buffers(), 0u);
  EXPECT_EQ(commits, (std::vector<std::size_t>{0, 3}));
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].first, 3u);
  EXPECT_DOUBLE_EQ(waits[0].second, 0.5);

  const auto jobs = device.jobs();
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[0].iterations, 5000u);
  EXPECT_EQ(jobs[0].calls, (std::vector<std::string>{"pipeline", "buffer 0 offset 0 length 4096", "bytes 1 length 4",
                                                     "dispatch 1024x1x1 by 256x1x1", "end", "commit"}));
  EXPECT_FALSE(jobs[1].created);
  EXPECT_TRUE(jobs[2].created);
  EXPECT_TRUE(jobs[2].calls.empty());
  EXPECT_EQ(jobs[3].calls.back(), "wait");
}

TEST(FakeProcessHost, RecordsCallsAndAnswersTheRoleAsConfigured) {
  for (bool grant : {true, false}) {
    FakeProcessHost host(grant);
    auto activity = host.begin_activity(0xFF00FFFFFFULL, "why");
    ASSERT_NE(activity, nullptr);
    EXPECT_EQ(host.live_activities(), 1u);
    EXPECT_EQ(host.set_process_role(0, kProcessRoleFocal) == 0, grant);
    host.end_activity(activity);
    activity.reset();
    EXPECT_EQ(host.live_activities(), 0u);
    EXPECT_EQ(host.calls(), (std::vector<std::string>{"begin 0xFF00FFFFFF why", "role 0 1", "end 1"}));
  }
}

}  // namespace
}  // namespace quavora::gpu
