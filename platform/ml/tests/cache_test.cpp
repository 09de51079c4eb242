// The specialisation cache: where loads store what they specialised, when they reuse it, and the
// host facts its layout depends on.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

#include "ml_test_support.hpp"

namespace quavora::ml::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Uses every kind of operator, with constants from the weights.
constexpr std::string_view kProgram = R"(
func encode<q1>(wav: fp32[1, 1, 12]) {
  w = const(shape=[4, 3], offset=0)
  f = frame(wav, length=4, hop=2)
  p = matmul(f, w)
  t = transpose(p, perm=[0, 1, 3, 2])
  s = slice(t, axis=3, begin=0, end=5, step=2)
  c = clamp(s, min=-3, max=3)
  e = exp(c)
  return (embedding = t, e)
}
func main<q1>(x: fp32[2, 6], taps: fp32[3]) {
  w = const(shape=[6, 3], offset=48)
  p = matmul(x, w)
  a = abs(p)
  a1 = add(a, 1)
  l = log(a1)
  q = sqrt(a)
  lq = sub(l, q)
  h = tanh(lq)
  three = fill(shape=[1], value=3)
  d = div(h, three)
  m = reduce_mean(d, axis=1, keep_dims=true)
  c = concat(d, m, axis=1)
  r = reshape(c, shape=[1, -1])
  y = fir(r, taps)
  mx = reduce_max(x, axis=0)
  sm = reduce_sum(x, axis=1)
  return (y, mx, sm)
}
)";

std::vector<float> weights() {
  std::vector<float> w(30);
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::sin(0.7f * static_cast<float>(i)) * 1.5f;
  return w;
}

// Like the engine: entries named *.bundle exactly three levels below the cache root.
std::size_t count_bundles(const fs::path& root) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& build : fs::directory_iterator(root, ec))
    for (const auto& key : fs::directory_iterator(build.path(), ec))
      for (const auto& entry : fs::directory_iterator(key.path(), ec)) count += entry.path().extension() == ".bundle";
  return count;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// Raw bytes of every output, padding included.
std::vector<std::vector<std::byte>> output_bytes(Model& model) {
  std::vector<float> x(12), taps = {0.5f, -0.25f, 0.125f};
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::cos(1.3f * static_cast<float>(i)) * 4.0f;
  Inputs inputs = model.function_name() == "main"
                      ? Inputs{{"x", {{2, 6}, x}}, {"taps", {{3}, taps}}}
                      : Inputs{{"wav", {{1, 1, 12}, x}}};
  auto result = predict(model, inputs);
  EXPECT_TRUE(result.has_value()) << result.error();
  std::vector<std::vector<std::byte>> out;
  if (!result) return out;
  for (const auto& name : result->feature_names())
    result->feature_value(name)->multi_array_value()->get_bytes(
        [&](std::span<const std::byte> bytes) { out.emplace_back(bytes.begin(), bytes.end()); });
  return out;
}

class CacheTest : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path model_ = write_model(dir_.path() / "stream.mlmodelc", {std::string(kProgram), weights()});
  fs::path cache_ = dir_.path() / "Caches" / "quavora-engine";
  fs::path root_ = cache_ / kSpecializationCacheName;
  ScopedEnv os_{"QUAVORA_ML_OS_VERSION", "Version 14.4.1 (Build 23E224)"};

  ModelConfiguration config(std::optional<std::string> function = std::nullopt,
                            ComputeUnits units = ComputeUnits::cpu_and_gpu) const {
    return {.compute_units = units, .function_name = std::move(function), .cache_directory = cache_};
  }
  Model load(std::optional<std::string> function = std::nullopt, ComputeUnits units = ComputeUnits::cpu_and_gpu) {
    auto model = Model::load(model_, config(std::move(function), units));
    EXPECT_TRUE(model.has_value()) << model.error();
    return std::move(*model);
  }
};

TEST_F(CacheTest, WarmLoadsReuseTheColdSpecialisationAndComputeTheSame) {
  for (const char* function : {"main", "encode"}) {
    SCOPED_TRACE(function);
    Model cold = load(function);
    EXPECT_EQ(cold.specialization(), Specialization::cold);
    const fs::path bundle = cold.specialization_path();
    EXPECT_EQ(bundle.filename(), std::string(function) + ".cpu_and_gpu.bundle");
    EXPECT_EQ(bundle.parent_path().parent_path(), root_ / "23E224");
    EXPECT_EQ(bundle.parent_path().filename().string().size(), 16u);
    EXPECT_THAT(names_in(bundle), ElementsAre("program.bin"));

    Model warm = load(function);
    EXPECT_EQ(warm.specialization(), Specialization::warm);
    EXPECT_EQ(warm.specialization_path(), bundle);
    auto loaded = Model::load(model_, no_cache(function));
    ASSERT_TRUE(loaded.has_value());
    Model uncached = std::move(*loaded);
    EXPECT_EQ(uncached.specialization(), Specialization::none);
    EXPECT_TRUE(uncached.specialization_path().empty());

    auto expected = output_bytes(cold);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(output_bytes(warm), expected);
    EXPECT_EQ(output_bytes(uncached), expected);
    for (std::size_t i = 0; i < cold.outputs().size(); ++i) {
      EXPECT_EQ(warm.outputs()[i].name, cold.outputs()[i].name);
      EXPECT_EQ(warm.outputs()[i].shape, cold.outputs()[i].shape);
    }
  }
}

// The engine counts bundles before and after its loads to tell a cold start from a warm one.
TEST_F(CacheTest, HoldsOneBundlePerFunctionAndComputeUnits) {
  load("encode");
  load("main");
  load("main", ComputeUnits::all);
  EXPECT_THAT(names_in(root_), ElementsAre("23E224"));
  auto keys = names_in(root_ / "23E224");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_THAT(names_in(root_ / "23E224" / keys[0]),
              ElementsAre("encode.cpu_and_gpu.bundle", "main.all.bundle", "main.cpu_and_gpu.bundle"));
  EXPECT_EQ(count_bundles(root_), 3u);

  load("encode");
  load("main");
  EXPECT_EQ(count_bundles(root_), 3u);
}

TEST_F(CacheTest, KeysOnTheOperatingSystemBuildTheModelTextAndItsPlace) {
  const fs::path first = load().specialization_path();
  {
    ScopedEnv other("QUAVORA_ML_OS_VERSION", "Version 14.5 (Build 23F79)");
    Model model = load();
    EXPECT_EQ(model.specialization(), Specialization::cold);
    EXPECT_THAT(names_in(root_), ElementsAre("23E224", "23F79"));
  }
  EXPECT_EQ(load().specialization(), Specialization::warm);

  // Another place for the same files.
  fs::copy(model_, dir_.path() / "moved", fs::copy_options::recursive);
  auto moved = Model::load(dir_.path() / "moved", config());
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->specialization(), Specialization::cold);
  EXPECT_NE(moved->specialization_path().parent_path(), first.parent_path());

  // Other text in the same place: a comment is enough.
  write_text(model_ / "model.mil", std::string(kProgram) + "# edited\n");
  Model edited = load();
  EXPECT_EQ(edited.specialization(), Specialization::cold);
  EXPECT_NE(edited.specialization_path().parent_path(), first.parent_path());
  EXPECT_EQ(count_bundles(root_), 4u);
}

TEST_F(CacheTest, ReplacesADamagedBundle) {
  const fs::path program = load().specialization_path() / "program.bin";
  const auto size = fs::file_size(program);
  const std::vector<std::function<void()>> damages = {
      [&] { fs::resize_file(program, size / 2); },
      [&] {
        std::fstream f(program, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size / 2));
        f.put('\x7f');
      },
      [&] { write_text(program, ""); },
      [&] { fs::remove(program); },
  };
  auto reference = Model::load(model_, no_cache());
  ASSERT_TRUE(reference.has_value());
  auto expected = output_bytes(*reference);
  for (std::size_t i = 0; i < damages.size(); ++i) {
    SCOPED_TRACE(i);
    damages[i]();
    Model repaired = load();
    EXPECT_EQ(repaired.specialization(), Specialization::cold);
    EXPECT_EQ(output_bytes(repaired), expected);
    EXPECT_EQ(fs::file_size(program), size);
    EXPECT_EQ(load().specialization(), Specialization::warm);
  }
}

// Only the program is stored: weights and fault hooks are read at every load.
TEST_F(CacheTest, WarmLoadsReadTheWeightsAndFaultsAfresh) {
  load("main");
  std::vector<float> doubled = weights();
  for (float& w : doubled) w *= 2;
  write_model(model_, {std::string(kProgram), doubled, R"({"outputs": {"mx": "missing"}})"});
  Model warm = load("main");
  EXPECT_EQ(warm.specialization(), Specialization::warm);
  auto cold = Model::load(model_, no_cache("main"));
  ASSERT_TRUE(cold.has_value());
  auto warm_bytes = output_bytes(warm);
  EXPECT_EQ(warm_bytes.size(), 2u);  // y and sm
  EXPECT_EQ(warm_bytes, output_bytes(*cold));

  write_text(model_ / "faults.json", R"({"functions": {"main": {"hidden": true}}})");
  auto hidden = Model::load(model_, config("main"));
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(hidden.error(), "the model has no function 'main' (it has encode)");

  // Fewer weights than the stored program's constants need.
  write_model(model_, {std::string(kProgram), {1, 2, 3}});
  auto short_weights = Model::load(model_, config("main"));
  ASSERT_FALSE(short_weights.has_value());
  EXPECT_EQ(short_weights.error(),
            "model.mil:3: const: bytes 0 to 48 lie past the end of weights/weight.bin (12 bytes)");
}

TEST_F(CacheTest, LoadsWithoutAUsableCache) {
  auto off = config();
  off.use_specialization_cache = false;
  auto model = Model::load(model_, off);
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ(model->specialization(), Specialization::none);
  EXPECT_FALSE(fs::exists(cache_));

  // A file where the cache directory should be: specialised, not stored.
  write_text(cache_, "not a directory");
  Model unstored = load();
  EXPECT_EQ(unstored.specialization(), Specialization::cold);
  EXPECT_TRUE(unstored.specialization_path().empty());
  EXPECT_EQ(load().specialization(), Specialization::cold);
  EXPECT_FALSE(output_bytes(unstored).empty());
}

TEST_F(CacheTest, FunctionNamesNeverLeaveTheCache) {
  for (const char* name : {"../../escape", "a/b", ""}) {
    auto model = Model::load(model_, config(name));
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error(), "the model has no function '" + std::string(name) + "' (it has encode, main)");
  }
  EXPECT_FALSE(fs::exists(cache_));
}

TEST_F(CacheTest, ConcurrentLoadsShareOneBundle) {
  std::vector<std::optional<std::expected<Model, std::string>>> models(6);
  std::vector<std::thread> threads;
  for (auto& slot : models) threads.emplace_back([&] { slot = Model::load(model_, config("main")); });
  for (auto& t : threads) t.join();
  auto reference = Model::load(model_, no_cache("main"));
  ASSERT_TRUE(reference.has_value());
  auto expected = output_bytes(*reference);
  for (auto& slot : models) {
    ASSERT_TRUE(slot.has_value());
    auto& model = *slot;
    ASSERT_TRUE(model.has_value()) << model.error();
    EXPECT_NE(model->specialization(), Specialization::none);
    EXPECT_EQ(output_bytes(*model), expected);
  }
  EXPECT_EQ(count_bundles(root_), 1u);
  auto keys = names_in(root_ / "23E224");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_THAT(names_in(root_ / "23E224" / keys[0]), ElementsAre("main.cpu_and_gpu.bundle"));
  EXPECT_EQ(load("main").specialization(), Specialization::warm);
}

TEST(HostFacts, OperatingSystemBuildFollowsTheVersionText) {
  const struct {
    const char* version;
    std::string build;
  } cases[] = {
      {"Version 14.4.1 (Build 23E224)", "23E224"},
      {"Version 15.0 (Build 24A335))", "24A335"},
      {"Version 15.0 (Build  24A335 )", "24A335"},
      {"Build x) (Build y)", "x) (Build y"},
      {"Version 15.0", "unknown"},
      {"Version 15.0 (Build )", "unknown"},
      {"Version 15.0 (Build ..)", "unknown"},
      {"Version 15.0 (Build a/b)", "unknown"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("QUAVORA_ML_OS_VERSION", c.version);
    EXPECT_EQ(operating_system_version_string(), c.version);
    EXPECT_EQ(operating_system_build(), c.build) << c.version;
  }
}

TEST(HostFacts, ComeFromTheKernelAndTheProcess) {
  ScopedEnv env("QUAVORA_ML_OS_VERSION", "");
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  const std::string release = names.release;
  EXPECT_EQ(operating_system_version_string(), "Version " + release + " (Build " + release + ")");
  EXPECT_EQ(operating_system_build(), release);

  auto exe = executable_path();
  ASSERT_TRUE(exe.has_value()) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), program_invocation_short_name);
}

TEST(HostFacts, CacheDirectoryIsTheUsersCacheFolderAndTheExecutableName) {
  const struct {
    const char* name;
    const char* xdg_cache_home;
    const char* home;
    std::optional<fs::path> executable;
    std::optional<fs::path> directory;
  } cases[] = {
      {"XDG_CACHE_HOME", "/var/cache/u", "/home/u", fs::path("/opt/bin/quavora-engine"),
       fs::path("/var/cache/u/quavora-engine")},
      {"HOME", nullptr, "/home/u", fs::path("/opt/bin/quavora-engine"), fs::path("/home/u/.cache/quavora-engine")},
      {"relative XDG_CACHE_HOME", "cache", "/home/u", fs::path("/opt/bin/quavora-engine"),
       fs::path("/home/u/.cache/quavora-engine")},
      {"empty XDG_CACHE_HOME", "", "/home/u", fs::path("/opt/bin/quavora-engine"),
       fs::path("/home/u/.cache/quavora-engine")},
      {"neither", nullptr, nullptr, fs::path("/opt/bin/quavora-engine"), {}},
      {"empty HOME", nullptr, "", fs::path("/opt/bin/quavora-engine"), {}},
      {"executable unknown", "/var/cache/u", "/home/u", {}, {}},
      {"executable path ends in ..", nullptr, "/home/u", fs::path("/opt/bin/.."), {}},
      {"executable path is the root", nullptr, "/home/u", fs::path("/"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache_directory_for(c.xdg_cache_home, c.home, c.executable), c.directory);
  }
}

TEST(HostFacts, DefaultCacheDirectoryIsWhereLoadsSpecialise) {
  TempDir cache;
  const auto exe_name = executable_path()->filename();
  {
    ScopedEnv env("XDG_CACHE_HOME", cache.path().c_str());
    EXPECT_EQ(default_cache_directory(), cache.path() / exe_name);

    // A load without a cache directory of its own uses it.
    TempDir dir;
    write_model(dir.path() / "m", {"func main<q1>(x: fp32[1]) { return (x) }"});
    auto model = Model::load(dir.path() / "m", {});
    ASSERT_TRUE(model.has_value()) << model.error();
    EXPECT_EQ(model->specialization(), Specialization::cold);
    EXPECT_THAT(model->specialization_path().string(),
                StartsWith((cache.path() / exe_name / kSpecializationCacheName).string()));
  }
  ScopedEnv no_cache("XDG_CACHE_HOME", nullptr);
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(default_cache_directory(), std::nullopt);
  TempDir dir;
  write_model(dir.path() / "m", {"func main<q1>(x: fp32[1]) { return (x) }"});
  auto model = Model::load(dir.path() / "m", {});
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_EQ(model->specialization(), Specialization::none);
}

}  // namespace
}  // namespace quavora::ml::testing
