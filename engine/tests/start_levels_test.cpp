#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "audio/adaptive_controller.hpp"
#include "audio/start_levels.hpp"

namespace quavora::engine::start_levels_test {
namespace {

namespace fs = std::filesystem;

constexpr TailShape kSmall{21, 31, 6'080};
constexpr TailShape kLarge{33, 43, 9'920};
const std::vector<TailShape> kShipped{kSmall, kLarge};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An adaptive pipeline that ran 60 chunks at 240 ms with lookahead 80 and crossfade 20.
AdaptiveController ran_at_240() {
  auto c = new_adaptive_controller("adaptive");
  c.index = 2;
  c.chunks = 60;
  return c;
}

class StartLevelsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = fs::temp_directory_path() /
           ("quavora-start-levels-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(root);
    model_dir = root / "models" / "stream.mlmodelc";
    fs::create_directories(model_dir);
    file = root / "cache" / "quavora-engine" / std::string(kStartLevelsFileName);
    key = fs::canonical(model_dir).string();
  }
  void TearDown() override { fs::remove_all(root); }

  // Saves and returns what went to standard error.
  std::string save(std::string_view mode, const AdaptiveController& controller,
                   std::optional<fs::path> where = std::nullopt) {
    ::testing::internal::CaptureStderr();
    save_start_level(models, model_dir, mode, controller, std::span<const TailShape>(kShipped), 80, 20,
                     where ? where : std::optional<fs::path>(file));
    return ::testing::internal::GetCapturedStderr();
  }
  std::map<std::string, Remembered> load() { return load_start_levels(model_dir, file).modes; }
  std::string stored(const std::string& modes) {
    return R"({"model": )" + nlohmann::json(key).dump() + R"(, "modes": )" + modes + "}";
  }

  fs::path root;
  fs::path model_dir;
  fs::path file;
  std::string key;
  ModelSet models;
};

TEST(StartLevelsPath, OnlyTheTextZeroTurnsRememberingOff) {
  const fs::path cache = "/home/u/.cache/quavora-engine";
  const fs::path file = cache / "live-start-levels.json";
  EXPECT_EQ(start_levels_path(cache, nullptr), file);
  EXPECT_EQ(start_levels_path(cache, "1"), file);
  EXPECT_EQ(start_levels_path(cache, "00"), file);
  EXPECT_EQ(start_levels_path(cache, ""), file);
  EXPECT_EQ(start_levels_path(cache, "0"), std::nullopt);
  EXPECT_EQ(start_levels_path(std::nullopt, nullptr), std::nullopt);
}

TEST(StartLevelsPath, FollowsTheCacheFolderTheExecutableAndTheSwitch) {
  const ScopedEnv home("HOME", "/home/tester");
  const ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  const fs::path name = fs::read_symlink("/proc/self/exe").filename();
  {
    const ScopedEnv on("QUAVORA_START_LEVELS", nullptr);
    EXPECT_EQ(start_levels_path(), fs::path("/home/tester/.cache") / name / "live-start-levels.json");
    const ScopedEnv chosen("XDG_CACHE_HOME", "/var/cache/tester");
    EXPECT_EQ(start_levels_path(), fs::path("/var/cache/tester") / name / "live-start-levels.json");
  }
  {
    const ScopedEnv off("QUAVORA_START_LEVELS", "0");
    EXPECT_EQ(start_levels_path(), std::nullopt);
    const auto levels = load_start_levels("/nowhere/stream.mlmodelc");
    EXPECT_FALSE(levels.path.has_value());
    EXPECT_TRUE(levels.modes.empty());
  }
  {
    const ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(start_levels_path(), std::nullopt);
  }
}

TEST(StartLevelsModelKey, CanonicalPathOrTheGivenTextWithReplacements) {
  const fs::path dir = fs::temp_directory_path() / ("quavora-model-key-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(start_levels_model_key(dir / "link" / "." / ""), fs::canonical(dir / "real").string());
  fs::remove_all(dir);

  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string path;
    std::string key;
  } cases[] = {
      {"/nowhere/plain", "/nowhere/plain"},
      {"/nowhere/a\xFF" "b", "/nowhere/a" + fffd + "b"},
      {"/nowhere/\xE2\x82x", "/nowhere/" + fffd + "x"},  // truncated sequence: one replacement
      {"/nowhere/\xF0\x9F\x98\x80", "/nowhere/\xF0\x9F\x98\x80"},
      {"/nowhere/\xED\xA0\x80", "/nowhere/" + fffd + fffd + fffd},  // surrogate
      {"/nowhere/\xC0\xAF", "/nowhere/" + fffd + fffd},            // overlong
      {"/nowhere/\xF4\x90\x80\x80", "/nowhere/" + fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"/nowhere/\xE2\x82", "/nowhere/" + fffd},
  };
  for (const auto& c : cases) EXPECT_EQ(start_levels_model_key(c.path), c.key) << c.path;
}

TEST(StartIndex, LargestEntryNotAboveTheRememberedLength) {
  const std::vector<std::uint64_t> ladder{120, 200, 240, 320};
  const struct {
    std::optional<std::uint64_t> remembered;
    std::size_t index;
  } cases[] = {{{}, 0}, {160, 0}, {100, 0}, {200, 1}, {239, 1}, {320, 3}, {10'000, 3}};
  for (const auto& c : cases) EXPECT_EQ(start_index(ladder, c.remembered), c.index) << c.remembered.value_or(0);
}

TEST(NextStartLevel, ChunkLengthAndItsTail) {
  const std::vector<TailShape> odd{{40, 60, 20'000}};
  const struct {
    const char* name;
    std::uint64_t chunks;
    std::uint64_t index;
    std::uint64_t window_count;
    double mean_rtf;
    std::uint8_t lavasr_state;
    std::optional<std::vector<TailShape>> levels;
    std::optional<Remembered> level;
  } cases[] = {
      {"49 chunks: nothing", 49, 2, 0, 0.0, 1, kShipped, {}},
      {"50 chunks", 50, 2, 0, 0.0, 1, kShipped, Remembered{240, "level_240_20_120"}},
      {"one step down: 0.6 × 240 / 200 = 0.72", 60, 2, 60, 0.6, 1, kShipped, Remembered{200, "level_240_20_120"}},
      {"one step down at exactly 0.75", 60, 2, 60, 0.625, 1, kShipped, Remembered{200, "level_240_20_120"}},
      {"too slow for a step down", 60, 2, 60, 0.63, 1, kShipped, Remembered{240, "level_240_20_120"}},
      {"window of 59 is too short", 60, 2, 59, 0.1, 1, kShipped, Remembered{240, "level_240_20_120"}},
      {"LavaSR bypassed", 60, 2, 60, 0.1, 0, kShipped, Remembered{240, "level_240_20_120"}},
      {"LavaSR never switched", 60, 2, 60, 0.1, 2, kShipped, Remembered{200, "level_240_20_120"}},
      {"first entry", 60, 0, 60, 0.1, 1, kShipped, Remembered{160, "level_240_20_120"}},
      {"larger tail", 60, 3, 0, 0.0, 1, kShipped, Remembered{320, "level_480_20_120"}},
      {"no graph levels", 60, 3, 0, 0.0, 1, {}, Remembered{320, std::nullopt}},
      {"no level covers it", 60, 6, 0, 0.0, 1, kShipped, Remembered{640, std::nullopt}},
      {"an unnamed shape", 60, 2, 0, 0.0, 1, odd, Remembered{240, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto controller = new_adaptive_controller("adaptive");
    controller.chunks = c.chunks;
    controller.index = c.index;
    controller.window_count = c.window_count;
    controller.window_sum = c.mean_rtf * static_cast<double>(c.window_count);
    controller.lavasr_state = c.lavasr_state;
    std::optional<std::span<const TailShape>> levels;
    if (c.levels) levels = std::span<const TailShape>(*c.levels);
    EXPECT_EQ(next_start_level(controller, levels, 80, 20), c.level);
  }
}

TEST_F(StartLevelsFile, SaveCreatesTheDirectoryAndLoadReadsItBack) {
  ASSERT_FALSE(fs::exists(file.parent_path()));
  EXPECT_EQ(save("adaptive", ran_at_240()), "adaptive starts at 240 ms next time\n");
  EXPECT_EQ(read_file(file), "{\n"
                             "  \"model\": " + nlohmann::json(key).dump() + ",\n"
                             "  \"modes\": {\n"
                             "    \"adaptive\": {\n"
                             "      \"currentMs\": 240,\n"
                             "      \"tail\": \"level_240_20_120\"\n"
                             "    }\n"
                             "  }\n"
                             "}");
  EXPECT_FALSE(fs::exists(fs::path(file) += ".tmp"));

  const auto levels = load_start_levels(model_dir, file);
  EXPECT_EQ(levels.model, key);
  EXPECT_EQ(levels.path, file);
  EXPECT_EQ(levels.modes, (std::map<std::string, Remembered>{{"adaptive", {240, "level_240_20_120"}}}));
}

TEST_F(StartLevelsFile, SameLevelTwiceWritesOnceAndModesStaySorted) {
  auto fast = ran_at_240();
  fast.index = 0;
  EXPECT_EQ(save("low-latency", fast), "low-latency starts at 160 ms next time\n");
  EXPECT_EQ(save("adaptive", ran_at_240()), "adaptive starts at 240 ms next time\n");
  const auto written = read_file(file);
  EXPECT_EQ(save("adaptive", ran_at_240()), "");
  EXPECT_EQ(read_file(file), written);
  EXPECT_LT(written.find("\"adaptive\""), written.find("\"low-latency\""));

  // A changed tail alone is a change.
  ::testing::internal::CaptureStderr();
  save_start_level(models, model_dir, "adaptive", ran_at_240(), std::nullopt, 80, 20, file);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "adaptive starts at 240 ms next time\n");
  EXPECT_EQ(load(), (std::map<std::string, Remembered>{{"adaptive", {240, std::nullopt}},
                                                       {"low-latency", {160, "level_240_20_120"}}}));
}

TEST_F(StartLevelsFile, AnotherModelsFileIsIgnoredAndReplaced) {
  write_file(file, R"({"model": "/elsewhere/stream.mlmodelc", "modes": {"high-quality": {"currentMs": 480, "tail": null}}})");
  EXPECT_TRUE(load().empty());
  EXPECT_EQ(save("adaptive", ran_at_240()), "adaptive starts at 240 ms next time\n");
  const auto levels = load_start_levels(model_dir, file);
  EXPECT_EQ(levels.modes, (std::map<std::string, Remembered>{{"adaptive", {240, "level_240_20_120"}}}));
  EXPECT_EQ(read_file(file).find("elsewhere"), std::string::npos);
}

TEST_F(StartLevelsFile, ShortPipelinesAndRememberingOffLeaveNoFile) {
  auto short_run = ran_at_240();
  short_run.chunks = 49;
  EXPECT_EQ(save("adaptive", short_run), "");
  ::testing::internal::CaptureStderr();
  save_start_level(models, model_dir, "adaptive", ran_at_240(), std::span<const TailShape>(kShipped), 80, 20,
                   std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(root / "home"));

  const auto levels = load_start_levels(model_dir, std::nullopt);
  EXPECT_EQ(levels.model, key);
  EXPECT_TRUE(levels.modes.empty());
  EXPECT_FALSE(levels.path.has_value());
}

TEST_F(StartLevelsFile, WriteFailuresAreReportedAndKeepTheOldFile) {
  // The temporary file cannot be created: the old file stays.
  write_file(file, stored(R"({"adaptive": {"currentMs": 320, "tail": null}})"));
  fs::create_directories(fs::path(file) += ".tmp");
  const auto message = save("adaptive", ran_at_240());
  EXPECT_EQ(message.rfind("could not save the adaptive start level: ", 0), 0u) << message;
  EXPECT_GT(message.size(), std::string("could not save the adaptive start level: \n").size());
  EXPECT_EQ(load(), (std::map<std::string, Remembered>{{"adaptive", {320, std::nullopt}}}));

  // The cache directory cannot be made: a file stands in its way.
  write_file(root / "blocked", "");
  const auto blocked = save("adaptive", ran_at_240(), root / "blocked" / "cache" / "live-start-levels.json");
  EXPECT_EQ(blocked.rfind("could not save the adaptive start level: ", 0), 0u) << blocked;
}

TEST_F(StartLevelsFile, UnreadableFilesGiveNoLevels) {
  EXPECT_TRUE(load().empty());  // missing
  fs::create_directories(file);  // a directory where the file should be
  EXPECT_TRUE(load().empty());
}

TEST_F(StartLevelsFile, FileContentsThatAreAcceptedOrRefused) {
  using Modes = std::map<std::string, Remembered>;
  const Modes one{{"adaptive", {160, "level_480_20_120"}}};
  const Modes untailed{{"adaptive", {160, std::nullopt}}};
  const std::string model = nlohmann::json(key).dump();
  const struct {
    const char* name;
    std::string text;
    Modes modes;
  } cases[] = {
      {"object", stored(R"({"adaptive": {"currentMs": 160, "tail": "level_480_20_120"}})"), one},
      {"arrays", "[" + model + R"(, {"adaptive": [160, "level_480_20_120"]}])", one},
      {"members in any order, unknown ones ignored",
       R"({"extra": [1, {"x": 2}], "modes": {"adaptive": {"other": true, "tail": "level_480_20_120", "currentMs": 160}}, "model": )" +
           model + "}",
       one},
      {"tail null", stored(R"({"adaptive": {"currentMs": 160, "tail": null}})"), untailed},
      {"tail missing", stored(R"({"adaptive": {"currentMs": 160}})"), untailed},
      {"no modes stored", stored("{}"), {}},
      {"every mode",
       stored(R"({"low-latency": {"currentMs": 120}, "high-quality": {"currentMs": 240}, "adaptive": {"currentMs": 160}})"),
       {{"adaptive", {160, {}}}, {"high-quality", {240, {}}}, {"low-latency", {120, {}}}}},
      {"empty file", "", {}},
      {"not JSON", "{", {}},
      {"trailing text", stored(R"({"adaptive": {"currentMs": 160}})") + " x", {}},
      {"not UTF-8", stored(R"({"adaptive": {"currentMs": 160}})") + "\xFF", {}},
      {"not an object", "42", {}},
      {"model missing", R"({"modes": {"adaptive": {"currentMs": 160}}})", {}},
      {"modes missing", "{\"model\": " + model + "}", {}},
      {"modes null", stored("null"), {}},
      {"modes an array", stored(R"([{"currentMs": 160}])"), {}},
      {"model twice", R"({"model": "x", "model": )" + model + R"(, "modes": {}})", {}},
      {"currentMs missing", stored(R"({"adaptive": {"tail": null}})"), {}},
      {"currentMs twice", stored(R"({"adaptive": {"currentMs": 160, "currentMs": 200}})"), {}},
      {"tail twice", stored(R"({"adaptive": {"currentMs": 160, "tail": null, "tail": null}})"), {}},
      {"currentMs negative", stored(R"({"adaptive": {"currentMs": -160}})"), {}},
      {"currentMs fractional", stored(R"({"adaptive": {"currentMs": 160.5}})"), {}},
      {"currentMs with a zero fraction", stored(R"({"adaptive": {"currentMs": 160.0}})"), {}},
      {"currentMs a string", stored(R"({"adaptive": {"currentMs": "160"}})"), {}},
      {"tail a number", stored(R"({"adaptive": {"currentMs": 160, "tail": 240}})"), {}},
      {"mode null", stored(R"({"adaptive": null})"), {}},
      {"record array too short", stored(R"({"adaptive": [160]})"), {}},
      {"one bad mode spoils the file",
       stored(R"({"adaptive": {"currentMs": 160}, "low-latency": {"currentMs": -1}})"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.text);
    EXPECT_EQ(load(), c.modes);
  }
}

}  // namespace
}  // namespace quavora::engine::start_levels_test
