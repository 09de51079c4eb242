#pragma once
// The fixture models for a benchmark: written to a temporary directory (removed with the object),
// loaded without a specialisation cache and conditioned on a synthetic six-second voice.
#include <stdlib.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "models/model_calls.hpp"
#include "models/model_loader.hpp"
#include "quavora/tools/fixture_models.hpp"

namespace quavora::bench {

class FixtureModelSet {
 public:
  static std::expected<std::unique_ptr<FixtureModelSet>, std::string> create(const std::string& reference_id) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quavora-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(std::string("could not create a temporary directory"));
    std::unique_ptr<FixtureModelSet> set(new FixtureModelSet(pattern));
    auto files = tools::write_fixture_models(set->dir_ / "models");
    if (!files) return std::unexpected(files.error());
    auto loaded =
        engine::load_coreml_models(files->stream, files->reference, files->lavasr, "coreml-fp32", std::nullopt);
    if (!loaded) return std::unexpected(loaded.error());
    set->models = std::make_shared<engine::ModelSet>();
    set->models->models = std::move(*loaded);
    std::vector<float> reference = tools::synthesize_voice({.seconds = 6.0, .f0_hz = 210, .seed = 3});
    reference.resize(tools::kReferenceSamples, 0.0f);
    if (auto r = engine::run_reference_model(set->models->models, reference, reference_id, "product"); !r)
      return std::unexpected(r.error());
    return set;
  }
  ~FixtureModelSet() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FixtureModelSet(const FixtureModelSet&) = delete;
  FixtureModelSet& operator=(const FixtureModelSet&) = delete;

  std::shared_ptr<engine::ModelSet> models;

 private:
  explicit FixtureModelSet(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

}  // namespace quavora::bench
