#pragma once
// A fixture model set written to its own temporary directory and loaded in process.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "models/model_calls.hpp"
#include "models/model_loader.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "quavora/tools/fixture_models.hpp"

namespace quavora::engine::testing {

class ModelFixture {
 public:
  explicit ModelFixture(const tools::FixtureOptions& options = {}) : dir_("model-fixture") {
    auto written = tools::write_fixture_models(dir_.path() / "models", options);
    if (!written) {
      ADD_FAILURE() << written.error();
      return;
    }
    files_ = *written;
    auto models = load_coreml_models(files_.stream, files_.reference, files_.lavasr, "coreml-fp32", std::nullopt);
    if (!models) {
      ADD_FAILURE() << models.error();
      return;
    }
    set_ = std::make_shared<ModelSet>();
    set_->models = std::move(*models);
  }

  bool loaded() const { return set_ != nullptr; }
  ModelSet& set() { return *set_; }
  std::shared_ptr<ModelSet> shared() { return set_; }
  const tools::FixtureSet& files() const { return files_; }

  // Conditions the set on a 96,000-sample reference; returns the speaker taps the tails now apply.
  std::vector<float> condition(std::span<const float> reference, std::string id = "voice",
                               std::string scope = "product") {
    std::lock_guard lock(set_->mutex);
    auto done = run_reference_model(set_->models, reference, std::move(id), std::move(scope));
    if (!done) {
      ADD_FAILURE() << done.error();
      return {};
    }
    return set_->models.conditioning->first;
  }

 private:
  testsupport::TempDir dir_;
  tools::FixtureSet files_;
  std::shared_ptr<ModelSet> set_;
};

// Deterministic noise in [-amplitude, amplitude).
inline std::vector<float> noise(std::size_t n, unsigned seed, float amplitude = 0.5f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> out(n);
  for (auto& v : out) v = dist(rng);
  return out;
}

}  // namespace quavora::engine::testing
