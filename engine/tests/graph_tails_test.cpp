#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quavora/testsupport/temp_dir.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "audio/start_levels.hpp"
#include "models/graph_tails.hpp"
#include "models/model_calls.hpp"
#include "models/model_loader.hpp"
#include "quavora/common/log.hpp"
#include "quavora/common/named_thread.hpp"
#include "quavora/tools/fixture_models.hpp"

namespace quavora::engine::graph_tails_test {
namespace {

using testsupport::eventually;

namespace fs = std::filesystem;
namespace fx = quavora::tools;

constexpr TailShape kOddShape{1, 2, 3};

struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("graph-tails-test") {}
};

std::size_t tail_load_threads() {
  auto names = running_thread_names();
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), std::string(kTailLoadThreadName)));
}

bool has_tail(const CoreMlModels& models, TailShape shape) {
  return std::any_of(models.tails.begin(), models.tails.end(), [&](const GraphTail& t) { return t.shape == shape; });
}

bool has_failed(const CoreMlModels& models, TailShape shape) {
  return std::find(models.failed_tails.begin(), models.failed_tails.end(), shape) != models.failed_tails.end();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> out(n);
  for (auto& v : out) v = dist(rng);
  return out;
}

// The values an input array holds, read back through the output reader.
std::vector<float> input_values(const InputArray& input) {
  std::vector<std::pair<std::string, ml::FeatureValue>> features;
  features.emplace_back(input.first, ml::FeatureValue::with_multi_array(input.second));
  auto provider = ml::FeatureProvider::from_dictionary(std::move(features));
  EXPECT_TRUE(provider.has_value());
  auto values = read_output(*provider, input.first);
  EXPECT_TRUE(values.has_value()) << values.error();
  return values.value_or(std::vector<float>{});
}

fx::FunctionFaults large_tail_faults(double delay_ms, std::string error = {}) {
  fx::FunctionFaults faults;
  faults.function = "level_480_20_120";
  faults.load_delay_ms = delay_ms;
  faults.load_error = std::move(error);
  return faults;
}

class GraphTailsTest : public testing::Test {
 protected:
  void SetUp() override {
    log::set_prefix("[ostrel-engine] ");
    ::setenv("QUAVORA_ML_OS_VERSION", "Version 9 (Build TESTBUILD1)", 1);
    ::setenv("QUAVORA_START_LEVELS", "0", 1);
    // A load thread of an earlier test may still be on its way out.
    ASSERT_TRUE(eventually([] { return tail_load_threads() == 0; }, std::chrono::seconds(60)));
  }
  void TearDown() override {
    ::unsetenv("QUAVORA_ML_OS_VERSION");
    ::unsetenv("QUAVORA_START_LEVELS");
  }

  CoreMlModels load(const fx::FixtureOptions& options = {}) {
    auto set = fx::write_fixture_models(root_, options);
    EXPECT_TRUE(set.has_value()) << set.error();
    set_ = *set;
    testing::internal::CaptureStderr();
    auto models = load_coreml_models(set_.stream, set_.reference, set_.lavasr, "coreml-fp32", cache_);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(models.has_value()) << models.error();
    return std::move(models).value_or(CoreMlModels{});
  }

  TempDir dir_;
  fs::path root_ = dir_.path() / "models";
  fs::path cache_ = dir_.path() / "cache";
  fx::FixtureSet set_;
};

TEST_F(GraphTailsTest, BackgroundLoadStartsOnceAndAPollInstallsIt) {
  CoreMlModels models = load({.faults = {large_tail_faults(1500)}});

  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_graph_tail(models, kLargeTail));
  ASSERT_TRUE(models.pending_tail);
  EXPECT_EQ(models.pending_tail->shape, kLargeTail);
  EXPECT_EQ(tail_load_threads(), 1u);

  // While it runs: neither the same shape nor another one starts anything.
  EXPECT_FALSE(load_graph_tail(models, kLargeTail));
  EXPECT_FALSE(load_graph_tail(models, kOddShape));
  EXPECT_TRUE(load_graph_tail(models, kSmallTail));
  EXPECT_LE(tail_load_threads(), 1u);
  EXPECT_EQ(models.pending_tail->shape, kLargeTail);
  EXPECT_TRUE(models.failed_tails.empty());

  ASSERT_TRUE(eventually([&] { return load_graph_tail(models, kLargeTail); }, std::chrono::seconds(60)));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "[ostrel-engine] loading the level_480_20_120 tail on its own thread\n"), 1u) << log;
  EXPECT_EQ(count_of(log, "loading the "), 1u) << log;
  EXPECT_THAT(log, ::testing::ContainsRegex(
                       R"(\[ostrel-engine\] loaded the level_480_20_120 tail in [0-9]+\+[0-9]+ ms on its own thread)"))
      << log;
  EXPECT_FALSE(models.pending_tail);
  EXPECT_TRUE(has_tail(models, kLargeTail));
  EXPECT_EQ(models.tails.size(), 2u);
  EXPECT_TRUE(models.failed_tails.empty());
}

TEST_F(GraphTailsTest, WaitTakesOverThePendingLoad) {
  CoreMlModels models = load({.faults = {large_tail_faults(500)}});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_graph_tail(models, kLargeTail));
  auto waited = wait_for_tail(models, kLargeTail);
  EXPECT_TRUE(load_graph_tail(models, kLargeTail));
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_FALSE(models.pending_tail);
  EXPECT_EQ(models.tails.size(), 2u);
  EXPECT_EQ(count_of(log, "loading the "), 1u) << log;
  EXPECT_THAT(log, ::testing::ContainsRegex(
                       R"(\[ostrel-engine\] loaded the level_480_20_120 tail in [0-9]+\+[0-9]+ ms, waited [0-9]+ ms)"))
      << log;
  EXPECT_EQ(count_of(log, "loaded the "), 1u) << log;
}

TEST_F(GraphTailsTest, WaitLoadsOnTheCallingThreadAndLeavesAnotherPendingLoadRunning) {
  CoreMlModels models = load({.faults = {large_tail_faults(300)}});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_graph_tail(models, kOddShape));  // a background load that will fail
  ASSERT_TRUE(models.pending_tail);
  auto waited = wait_for_tail(models, kLargeTail);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_TRUE(has_tail(models, kLargeTail));
  ASSERT_TRUE(models.pending_tail);
  EXPECT_EQ(models.pending_tail->shape, kOddShape);
  EXPECT_THAT(log, ::testing::ContainsRegex(R"(loaded the level_480_20_120 tail in [0-9]+\+[0-9]+ ms, waited [0-9]+ ms)"))
      << log;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(eventually([&] {
    load_graph_tail(models, kOddShape);
    return has_failed(models, kOddShape);
  }, std::chrono::seconds(60)));
  testing::internal::GetCapturedStderr();
}

TEST_F(GraphTailsTest, FailedBackgroundLoadsAreRecordedAndWaitReturnsTheirText) {
  const std::string no_small = "The Core ML stream graph has no TailShape { rec: 21, kdec: 31, out_len: 6080 } tail.";
  const std::string no_odd = "The Core ML stream graph has no TailShape { rec: 1, kdec: 2, out_len: 3 } tail.";
  struct Case {
    std::string name;
    fx::FixtureOptions options;
    TailShape shape;
    std::string text;    // the start of the error text
    std::string ending;  // and its end
  };
  const std::vector<Case> cases = {
      {"load error", {.faults = {large_tail_faults(0, "no room for it")}}, kLargeTail,
       "Core ML could not load the level_480_20_120 tail: ", "no room for it"},
      {"not available", {.small_tail = false}, kSmallTail, no_small, no_small},
      {"unknown shape", {}, kOddShape, no_odd, no_odd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreMlModels models = load(c.options);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_graph_tail(models, c.shape));
    const bool failed = eventually([&] {
      EXPECT_FALSE(load_graph_tail(models, c.shape));
      return has_failed(models, c.shape);
    });
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed) << log;
    EXPECT_FALSE(models.pending_tail);
    EXPECT_NE(log.find("[ostrel-engine] " + c.text), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "; Live stays on the smaller tail\n"), 1u) << log;
    EXPECT_NE(log.find(c.ending + "; Live stays on the smaller tail\n"), std::string::npos) << log;

    // Failed: polls answer at once and start nothing; a wait tries again and returns the text.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_graph_tail(models, c.shape));
    EXPECT_FALSE(models.pending_tail);
    auto waited = wait_for_tail(models, c.shape);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "");
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().rfind(c.text, 0), 0u) << waited.error();
    EXPECT_TRUE(waited.error().ends_with(c.ending)) << waited.error();
    EXPECT_EQ(models.failed_tails, std::vector<TailShape>{c.shape});
    EXPECT_FALSE(has_tail(models, c.shape));
  }
}

TEST_F(GraphTailsTest, AfterAFailedBackgroundLoadWaitLoadsTheTail) {
  CoreMlModels models = load({.faults = {large_tail_faults(0, "no room for it")}});
  testing::internal::CaptureStderr();
  const bool failed = eventually([&] {
    load_graph_tail(models, kLargeTail);
    return has_failed(models, kLargeTail);
  });
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed);

  ASSERT_TRUE(fx::write_fixture_models(root_, {}));  // the fault is gone
  testing::internal::CaptureStderr();
  auto waited = wait_for_tail(models, kLargeTail);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_TRUE(has_tail(models, kLargeTail));
  EXPECT_TRUE(load_graph_tail(models, kLargeTail));
  EXPECT_EQ(models.failed_tails, std::vector<TailShape>{kLargeTail});
  EXPECT_NE(log.find("loaded the level_480_20_120 tail in "), std::string::npos) << log;
}

TEST_F(GraphTailsTest, InstalledTailsCarryTheCurrentConditioning) {
  enum class Way { poll, wait_pending, wait_here };
  for (Way way : {Way::poll, Way::wait_pending, Way::wait_here}) {
    SCOPED_TRACE(static_cast<int>(way));
    CoreMlModels models = load({.faults = {large_tail_faults(100)}});
    ASSERT_TRUE(run_reference_model(models, noise(96'000, 7), "voice-1", "lab"));
    ASSERT_TRUE(models.conditioning);

    testing::internal::CaptureStderr();
    if (way == Way::poll) {
      EXPECT_TRUE(eventually([&] { return load_graph_tail(models, kLargeTail); }, std::chrono::seconds(60)));
    } else {
      if (way == Way::wait_pending) {
        EXPECT_FALSE(load_graph_tail(models, kLargeTail));
      }
      EXPECT_TRUE(wait_for_tail(models, kLargeTail));
    }
    testing::internal::GetCapturedStderr();

    auto tail = std::find_if(models.tails.begin(), models.tails.end(),
                             [](const GraphTail& t) { return t.shape == kLargeTail; });
    ASSERT_NE(tail, models.tails.end());
    ASSERT_EQ(tail->inputs.size(), 4u);
    EXPECT_EQ(input_values(tail->inputs[1]), models.conditioning->first);
    EXPECT_EQ(input_values(tail->inputs[2]), models.conditioning->second);

    // No new upload is needed before the first call on it.
    const std::vector<float> frames((111 - kLargeTail.rec) * 1024, 0.0f);
    auto out = run_stream_graph(models, noise(38'400, 8), frames, kLargeTail);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->tail.size(), kLargeTail.out_len);
  }
}

TEST_F(GraphTailsTest, StreamGraphCallLoadsAMissingTail) {
  CoreMlModels models = load();
  ASSERT_TRUE(run_reference_model(models, noise(96'000, 7), "voice-1", "lab"));
  const std::vector<float> frames((111 - kLargeTail.rec) * 1024, 0.0f);
  testing::internal::CaptureStderr();
  auto out = run_stream_graph(models, noise(38'400, 8), frames, kLargeTail);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(has_tail(models, kLargeTail));
  EXPECT_NE(log.find(", waited "), std::string::npos) << log;
}

TEST_F(GraphTailsTest, StartUpPreloadsTheRememberedTailInTheBackground) {
  ::setenv("QUAVORA_START_LEVELS", "1", 1);
  auto set = fx::write_fixture_models(root_, {});
  ASSERT_TRUE(set) << set.error();
  fs::create_directories(cache_);
  std::ofstream(cache_ / kStartLevelsFileName)
      << R"({"model": ")" << start_levels_model_key(set->stream)
      << R"(", "modes": {"adaptive": {"currentMs": 480, "tail": "level_480_20_120"}}})";
  testing::internal::CaptureStderr();
  auto models = load_coreml_models(set->stream, set->reference, set->lavasr, "coreml-fp32", cache_);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(models) << models.error();
  ASSERT_TRUE(models->pending_tail) << log;
  EXPECT_EQ(models->pending_tail->shape, kLargeTail);
  EXPECT_NE(log.find("[ostrel-engine] loading the level_480_20_120 tail on its own thread\n"), std::string::npos)
      << log;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(wait_for_tail(*models, kLargeTail));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has_tail(*models, kLargeTail));
}

}  // namespace
}  // namespace quavora::engine::graph_tails_test
