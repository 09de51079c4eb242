#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <unistd.h>

#include "core/paths.hpp"
#include "engine_control/file_io.hpp"
#include "engine_control/runtime_files.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLibTorch =
    "The available model package is incompatible with this app: this computer's engine cannot use LibTorch "
    "model files.";
constexpr std::string_view kIncompatible = "The available model package is incompatible with this app.";

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string sha(std::string_view text) {
  Sha256 hash;
  hash.update(text);
  return hash.hex();
}

ModelFileArtifact artifact(std::string path, std::string_view version, std::string_view suffix) {
  const std::string digest = sha(path);
  return {path, engine_base_url() + "/models/v-" + sha(version).substr(0, 12) + "/m-" + digest.substr(0, 24) +
                    std::string(suffix),
          digest, 100};
}

Release release_of(std::string version) {
  Release release;
  release.model_version = std::move(version);
  release.model_precision = "coreml-fp32";
  release.model_package_format = 6;
  release.protocol_version = 14;
  release.model_files = {artifact("model-package.json", release.model_version, ".json"),
                         artifact("asset-00.bin", release.model_version, ".bin")};
  return release;
}

TEST(RuntimeFiles, PathSafety) {
  const struct {
    std::string text;
    std::optional<std::string> safe;
  } cases[] = {
      {"bin/engine", "bin/engine"}, {"a//b", "a/b"},   {"a/./b/", "a/b"}, {"quavora-engine", "quavora-engine"},
      {"", std::nullopt},           {"/abs", std::nullopt}, {"C:x", std::nullopt}, {"a\\b", std::nullopt},
      {"../x", std::nullopt},       {"a/../b", std::nullopt}, {"a/..", std::nullopt}, {"./x", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto runtime = is_safe_runtime_path(c.text);
    const auto model = is_safe_model_path(c.text);
    if (c.safe) {
      ASSERT_TRUE(runtime) << c.text;
      EXPECT_EQ(runtime->string(), *c.safe);
      EXPECT_EQ(model, runtime);
    } else {
      EXPECT_EQ(runtime, std::unexpected("The engine manifest contains an unsafe runtime path.")) << c.text;
      EXPECT_EQ(model, std::unexpected("The model file manifest contains an unsafe path.")) << c.text;
    }
  }
}

TEST(RuntimeFiles, ModelPackageCompatibility) {
  using Change = std::function<void(Release&)>;
  const struct {
    std::string name;
    std::string version;
    Change change;
    std::expected<std::string, std::string> result;
  } cases[] = {
      {"valid", "2025.1", {}, "coreml-fp32"},
      {"version with every allowed character", "1.2.3_rc-1", {}, "coreml-fp32"},
      {"version of 100 bytes", std::string(100, 'v'), {}, "coreml-fp32"},
      {"version of 101 bytes", std::string(101, 'v'), {}, std::unexpected(std::string(kIncompatible))},
      {"version starting with '-'", "-beta", {}, std::unexpected(std::string(kIncompatible))},
      {"version with a slash", "1/2", {}, std::unexpected(std::string(kIncompatible))},
      {"protocol 13", "1", [](Release& r) { r.protocol_version = 13; }, std::unexpected(std::string(kIncompatible))},
      {"package format 5", "1", [](Release& r) { r.model_package_format = 5; }, std::unexpected(std::string(kIncompatible))},
      {"no files", "1", [](Release& r) { r.model_files.clear(); }, std::unexpected(std::string(kIncompatible))},
      {"no package description", "1", [](Release& r) { r.model_files.erase(r.model_files.begin()); },
       std::unexpected(std::string(kIncompatible))},
      {"asset-1.bin", "1", [](Release& r) { r.model_files[1] = artifact("asset-1.bin", "1", ".bin"); },
       std::unexpected(std::string(kIncompatible))},
      {"asset-xx.bin", "1", [](Release& r) { r.model_files[1] = artifact("asset-xx.bin", "1", ".bin"); },
       std::unexpected(std::string(kIncompatible))},
      {"weights.bin", "1", [](Release& r) { r.model_files[1] = artifact("weights.bin", "1", ".bin"); },
       std::unexpected(std::string(kIncompatible))},
      {"name with 23 digits", "1",
       [](Release& r) {
         auto& url = r.model_files[1].url;
         url.erase(url.size() - 5, 1);
       },
       std::unexpected(std::string(kIncompatible))},
      {"wrong suffix", "1",
       [](Release& r) { r.model_files[1].url.replace(r.model_files[1].url.size() - 4, 4, ".json"); },
       std::unexpected(std::string(kIncompatible))},
      {"another host", "1",
       [](Release& r) { r.model_files[1].url.replace(0, 8, "https://evil."); },
       std::unexpected(std::string(kIncompatible))},
      {"folder of another version", "1",
       [](Release& r) { r.model_files[1] = artifact("asset-00.bin", "2", ".bin"); },
       std::unexpected(std::string(kIncompatible))},
      {"checksum that does not start with the name's digits", "1",
       [](Release& r) { r.model_files[1].sha256 = sha("other"); }, std::unexpected(std::string(kIncompatible))},
      {"checksum in capitals", "1",
       [](Release& r) {
         for (char& c : r.model_files[1].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       "coreml-fp32"},
      {"short checksum", "1", [](Release& r) { r.model_files[1].sha256.resize(23); },
       std::unexpected(std::string(kIncompatible))},
      {"no precision", "1", [](Release& r) { r.model_precision.reset(); }, std::unexpected(std::string(kLibTorch))},
      {"LibTorch precision", "1", [](Release& r) { r.model_precision = "selective-fp16"; },
       std::unexpected(std::string(kLibTorch))},
      {"the stream graph of this build", "1", [](Release& r) { r.stream_graph = "coreml-g240"; }, "coreml-fp32"},
      {"another stream graph", "1", [](Release& r) { r.stream_graph = "coreml-g120"; },
       std::unexpected(std::string(kIncompatible))},
      {"a file listed twice", "1", [](Release& r) { r.model_files.push_back(r.model_files[1]); },
       std::unexpected(std::string(kInvalidManifest))},
  };
  for (const auto& c : cases) {
    Release release = release_of(c.version);
    if (c.change) c.change(release);
    EXPECT_EQ(check_model_package_compat(release, kEngineVariant), c.result) << c.name;
  }
}

TEST(RuntimeFiles, ManifestAndReleaseText) {
  const auto release_json = [](std::string_view version) {
    return R"({"modelVersion":")" + std::string(version) +
           R"(","modelPackageFormat":6,"protocolVersion":14,"modelFiles":[{"path":"model-package.json","url":"u","sha256":"s","size":1}],"extra":true})";
  };
  const auto manifest = parse_manifest_text(R"({"schemaVersion":1,"variants":{"linux-x86_64-cpu":)" +
                                            release_json("plain") + R"(,"linux-x86_64-cpu-g240":)" +
                                            release_json("g240") + R"(,"win32-x64-cuda":)" + release_json("win") + "}}");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(select_release_variant(*manifest, kEngineVariant)->model_version, "g240");

  Manifest plain_only = *manifest;
  plain_only.variants.erase(plain_only.variants.begin() + 1);
  EXPECT_EQ(select_release_variant(plain_only, kEngineVariant)->model_version, "plain");
  plain_only.variants.erase(plain_only.variants.begin());
  EXPECT_FALSE(select_release_variant(plain_only, kEngineVariant));

  const auto release = parse_release_text(release_json("7") + " \n\t");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->model_files.at(0).size, 1u);
  EXPECT_FALSE(release->model_precision);
  EXPECT_FALSE(parse_release_text(release_json("7") + " x"));
  const auto bad_add_on = parse_release_text(release_json("7").insert(1, R"("nvidiaTensorRtRtx":{"version":"1"},)"));
  ASSERT_FALSE(bad_add_on);
  EXPECT_NE(bad_add_on.error().find("missing field `url`"), std::string::npos) << bad_add_on.error();
  EXPECT_FALSE(parse_manifest_text(R"({"schemaVersion":1,"variants":{"a":{},"a":{}}})"));
}

class EngineDescriptorTest : public ::testing::Test {
 protected:
  fs::path root() const { return *paths_.resource_dir / "quavora-engine" / "linux-x86_64-cpu"; }
  void install(std::string_view descriptor) {
    write(root() / "engine.json", descriptor);
    write(root() / "bin" / "quavora-engine", "#!/bin/sh\n");
    fs::create_directories(root() / "lib");
  }

  quavora::testsupport::TempDir dir_;
  AppPaths paths_ = AppPaths::under(dir_.path());
};

TEST_F(EngineDescriptorTest, Cases) {
  const std::string valid =
      R"({"schemaVersion":1,"variant":"linux-x86_64-cpu","engineVersion":"0.1.0","protocolVersion":14,"executable":"bin/quavora-engine","runtime":"lib","notes":"x"})";
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string text = valid;
    return text.replace(text.find(from), from.size(), to);
  };
  const struct {
    std::string name;
    std::optional<std::string> descriptor;  // none: no engine.json
    std::function<void(const fs::path&)> change;
    std::string error;  // of bundled_engine_descriptor; empty: it succeeds
  } cases[] = {
      {"valid", valid, {}, ""},
      {"missing", std::nullopt, {}, "The bundled Quavora Engine is unavailable. Reinstall the application and try again."},
      {"protocol 13", with("\"protocolVersion\":14", "\"protocolVersion\":13"), {},
       "The bundled Quavora Engine is incompatible with this app."},
      {"another variant", with("linux-x86_64-cpu", "darwin-arm64-coreml"), {},
       "The bundled Quavora Engine is incompatible with this app."},
      {"not JSON", "{", {}, "The engine descriptor is invalid. EOF while parsing an object at line 1 column 1"},
      {"key missing", with(R"(,"runtime":"lib")", ""), {},
       "The engine descriptor is invalid. missing field `runtime` at line 1 column 139"},
      {"unsafe executable", with("bin/quavora-engine", "../quavora-engine"), {},
       "The engine manifest contains an unsafe runtime path."},
      {"runtime is a file", with(R"("runtime":"lib")", R"("runtime":"bin/quavora-engine")"), {},
       "The Quavora Engine runtime is incomplete."},
      {"empty executable", valid, [](const fs::path& r) { std::ofstream(r / "bin" / "quavora-engine", std::ios::trunc); },
       "The Quavora Engine runtime is incomplete."},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_.path() / "resources");
    if (c.descriptor) install(*c.descriptor);
    if (c.change) c.change(root());
    const auto bundled = bundled_engine_descriptor(paths_);
    if (c.error.empty()) {
      ASSERT_TRUE(bundled) << bundled.error();
      EXPECT_EQ(bundled->engine_root, root());
      EXPECT_EQ(bundled->executable, "bin/quavora-engine");
      EXPECT_EQ(bundled->engine_version, "0.1.0");
    } else {
      EXPECT_EQ(bundled ? std::string("a descriptor") : bundled.error(), c.error) << c.name;
    }
  }
  fs::remove_all(dir_.path() / "resources");
  const auto absent = read_engine_descriptor(paths_);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

TEST_F(EngineDescriptorTest, TheBuildShipsAValidRuntime) {
  AppPaths paths = paths_;
  paths.resource_dir = fs::path(QUAVORA_BIN_DIR) / "resources";
  const auto shipped = bundled_engine_descriptor(paths);
  ASSERT_TRUE(shipped) << shipped.error();
  EXPECT_EQ(shipped->variant, "linux-x86_64-cpu");
  EXPECT_EQ(fs::canonical(shipped->engine_root / shipped->executable), fs::canonical(fs::path(QUAVORA_BIN_DIR) / "quavora-engine"));
}

TEST_F(EngineDescriptorTest, ActiveFileIsWrittenWholeInItsKeyOrder) {
  const ActiveRuntime runtime{.variant = "linux-x86_64-cpu",
                              .engine_version = "0.1.0",
                              .model_version = "2025.1",
                              .model_precision = "coreml-fp32",
                              .engine_root = "/res/quavora-engine/linux-x86_64-cpu",
                              .model_root = "/data/quavora-engine/models/2025.1"};
  EngineDescriptor descriptor;
  descriptor.executable = "bin/quavora-engine";
  descriptor.runtime = "lib";
  ASSERT_TRUE(write_active_file(paths_, runtime, descriptor));

  const fs::path data = *engine_data_dir(paths_);
  EXPECT_EQ(data, *user_data_dir(paths_) / "quavora-engine");
  auto text = *read_file_text(data / "active.json");
  const auto at = text.find("\"activatedAt\": ") + 15;
  text.replace(at, text.find('\n', at) - at, "0");
  EXPECT_EQ(text, R"({
  "variant": "linux-x86_64-cpu",
  "engineVersion": "0.1.0",
  "modelVersion": "2025.1",
  "modelPrecision": "coreml-fp32",
  "protocolVersion": 14,
  "engineRoot": "/res/quavora-engine/linux-x86_64-cpu",
  "modelRoot": "/data/quavora-engine/models/2025.1",
  "executable": "bin/quavora-engine",
  "runtime": "lib",
  "activatedAt": 0
})");
  const auto read = read_active_file(data / "active.json");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->model_root, "/data/quavora-engine/models/2025.1");
  EXPECT_GT(read->activated_at, 0u);
  for (const auto& entry : fs::directory_iterator(data)) EXPECT_EQ(entry.path().filename(), "active.json");

  // A failed write leaves the previous file as it was.
  const auto before = *read_file_text(data / "active.json");
  const fs::path temporary = data / ("active." + std::to_string(::getpid()) + ".tmp");
  fs::create_directory(temporary);
  const auto failed = write_active_file(paths_, runtime, descriptor);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not write " + (data / "active.json").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(*read_file_text(data / "active.json"), before);
  EXPECT_FALSE(read_active_file(data / "missing.json"));
}

TEST(RuntimeFiles, ModelFilesPresent) {
  quavora::testsupport::TempDir dir;
  const fs::path root = dir.path();
  const auto compiled = [&](const std::string& name) {
    write(root / name / "model.mil", "m");
    write(root / name / "coremldata.bin", "c");
    write(root / name / "weights" / "weight.bin", "w");
  };
  write(root / "quavora-vc-stream-coreml-fp32.mlmodelc", "a single file counts");
  compiled("quavora-vc-reference-coreml-fp32.mlmodelc");
  compiled("lavasr-coreml-fp32.mlmodelc");
  EXPECT_TRUE(model_files_present(root, "coreml-fp32"));
  std::ofstream(root / "lavasr-coreml-fp32.mlmodelc" / "weights" / "weight.bin", std::ios::trunc);  // now empty
  EXPECT_FALSE(model_files_present(root, "coreml-fp32"));

  for (const auto* name : {"stream.onnx", "reference.onnx", "lavasr.onnx"}) write(root / name, "x");
  EXPECT_TRUE(model_files_present(root, "onnx-selective-fp16"));  // no description: an empty list
  write(root / "model-package.json", R"({"files":["parts/a.bin",3]})");
  EXPECT_FALSE(model_files_present(root, "onnx-selective-fp16"));
  write(root / "parts" / "a.bin", "a");
  EXPECT_TRUE(model_files_present(root, "onnx-selective-fp16"));
  write(root / "model-package.json", R"({"files":["../outside.bin"]})");
  EXPECT_FALSE(model_files_present(root, "onnx-selective-fp16"));

  write(root / "quavora-vc-reference-fp32.pt", "r");
  write(root / "lavasr-fp32.pt", "l");
  EXPECT_FALSE(model_files_present(root, "fp32"));
  write(root / "quavora-vc-stream-fp32.pt", "s");
  EXPECT_TRUE(model_files_present(root, "fp32"));
  EXPECT_FALSE(model_files_present(root, "decoder-fp16"));
}

TEST(RuntimeFiles, StreamGraphPreviousRootAndSeed) {
  quavora::testsupport::TempDir dir;
  EXPECT_FALSE(installed_stream_graph(dir.path()));
  write(dir.path() / "model-package.json", R"({"streamGraph":"coreml-g240","files":[]})");
  EXPECT_EQ(installed_stream_graph(dir.path()), "coreml-g240");
  write(dir.path() / "model-package.json", R"({"streamGraph":240})");
  EXPECT_FALSE(installed_stream_graph(dir.path()));

  // Never a name a model version can have, such as 2025.previous beside 2025.1.
  const struct {
    std::string version;
    std::string previous;
  } cases[] = {
      {"2025.1", ".2025.1.previous"},
      {"v2", ".v2.previous"},
      {"2025.previous", ".2025.previous.previous"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(previous_model_root(fs::path("/data/models") / c.version), fs::path("/data/models") / c.previous);
  }

  const auto seed = model_seed_dir(kEngineVariant);
  EXPECT_EQ(seed.path, fs::path("/var/lib/quavora-live/model-seed/linux-x86_64-cpu"));
  EXPECT_TRUE(seed.removable);
}

}  // namespace
}  // namespace quavora::app
