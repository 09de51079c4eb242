#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quavora/testsupport/temp_dir.hpp"
#include "models/model_calls.hpp"
#include "models/model_load.hpp"
#include "models/model_loader.hpp"
#include "quavora/common/log.hpp"
#include "quavora/tools/fixture_models.hpp"

namespace quavora::engine {
namespace {

namespace fs = std::filesystem;

struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("model-loader-test") {}
};

struct Loaded {
  std::expected<CoreMlModels, std::string> models;
  std::string log;
};

Loaded load(const tools::FixtureSet& set, const std::optional<fs::path>& cache, std::string_view precision = "coreml-fp32") {
  testing::internal::CaptureStderr();
  auto models = load_coreml_models(set.stream, set.reference, set.lavasr, precision, cache);
  return {std::move(models), testing::internal::GetCapturedStderr()};
}

tools::FixtureSet fixtures(const fs::path& root, const tools::FixtureOptions& options = {}) {
  auto set = tools::write_fixture_models(root, options);
  EXPECT_TRUE(set.has_value()) << set.error();
  return *set;
}

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> out(n);
  for (auto& v : out) v = dist(rng);
  return out;
}

void expect_near_all(std::span<const float> got, std::span<const float> want, float tolerance) {
  ASSERT_EQ(got.size(), want.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (!(std::abs(got[i] - want[i]) <= tolerance) && bad++ < 5)
      ADD_FAILURE() << "at " << i << ": " << got[i] << " vs " << want[i];
}

class ModelLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    log::set_prefix("[ostrel-engine] ");
    ::setenv("QUAVORA_ML_OS_VERSION", "Version 9 (Build TESTBUILD1)", 1);
    ::setenv("QUAVORA_START_LEVELS", "0", 1);
  }
  void TearDown() override { ::unsetenv("QUAVORA_ML_OS_VERSION"); }
  TempDir dir_;
  fs::path cache_ = dir_.path() / "cache";
  fs::path bundles_ = cache_ / "com.apple.e5rt.e5bundlecache";
};

TEST_F(ModelLoaderTest, ColdLoadWritesStampAndWarmLoadReusesSpecializations) {
  auto set = fixtures(dir_.path() / "models");
  auto cold = load(set, cache_);
  ASSERT_TRUE(cold.models) << cold.models.error();
  EXPECT_NE(cold.log.find("[ostrel-engine] Core ML ready in "), std::string::npos) << cold.log;
  EXPECT_NE(cold.log.find("(load + first call: encode "), std::string::npos) << cold.log;
  EXPECT_NE(cold.log.find(", level_240_20_120 "), std::string::npos) << cold.log;
  EXPECT_NE(cold.log.find("); cold: 4 functions specialized into " + bundles_.string() + "\n"), std::string::npos)
      << cold.log;
  EXPECT_EQ(cold.log.find("models changed"), std::string::npos);

  std::ifstream stamp_file(cache_ / "quavora-coreml-models");
  std::string stamp((std::istreambuf_iterator<char>(stamp_file)), {});
  EXPECT_EQ(stamp, model_stamp(set.stream, set.reference, set.lavasr));
  EXPECT_EQ(stamp.rfind(fs::canonical(set.stream).string() + " ", 0), 0u) << stamp;
  EXPECT_EQ(std::count(stamp.begin(), stamp.end(), '\n'), 3);

  const CoreMlModels& models = *cold.models;
  EXPECT_EQ(models.available_tails, (std::vector<TailShape>{kSmallTail, kLargeTail}));
  ASSERT_EQ(models.tails.size(), 1u);
  EXPECT_EQ(models.tails[0].shape, kSmallTail);
  EXPECT_EQ(models.tails[0].inputs[3].second->shape(), (std::vector<std::size_t>{1, 90, 1024}));
  EXPECT_EQ(models.stream_model_path, set.stream);
  EXPECT_FALSE(models.conditioning || models.reference_id || models.reference_scope);

  auto warm = load(set, cache_);
  ASSERT_TRUE(warm.models) << warm.models.error();
  EXPECT_NE(warm.log.find("); warm: specializations reused\n"), std::string::npos) << warm.log;
}

TEST_F(ModelLoaderTest, ChangedModelsRemoveTheCacheWithoutFollowingLinks) {
  auto set = fixtures(dir_.path() / "models");
  ASSERT_TRUE(load(set, cache_).models);

  // A new modification time of model.mil changes the stamp.
  const fs::path mil = set.reference / "model.mil";
  fs::last_write_time(mil, fs::last_write_time(mil) + std::chrono::seconds(5));
  auto reloaded = load(set, cache_);
  ASSERT_TRUE(reloaded.models) << reloaded.models.error();
  EXPECT_NE(reloaded.log.find("[ostrel-engine] models changed: removed Core ML specializations at " +
                              bundles_.string() + "\n"),
            std::string::npos)
      << reloaded.log;
  EXPECT_NE(reloaded.log.find("cold: 4 functions specialized into "), std::string::npos) << reloaded.log;

  // The cache as a symbolic link: the link goes, what it points to stays.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere / "keep");
  std::ofstream(elsewhere / "keep" / "file") << "x";
  fs::remove_all(bundles_);
  fs::create_directory_symlink(elsewhere, bundles_);
  std::ofstream(cache_ / "quavora-coreml-models") << "old stamp\n";
  auto relinked = load(set, cache_);
  ASSERT_TRUE(relinked.models) << relinked.models.error();
  EXPECT_NE(relinked.log.find("models changed: removed Core ML specializations at "), std::string::npos);
  EXPECT_TRUE(fs::exists(elsewhere / "keep" / "file"));
}

TEST_F(ModelLoaderTest, UnreadableStampRemovesNothingAndPlainCacheFileStays) {
  auto set = fixtures(dir_.path() / "models");
  fs::create_directories(bundles_ / "TESTBUILD1" / "k");
  std::ofstream(bundles_ / "TESTBUILD1" / "k" / "x.bundle") << "";
  auto first = load(set, cache_);
  ASSERT_TRUE(first.models) << first.models.error();
  EXPECT_EQ(first.log.find("models changed"), std::string::npos);
  EXPECT_TRUE(fs::exists(bundles_ / "TESTBUILD1" / "k" / "x.bundle"));

  // A plain file where the cache directory would be is not deleted.
  fs::remove_all(bundles_);
  std::ofstream(bundles_) << "not a directory";
  std::ofstream(cache_ / "quavora-coreml-models") << "old stamp\n";
  auto second = load(set, cache_);
  ASSERT_TRUE(second.models) << second.models.error();
  EXPECT_EQ(second.log.find("models changed"), std::string::npos) << second.log;
  EXPECT_TRUE(fs::is_regular_file(bundles_));
}

TEST_F(ModelLoaderTest, OtherOperatingSystemBuildsArePruned) {
  auto set = fixtures(dir_.path() / "models");
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep") << "x";
  fs::create_directories(bundles_ / "OLDBUILD" / "key" / "encode.all.bundle");
  fs::create_directories(bundles_ / "TESTBUILD1" / "key" / "kept.bundle");
  std::ofstream(bundles_ / "stray-file") << "x";
  fs::create_directory_symlink(outside, bundles_ / "linked-build");

  auto loaded = load(set, cache_);
  ASSERT_TRUE(loaded.models) << loaded.models.error();
  EXPECT_FALSE(fs::exists(bundles_ / "OLDBUILD"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(bundles_ / "linked-build")));
  EXPECT_TRUE(fs::exists(outside / "keep"));
  EXPECT_TRUE(fs::is_regular_file(bundles_ / "stray-file"));
  EXPECT_TRUE(fs::exists(bundles_ / "TESTBUILD1" / "key" / "kept.bundle"));
  EXPECT_NE(loaded.log.find("cold: 4 functions specialized into "), std::string::npos) << loaded.log;
}

TEST_F(ModelLoaderTest, WithoutSmallTailTheLargeOneLoadsFirst) {
  auto set = fixtures(dir_.path() / "models", {.small_tail = false});
  auto loaded = load(set, std::nullopt);
  ASSERT_TRUE(loaded.models) << loaded.models.error();
  EXPECT_EQ(loaded.models->available_tails, std::vector<TailShape>{kLargeTail});
  ASSERT_EQ(loaded.models->tails.size(), 1u);
  EXPECT_EQ(loaded.models->tails[0].shape, kLargeTail);
  EXPECT_NE(loaded.log.find(", level_480_20_120 "), std::string::npos) << loaded.log;
  EXPECT_NE(loaded.log.find("); specialization cache not found\n"), std::string::npos) << loaded.log;
}

TEST_F(ModelLoaderTest, LoadFailuresCarryTheirTexts) {
  const fs::path root = dir_.path() / "models";
  struct Case {
    std::string name;
    tools::FixtureOptions options;
    std::string precision;
    bool empty_stream_path;
    std::string want_prefix;  // after substituting the stream/reference directory
    std::string want_suffix;
  };
  const std::vector<Case> cases = {
      {"precision", {}, "coreml-fp16", false, "This engine requires the coreml-fp32 Core ML model package.", ""},
      {"empty path", {}, "coreml-fp32", true, "Invalid Core ML model path", ""},
      {"hidden function", {.faults = {{.function = "level_240_20_120", .hidden = true}}}, "coreml-fp32", false,
       "Core ML could not load level_240_20_120 from STREAM: ", "the model has no function 'level_240_20_120'"},
      {"load error", {.faults = {{.function = "reference", .load_error = "broken weights"}}}, "coreml-fp32", false,
       "Core ML could not load main from REFERENCE: broken weights", ""},
      {"first call", {.faults = {{.function = "lavasr", .prediction_error = "no device"}}}, "coreml-fp32", false,
       "Core ML prediction failed: no device", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = fixtures(root, c.options);
    if (c.empty_stream_path) set.stream.clear();
    auto loaded = load(set, std::nullopt, c.precision);
    ASSERT_FALSE(loaded.models);
    std::string want = c.want_prefix;
    if (auto at = want.find("STREAM"); at != std::string::npos) want.replace(at, 6, set.stream.string());
    if (auto at = want.find("REFERENCE"); at != std::string::npos) want.replace(at, 9, set.reference.string());
    EXPECT_EQ(loaded.models.error().rfind(want, 0), 0u) << loaded.models.error();
    EXPECT_NE(loaded.models.error().find(c.want_suffix), std::string::npos) << loaded.models.error();
    EXPECT_EQ(loaded.log.find("Core ML ready"), std::string::npos);
  }
}

TEST_F(ModelLoaderTest, ModelLoadThreadFillsTheSlotOrEndsTheProcess) {
  auto set = fixtures(dir_.path() / "models");
  const char* old_cache = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old_cache ? old_cache : "";
  ::setenv("XDG_CACHE_HOME", (dir_.path() / "cache").c_str(), 1);
  auto slot = std::make_shared<ModelSlot>();
  testing::internal::CaptureStderr();
  run_model_load({set.stream, set.reference, set.lavasr}, "coreml-fp32", slot);
  const std::string log = testing::internal::GetCapturedStderr();
  if (old_cache) ::setenv("XDG_CACHE_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CACHE_HOME");
  EXPECT_NE(log.find("[ostrel-engine] loaded coreml-fp32 graph on coreml-gpu in "), std::string::npos) << log;
  EXPECT_NE(log.find(" ms (load + first call: "), std::string::npos) << log;
  ASSERT_TRUE(slot->get());
  EXPECT_EQ(slot->get()->models.tails.size(), 1u);
  EXPECT_TRUE(fs::exists(dir_.path() / "cache"));

  EXPECT_EXIT(run_model_load({set.stream, set.reference, set.lavasr}, "coreml-fp16", slot),
              testing::ExitedWithCode(1),
              "quavora-coreml-runner: This engine requires the coreml-fp32 Core ML model package.");
}

TEST(ModelLoaderPreload, PicksFirstRememberedTailThatIsNewAndAvailable) {
  auto levels = [](std::map<std::string, Remembered> modes) { return StartLevels{"m", std::move(modes), std::nullopt}; };
  const std::vector<TailShape> both = {kSmallTail, kLargeTail};
  const std::vector<TailShape> large = {kLargeTail};
  EXPECT_EQ(preload_tail(levels({{"a", {100, "level_240_20_120"}}, {"b", {100, "level_480_20_120"}}}), kSmallTail,
                         both),
            kLargeTail);
  EXPECT_EQ(preload_tail(levels({{"a", {100, "bogus"}}, {"b", {100, std::nullopt}}, {"c", {100, "level_480_20_120"}}}),
                         kSmallTail, both),
            kLargeTail);
  EXPECT_EQ(preload_tail(levels({{"a", {100, "level_240_20_120"}}}), kSmallTail, both), std::nullopt);
  EXPECT_EQ(preload_tail(levels({{"a", {100, "level_240_20_120"}}}), kLargeTail, large), std::nullopt);
  EXPECT_EQ(preload_tail(levels({}), kSmallTail, both), std::nullopt);
}

// Arrays: row-major values in and out whatever the strides.
TEST(ModelArrays, StridedWriteAndReadAreRowMajor) {
  auto array = ml::MultiArray::create({2, 3}, ml::DataType::float32, {1, 2});
  ASSERT_TRUE(array);
  const std::vector<float> values = {0, 1, 2, 3, 4, 5};
  ASSERT_TRUE(write_input(**array, values));
  auto provider = ml::FeatureProvider::from_dictionary({{"x", ml::FeatureValue::with_multi_array(*array)}});
  ASSERT_TRUE(provider);
  auto back = read_output(*provider, "x");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, values);
  (*array)->get_bytes([](std::span<const std::byte> bytes) {
    std::vector<float> raw(bytes.size() / 4);
    std::memcpy(raw.data(), bytes.data(), raw.size() * 4);
    EXPECT_EQ(raw, (std::vector<float>{0, 3, 1, 4, 2, 5}));
  });
}

TEST(ModelArrays, BadArraysAreRefused) {
  auto half = ml::MultiArray::create({2}, ml::DataType::float16);
  ASSERT_TRUE(half);
  const std::vector<float> two = {1, 2};
  EXPECT_EQ(write_input(**half, two).error(), "Core ML input has the wrong type or size");
  auto array = ml::MultiArray::create({3}, ml::DataType::float32);
  ASSERT_TRUE(array);
  EXPECT_EQ(write_input(**array, two).error(), "Core ML input has the wrong type or size");

  auto past = std::make_shared<ml::MultiArray>(std::vector<std::size_t>{2, 2}, ml::DataType::float32,
                                               std::vector<std::size_t>{2, 1}, std::vector<std::byte>(12));
  const std::vector<float> four = {1, 2, 3, 4};
  EXPECT_EQ(write_input(*past, four).error(), "Core ML input strides reach past its buffer");

  auto provider = ml::FeatureProvider::from_dictionary({{"past", ml::FeatureValue::with_multi_array(past)},
                                                        {"half", ml::FeatureValue::with_multi_array(*half)},
                                                        {"number", ml::FeatureValue::with_double(1)}});
  ASSERT_TRUE(provider);
  EXPECT_EQ(read_output(*provider, "past").error(), "Core ML output strides reach past its buffer");
  EXPECT_EQ(read_output(*provider, "half").error(), "Core ML output is not FP32");
  EXPECT_EQ(read_output(*provider, "number").error(), "Core ML output number is missing");
  EXPECT_EQ(read_output(*provider, "absent").error(), "Core ML output absent is missing");

  auto created = create_input_array("mid", std::vector<std::size_t>{1, 2, 3});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->first, "mid");
  EXPECT_EQ(created->second->data_type(), ml::DataType::float32);
  EXPECT_EQ(created->second->count(), 6u);
}

// Model calls on fixture models, against the fixture oracles.
class ModelCallsTest : public ModelLoaderTest {
 protected:
  CoreMlModels load_set(const tools::FixtureOptions& options = {}) {
    auto set = fixtures(dir_.path() / "models", options);
    auto loaded = load(set, std::nullopt);
    EXPECT_TRUE(loaded.models) << loaded.models.error();
    return std::move(*loaded.models);
  }
};

TEST_F(ModelCallsTest, EncoderGivesFramesMagnitudesSquaresAndDct) {
  auto models = load_set();
  const auto window = noise(38'400, 1);
  auto embedding = run_acoustic_encoder(models.encoder, window);
  ASSERT_TRUE(embedding) << embedding.error();
  ASSERT_EQ(embedding->size(), 122'880u);
  for (std::size_t f : {0u, 57u, 119u}) {
    SCOPED_TRACE(f);
    const float* row = embedding->data() + f * 1024;
    const float* x = window.data() + f * 320;
    for (std::size_t n = 0; n < 320; n += 13) {
      EXPECT_FLOAT_EQ(row[n], x[n]);
      EXPECT_FLOAT_EQ(row[320 + n], std::abs(x[n]));
      EXPECT_NEAR(row[640 + n], x[n] * x[n], 1e-6);
    }
    for (std::size_t k : {0u, 1u, 63u}) {
      double c = 0;
      for (std::size_t n = 0; n < 320; ++n) c += x[n] * std::cos(M_PI * (n + 0.5) * k / 320);
      c *= std::sqrt((k == 0 ? 1.0 : 2.0) / 320);
      EXPECT_NEAR(row[960 + k], c, 1e-4);
    }
  }
  EXPECT_EQ(run_acoustic_encoder(models.encoder, noise(38'399, 1)).error(), "acoustic encoder input has the wrong size");
}

TEST_F(ModelCallsTest, StreamGraphMatchesTheConversionOracleOnBothTails) {
  auto models = load_set();
  const auto window = noise(38'400, 2);
  auto embedding = run_acoustic_encoder(models.encoder, window);
  ASSERT_TRUE(embedding);
  const std::span<const float> all(*embedding);
  auto mid = [&](TailShape s) { return all.subspan(9 * 1024, (111 - s.rec) * 1024); };

  EXPECT_EQ(run_stream_graph(models, window, mid(kSmallTail), kSmallTail).error(),
            "Upload a target voice reference first.");

  auto reference = tools::synthesize_voice({.seconds = 6.0});
  ASSERT_EQ(reference.size(), 96'000u);
  ASSERT_TRUE(run_reference_model(models, reference, "voice-1", "lab"));
  EXPECT_EQ(models.reference_id, "voice-1");
  EXPECT_EQ(models.reference_scope, "lab");
  ASSERT_TRUE(models.conditioning);
  const auto& taps = models.conditioning->first;
  ASSERT_EQ(taps.size(), 192u);
  EXPECT_EQ(models.conditioning->second.size(), 128u * 301u);

  const auto expected = tools::expected_conversion(window, taps);
  for (TailShape shape : {kSmallTail, kLargeTail}) {
    SCOPED_TRACE(format_tail_shape(shape));
    auto out = run_stream_graph(models, window, mid(shape), shape);
    ASSERT_TRUE(out) << out.error();
    expect_near_all(out->tail, std::span(expected).subspan(38'400 - shape.out_len), 1e-4f);
    expect_near_all(out->fresh, all.subspan((120 - shape.rec) * 1024, (shape.rec - 9) * 1024), 1e-5f);
  }
  EXPECT_EQ(models.tails.size(), 2u);

  // The small tail's frame count is wrong for the large tail, and the reverse.
  EXPECT_EQ(run_stream_graph(models, window, mid(kSmallTail), kLargeTail).error(),
            "cached stream graph inputs have the wrong size");
  EXPECT_EQ(run_stream_graph(models, window, mid(kLargeTail), kSmallTail).error(),
            "cached stream graph inputs have the wrong size");
  EXPECT_EQ(run_stream_graph(models, std::span(window).first(38'000), mid(kSmallTail), kSmallTail).error(),
            "cached stream graph inputs have the wrong size");
  EXPECT_EQ(run_stream_graph(models, window, std::vector<float>(100 * 1024), TailShape{11, 21, 100}).error(),
            "The Core ML stream graph has no TailShape { rec: 11, kdec: 21, out_len: 100 } tail.");

  // A refused reference keeps the identity.
  EXPECT_EQ(run_reference_model(models, noise(96'001, 3), "voice-2", "product").error(), "Invalid reference audio");
  auto with_nan = reference;
  with_nan[500] = NAN;
  EXPECT_EQ(run_reference_model(models, with_nan, "voice-2", "product").error(), "Invalid reference audio");
  EXPECT_EQ(models.reference_id, "voice-1");
}

TEST_F(ModelCallsTest, LavaSrMatchesTheUpsamplingOracle) {
  auto models = load_set();
  auto window = noise(20'480, 4);
  auto out = run_lavasr_model(models, window);
  ASSERT_TRUE(out) << out.error();
  const auto expected = tools::expected_upsampling(window);
  ASSERT_GE(expected.size(), 61'440u);
  expect_near_all(*out, std::span(expected).first(61'440), 1e-4f);

  window[20'000] = INFINITY;
  EXPECT_EQ(run_lavasr_model(models, window).error(), "Invalid LavaSR window");
  window[20'000] = NAN;
  EXPECT_EQ(run_lavasr_model(models, window).error(), "Invalid LavaSR window");
}

TEST_F(ModelCallsTest, ColumnMajorOutputsReadInRowMajorOrder) {
  auto models = load_set({.faults = {{.function = "encode", .from_call = 2, .outputs = {{"embedding", tools::OutputFault::column_major}}}}});
  const auto window = noise(38'400, 5);
  auto embedding = run_acoustic_encoder(models.encoder, window);
  ASSERT_TRUE(embedding) << embedding.error();
  for (std::size_t f : {0u, 119u})
    for (std::size_t n : {0u, 319u}) EXPECT_FLOAT_EQ((*embedding)[f * 1024 + n], window[f * 320 + n]);
}

// Faults that start after the call at load time, each with the text the call returns.
TEST_F(ModelCallsTest, FaultyOutputsAreRefused) {
  enum class Call { encoder, stream_graph, reference, lavasr };
  struct Case {
    std::string name;
    tools::FixtureOptions options;
    Call call;
    std::string want;
  };
  auto fault = [](std::string function, std::string output, tools::OutputFault kind) {
    return tools::FixtureOptions{.faults = {{.function = std::move(function), .from_call = 2, .outputs = {{std::move(output), kind}}}}};
  };
  auto longer = [](std::string function, std::string output) {
    return tools::FixtureOptions{.long_outputs = {{std::move(function), std::move(output)}}};
  };
  const std::vector<Case> cases = {
      {"tail nan", fault("level_240_20_120", "tail", tools::OutputFault::nan), Call::stream_graph,
       "Invalid model audio output"},
      {"tail inf", fault("level_240_20_120", "tail", tools::OutputFault::inf), Call::stream_graph,
       "Invalid model audio output"},
      {"tail long", longer("level_240_20_120", "tail"), Call::stream_graph, "Invalid model audio output"},
      {"tail float16", fault("level_240_20_120", "tail", tools::OutputFault::float16), Call::stream_graph,
       "Core ML output is not FP32"},
      {"fresh missing", fault("level_240_20_120", "fresh", tools::OutputFault::missing), Call::stream_graph,
       "Core ML output fresh is missing"},
      {"embedding long", longer("encode", "embedding"), Call::encoder,
       "acoustic encoder returned an invalid embedding size"},
      {"embedding float16", fault("encode", "embedding", tools::OutputFault::float16), Call::encoder,
       "Core ML output is not FP32"},
      {"embedding short buffer", fault("encode", "embedding", tools::OutputFault::short_buffer), Call::encoder,
       "Core ML output strides reach past its buffer"},
      {"speaker condition missing", fault("reference", "speaker_condition", tools::OutputFault::missing),
       Call::reference, "Core ML output speaker_condition is missing"},
      {"frame condition not an array", fault("reference", "frame_condition", tools::OutputFault::not_array),
       Call::reference, "Core ML output frame_condition is missing"},
      {"speaker condition long", longer("reference", "speaker_condition"), Call::reference,
       "Core ML input has the wrong type or size"},
      {"lavasr inf", fault("lavasr", "audio_48k", tools::OutputFault::inf), Call::lavasr, "Invalid LavaSR output"},
      {"lavasr nan", fault("lavasr", "audio_48k", tools::OutputFault::nan), Call::lavasr, "Invalid LavaSR output"},
      {"lavasr long", longer("lavasr", "audio_48k"), Call::lavasr, "Invalid LavaSR output"},
      {"lavasr float16", fault("lavasr", "audio_48k", tools::OutputFault::float16), Call::lavasr,
       "Core ML output is not FP32"},
      {"lavasr prediction", {.faults = {{.function = "lavasr", .prediction_error = "device lost", .from_call = 2}}},
       Call::lavasr, "Core ML prediction failed: device lost"},
  };
  const auto window = noise(38'400, 6);
  const auto reference = noise(96'000, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto models = load_set(c.options);
    std::expected<void, std::string> result;
    switch (c.call) {
      case Call::encoder:
        if (auto r = run_acoustic_encoder(models.encoder, window); !r) result = std::unexpected(r.error());
        break;
      case Call::stream_graph: {
        ASSERT_TRUE(run_reference_model(models, reference, "r", "lab"));
        const std::vector<float> frames(90 * 1024, 0.1f);
        if (auto r = run_stream_graph(models, window, frames, kSmallTail); !r) result = std::unexpected(r.error());
        break;
      }
      case Call::reference:
        result = run_reference_model(models, reference, "r", "lab");
        break;
      case Call::lavasr:
        if (auto r = run_lavasr_model(models, std::span(window).first(20'480)); !r)
          result = std::unexpected(r.error());
        break;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.want);
  }
}

TEST_F(ModelCallsTest, FailedReferencePredictionLeavesNoIdentity) {
  auto models = load_set({.faults = {{.function = "reference", .prediction_error = "busy", .from_call = 3}}});
  const auto reference = noise(96'000, 8);
  ASSERT_TRUE(run_reference_model(models, reference, "first", "product"));
  const auto conditioning = models.conditioning;
  EXPECT_EQ(run_reference_model(models, reference, "second", "lab").error(), "Core ML prediction failed: busy");
  EXPECT_FALSE(models.reference_id || models.reference_scope);
  EXPECT_EQ(models.conditioning, conditioning);
  const std::vector<float> frames(90 * 1024, 0.0f);
  EXPECT_EQ(run_stream_graph(models, noise(38'400, 9), frames, kSmallTail).error(),
            "Upload a target voice reference first.");
}

}  // namespace
}  // namespace quavora::engine
