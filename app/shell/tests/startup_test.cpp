#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "core/testing/fake_app.hpp"
#include "quavora/common/named_thread.hpp"
#include "shell/startup.hpp"

namespace quavora::app::shell {
namespace {

namespace fs = std::filesystem;
using app::testing::env_of;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr std::string_view kDsn = "https://0123456789abcdef0123456789abcdef@errors.example.com/4507";

TEST(Startup, EnvironmentTexts) {
  const struct {
    std::optional<std::string> value;
    std::string_view fallback;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, "production", "production"},
      {"  beta \t", "production", "beta"},
      {"   ", "production", std::nullopt},  // set but blank: no fallback
      {std::string("\xff\xfe"), "production", "production"},
      {std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> values;
    if (c.value) values["V"] = *c.value;
    EXPECT_EQ(env_value_or_default(env_of(values), "V", c.fallback), c.expected) << c.value.value_or("(unset)");
  }
}

TEST(Startup, ReporterOptionsFromTheEnvironment) {
  const auto unset = reporter_setup(env_of({}), kDsn, "id");
  ASSERT_TRUE(unset.options.dsn);
  EXPECT_EQ(unset.options.dsn->project_id, "4507");
  EXPECT_FALSE(unset.complaint);
  EXPECT_EQ(unset.options.release, "quavora-live@2.12.2");
  EXPECT_EQ(unset.options.environment, "production");
  EXPECT_EQ(unset.options.server_name, "quavora-desktop");
  EXPECT_EQ(unset.options.own_module_prefix, "quavora_live");
  EXPECT_TRUE(unset.options.auto_session_tracking);

  const auto blank = reporter_setup(env_of({{"SENTRY_DSN", "  "}, {"SENTRY_ENVIRONMENT", " "}}), kDsn, "id");
  EXPECT_FALSE(blank.options.dsn);
  EXPECT_FALSE(blank.complaint);
  EXPECT_EQ(blank.options.environment, "production");

  const auto bad = reporter_setup(env_of({{"SENTRY_DSN", "x"}, {"SENTRY_ENVIRONMENT", " beta "}}), kDsn, "id");
  EXPECT_FALSE(bad.options.dsn);
  ASSERT_TRUE(bad.complaint);
  EXPECT_THAT(*bad.complaint, ::testing::StartsWith("Sentry is disabled because SENTRY_DSN is invalid: "));
  EXPECT_EQ(bad.options.environment, "beta");

  // The installation names the user of every report that names none.
  ASSERT_EQ(unset.options.before_send.size(), 1u);
  const auto& hook = unset.options.before_send.front();
  EXPECT_EQ(hook(ReportEvent{})->user->id, "id");
  EXPECT_EQ(hook(ReportEvent{.user = ReportUser{.id = "someone"}})->user->id, "someone");
}

TEST(Startup, InstallationIdentifier) {
  const fs::path root = fs::temp_directory_path() / ("quavora-install-id-" + std::to_string(::getpid()));
  const AppPaths paths = AppPaths::under(root);
  const fs::path file = *paths.data_dir / "sentry-install-id";
  const std::string canonical = "0f8e2a6c-1d3b-4c5e-9f7a-2b4c6d8e0a1c";

  const std::string fresh = load_or_create_install_id(paths);
  EXPECT_EQ(fresh.size(), 36u);
  EXPECT_EQ(read_file(file), fresh);
  EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  EXPECT_EQ(load_or_create_install_id(paths), fresh);

  // Any UUID form is read and used in canonical form; the file stays as it was.
  for (const std::string written : {"0F8E2A6C-1D3B-4C5E-9F7A-2B4C6D8E0A1C\n", "{0f8e2a6c-1d3b-4c5e-9f7a-2b4c6d8e0a1c}",
                                    "  urn:uuid:0f8e2a6c-1d3b-4c5e-9f7a-2b4c6d8e0a1c ", "0f8e2a6c1d3b4c5e9f7a2b4c6d8e0a1c"}) {
    std::ofstream(file, std::ios::trunc) << written;
    EXPECT_EQ(load_or_create_install_id(paths), canonical) << written;
    EXPECT_EQ(read_file(file), written);
  }
  for (const std::string garbage : {"not a uuid", "0f8e2a6c-1d3b-4c5e-9f7a-2b4c6d8e0a1", "{0f8e2a6c1d3b4c5e9f7a2b4c6d8e0a1c"}) {
    std::ofstream(file, std::ios::trunc) << garbage;
    const std::string replaced = load_or_create_install_id(paths);
    EXPECT_NE(replaced, canonical);
    EXPECT_EQ(read_file(file), replaced) << garbage;
  }
  AppPaths homeless = paths;
  homeless.data_dir = std::unexpected(std::string("no home"));
  EXPECT_EQ(load_or_create_install_id(homeless).size(), 36u);
  fs::remove_all(root);
}

TEST(Startup, TheContextIsBuiltOnALargeStack) {
  std::size_t stack = 0;
  const AppContext context = build_context([&stack] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    AppContext made;
    made.window.title = "built";
    return made;
  });
  EXPECT_EQ(context.window.title, "built");
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(StartupDeathTest, AContextThatFailsEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_context([]() -> AppContext { throw std::runtime_error("no pages"); }),
              ::testing::ExitedWithCode(101), "generated application context panicked during creation: no pages");
}

// Writes each report's message and tags to standard error, where the death test reads them.
class StderrTransport final : public ReportTransport {
 public:
  void send(ReportEvent event) override {
    std::string line = "report: " + event.message;
    for (const auto& [name, value] : event.tags) line += " " + name + "=" + value;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  bool flush(std::chrono::milliseconds) override { return true; }
};

[[noreturn]] void panic_with_reporter(const std::function<void()>& body) {
  static ErrorReporter reporter(ReporterOptions{.dsn = Dsn{}}, std::make_unique<StderrTransport>());
  install_panic_hook(&reporter);
  body();
  std::abort();
}

TEST(StartupDeathTest, PanicsAreReportedWithTheirPlaceAndThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(panic_with_reporter([] { panic("the main thread gave up"); }),
               "report: the main thread gave up panic.file=.*startup_test.cpp panic.line=[0-9]+ panic.thread=main");
  EXPECT_DEATH(panic_with_reporter([] {
                 std::thread([] { throw std::runtime_error("lost"); }).join();
               }),
               "report: uncaught exception: lost panic.thread=unnamed");
  EXPECT_DEATH(panic_with_reporter([] {
                 auto thread = NamedThread::spawn("quavora-worker", [] { panic("stop"); });
                 thread->join();
               }),
               "panic.thread=quavora-worker");
}

}  // namespace
}  // namespace quavora::app::shell
