// The context generated from the page build this tree embeds (ui/dist when it was built,
// else the fixture page set) and the deployment the build names.
#include "context/generated_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
// GCC 12 at -O1 with the sanitizers sees std::regex's automaton states as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <set>

#include "context/config.hpp"
#include "context/pack.hpp"
#include "core/error_reporter.hpp"
#include "core/runtime.hpp"
#include "core/testing/fake_app.hpp"
#include "shell/app_main.hpp"
#include "shell/startup.hpp"

namespace quavora::app::context::generated_context_test {
namespace {

namespace fs = std::filesystem;

const fs::path kDist = QUAVORA_PAGES_DIST;
const fs::path kUi = QUAVORA_UI_DIR;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file of the page build, by its path in the table.
std::vector<std::pair<std::string, fs::path>> dist_files() {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    if (entry.is_regular_file()) out.emplace_back("/" + entry.path().lexically_relative(kDist).generic_string(), entry.path());
  }
  return out;
}

TEST(GeneratedContext, EveryFileOfThePageBuildIsFoundAndDecodedByteForByte) {
  const shell::AppContext context = generate_app_context();
  const auto files = dist_files();
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(generated_context().pages.entries.size(), files.size());
  for (const auto& [path, file] : files) {
    const auto page = context.find_page(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->content_type, content_type_for(path)) << path;
    EXPECT_TRUE(page->bytes == read(file)) << path;
  }
}

TEST(GeneratedContext, UnknownPathsAndCaseVariantsAreNotFound) {
  const shell::AppContext context = generate_app_context();
  std::set<std::string> known;
  for (const auto& [path, file] : dist_files()) known.insert(path);
  std::vector<std::string> unknown = {"", "/", "index.html", "/index.html/", "/index.html%00", "/assets",
                                      "/assets/", "/./index.html", "/assets/../index.html", "/nothing.js"};
  for (const auto& path : known) {
    std::string upper = path;
    std::string lower = path;
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string first = path;
    first[1] = static_cast<char>(std::isupper(static_cast<unsigned char>(first[1])) ? std::tolower(first[1]) : std::toupper(first[1]));
    for (auto& variant : {upper, lower, first}) {
      if (!known.contains(variant)) unknown.push_back(variant);
    }
  }
  for (const auto& path : unknown) EXPECT_FALSE(context.find_page(path)) << path;
}

// The inline style of the served page, its nonce and the policy sent with it agree.
TEST(GeneratedContext, TheWindowPageCarriesAFreshNonceNamedInItsPolicyWithItsInlineHashes) {
  const shell::AppContext context = generate_app_context();
  const auto first = shell::page_response(context, "/", "Zm9vYmFyMTIz");
  const auto second = shell::page_response(context, "/index.html", "c2Vjb25kMTIz");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.content_type, "text/html; charset=utf-8");
  for (const char* placeholder : {"__QUAVORA_STYLE_NONCE__", "__QUAVORA_SCRIPT_NONCE__"}) {
    EXPECT_EQ(first.body.find(placeholder), std::string::npos);
  }
  EXPECT_NE(first.body.find("nonce=\"Zm9vYmFyMTIz\""), std::string::npos);
  EXPECT_NE(second.body.find("nonce=\"c2Vjb25kMTIz\""), std::string::npos);

  const auto hashes = inline_element_hashes(first.body);
  ASSERT_FALSE(hashes.empty()) << "the launch chrome's style is inline";
  std::string styles;
  for (const auto& hash : hashes) {
    if (hash.kind == HashKind::style) styles += " " + hash.source;
  }
  EXPECT_NE(first.policy.find("style-src 'self' 'unsafe-inline'" + styles + " 'nonce-Zm9vYmFyMTIz'"), std::string::npos)
      << first.policy;
  EXPECT_NE(first.policy.find("'nonce-Zm9vYmFyMTIz'; worker-src"), std::string::npos) << first.policy;

  // Other files name the nonce but no page hashes; an unknown path still gets the policy.
  const auto script = shell::page_response(context, "/measurement.js", "abc");
  EXPECT_EQ(script.policy, render_policy(generated_context().production_policy, {}, "abc"));
  const auto missing = shell::page_response(context, "/missing.js", "abc");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.policy, script.policy);
}

TEST(GeneratedContext, ComesFromTheDeploymentTheBuildNamesWithTheMetaPolicyInThePageDocument) {
  const GeneratedContext& data = generated_context();
  const auto config = load_context_config(kUi / "deploy" / "context.json",
                                          kUi / "deploy" / (std::string(QUAVORA_DEPLOYMENT) + ".json"),
                                          kUi / "package.json");
  ASSERT_TRUE(config) << config.error();
  const auto same = [](std::span<const PolicyDirective> generated, const std::vector<OwnedDirective>& expected) {
    std::vector<OwnedDirective> owned;
    for (const auto& d : generated) owned.push_back({std::string(d.name), std::string(d.sources)});
    return owned == expected;
  };
  EXPECT_TRUE(same(data.production_policy, config->production_policy));
  EXPECT_TRUE(same(data.development_policy, config->development_policy));
  EXPECT_TRUE(same(data.meta_policy, config->meta_policy));

  const auto index = generate_app_context().find_page("/index.html");
  ASSERT_TRUE(index);
  std::smatch meta;
  ASSERT_TRUE(std::regex_search(index->bytes, meta,
                                std::regex(R"re(<meta http-equiv="Content-Security-Policy" content="([^"]*)")re")));
  EXPECT_EQ(meta[1].str(), render_policy(data.meta_policy, {}, {}));

  // The version the pages send, the shell reports and the context carries is one.
  EXPECT_EQ(data.product.version, quavora::app::kAppVersion);
  EXPECT_NE(read(kUi / "package.json").find("\"version\": \"" + std::string(quavora::app::kAppVersion) + "\""), std::string::npos);

  const shell::AppContext context = generate_app_context();
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Quavora Live");
  EXPECT_EQ(std::tuple(context.window.width, context.window.height, context.window.min_width, context.window.min_height),
            std::tuple(1180, 750, 900, 550));
  EXPECT_EQ(context.window.background_rgba, 0x0d0e12ffU);
  EXPECT_EQ(context.window.accent_rgba, 0x1eeba7ffU);
  EXPECT_EQ(context.window.icon_side, 512);
  EXPECT_EQ(context.window.icon_rgba.size(), 1048576u);
  EXPECT_EQ(context.deep_link_scheme, "quavora-live");
  EXPECT_EQ(context.updater.endpoint, config->updater_endpoints.front());
  EXPECT_TRUE(context.updater.require_signed_version);
}

// The custom-voice converter's files: one WebAssembly core, the npm package's own, stored
// compressed, beside its loader script, both under /assets/ with the page build's content hash.
TEST(GeneratedContext, TheMediaConverterIsOneWebAssemblyCoreBesideItsLoaderScript) {
  if (kDist.filename() == "fixture-dist") GTEST_SKIP() << "the fixture page set has no converter";
  const GeneratedContext& data = generated_context();
  std::vector<const PageEntry*> cores;
  std::vector<std::string_view> loaders;
  for (const auto& entry : data.pages.entries) {
    if (entry.content_type == "application/wasm") cores.push_back(&entry);
    if (std::regex_match(std::string(entry.path), std::regex(R"(/assets/ffmpeg-core-[\w-]+\.js)"))) loaders.push_back(entry.path);
  }
  ASSERT_EQ(cores.size(), 1u);
  EXPECT_TRUE(std::regex_match(std::string(cores[0]->path), std::regex(R"(/assets/ffmpeg-core-[\w-]+\.wasm)"))) << cores[0]->path;
  EXPECT_EQ(loaders.size(), 1u);
  EXPECT_LT(cores[0]->size, cores[0]->decoded_size / 3) << "stored compressed";
  const auto core = generate_app_context().find_page(std::string(cores[0]->path));
  ASSERT_TRUE(core);
  EXPECT_TRUE(core->bytes == read(kUi / "node_modules/@ffmpeg/core/dist/esm/ffmpeg-core.wasm"));
}

// The third-party notices and the text of every licence they name, as the About dialog shows them.
TEST(GeneratedContext, ThePageSetCarriesTheThirdPartyNoticesWithTheirLicenceTexts) {
  if (kDist.filename() == "fixture-dist") GTEST_SKIP() << "the fixture page set has no notices";
  const auto notices = generate_app_context().find_page("/third-party-notices.markup");
  ASSERT_TRUE(notices);
  EXPECT_TRUE(notices->bytes.starts_with("<span size=\"x-large\" weight=\"bold\">Third-party software</span>\n"));
  const fs::path root = kUi.parent_path();
  for (const auto& entry : fs::directory_iterator(root / "licenses")) {
    const std::string heading =
        "<span size=\"large\" weight=\"bold\">" + entry.path().stem().string() + "</span>\n\n";
    EXPECT_NE(notices->bytes.find(heading), std::string::npos) << entry.path();
  }
}

// Every shell operation the pages call: its name as the page code writes it.
std::set<std::string> operations_the_pages_call() {
  std::set<std::string> names;
  static const std::regex kCall(R"re(invoke(?:<[^>()]*>)?\(\s*'([a-z_]+\.[a-z_]+)')re");
  for (const auto& entry : fs::recursive_directory_iterator(kUi / "src")) {
    const auto& path = entry.path();
    if (!entry.is_regular_file() || path.string().find("__tests__") != std::string::npos) continue;
    if (path.extension() != ".ts" && path.extension() != ".tsx") continue;
    const std::string code = read(path);
    for (std::sregex_iterator it(code.begin(), code.end(), kCall), end; it != end; ++it) names.insert((*it)[1]);
  }
  return names;
}

TEST(GeneratedContext, EveryOperationThePagesCallExistsInTheShellAndIsGrantedToTheMainWindowOnly) {
  const auto called = operations_the_pages_call();
  ASSERT_GE(called.size(), 10u) << "the page code was not found where it was looked for";
  const fs::path root = fs::temp_directory_path() / ("quavora-context-test-" + std::to_string(::getpid()));
  const AppPaths paths = AppPaths::under(root);
  const ManagedStates states = make_managed_states();
  ErrorReporter reporter;
  Runtime runtime(RuntimeLimits{.async_workers = 1});
  app::testing::FakeOpener opener;
  shell::Shell shell(shell::ShellParts{paths, states, reporter, runtime, opener});
  shell::add_plugin_operations(shell, paths);

  const auto permissions = generate_app_context().permissions;
  for (const auto& name : called) {
    EXPECT_TRUE(shell.has_operation(name)) << name << " is called by the pages but the shell lacks it";
    EXPECT_TRUE(permissions.allows("main", name)) << name << " is called by the pages but not granted";
    EXPECT_FALSE(permissions.allows("measurement", name)) << name;
  }
  for (const char* refused : {"window.set_size", "opener.open_url", "deep_link.register", "window_state.save",
                              "global_shortcut.is_registered", "dialog", ""}) {
    EXPECT_FALSE(permissions.allows("main", refused)) << refused;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace quavora::app::context::generated_context_test
