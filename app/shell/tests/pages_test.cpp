#include <gtest/gtest.h>

#include "shell/app_context.hpp"
#include "shell/bridge_script.hpp"
#include "shell/fixture_context.hpp"
#include "shell/navigation.hpp"

namespace quavora::app::shell {
namespace {

TEST(PageScheme, ServesTheTableWithAFreshNonceInPagesAndThePolicyEverywhere) {
  const AppContext context = fixture_app_context();
  const PageResponse index = page_response(context, "/", "n0nce");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  EXPECT_NE(index.body.find(R"(<style nonce="n0nce">)"), std::string::npos);
  EXPECT_NE(index.body.find(R"(<script nonce="n0nce">)"), std::string::npos);
  EXPECT_EQ(index.body.find("__QUAVORA_"), std::string::npos);
  EXPECT_EQ(index.policy, fixture_policy("n0nce"));
  EXPECT_NE(index.policy.find("script-src 'self' 'wasm-unsafe-eval' 'nonce-n0nce'"), std::string::npos);
  EXPECT_NE(index.policy.find("frame-src 'none'"), std::string::npos);

  // Scripts are served as they are; placeholders only mean something in pages.
  AppContext odd = context;
  odd.find_page = [](std::string_view path) -> std::optional<PageFile> {
    if (path == "/a.js") return PageFile{"text/javascript", "// __QUAVORA_SCRIPT_NONCE__"};
    return std::nullopt;
  };
  EXPECT_EQ(page_response(odd, "/a.js", "x").body, "// __QUAVORA_SCRIPT_NONCE__");

  for (const std::string_view missing : {"/INDEX.html", "/index.htm", "/assets/", ""}) {
    const PageResponse response = page_response(context, missing, "n2");
    EXPECT_EQ(response.status, 404) << missing;
    EXPECT_EQ(response.policy, fixture_policy("n2")) << missing;
  }
  const std::string a = new_nonce();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, new_nonce());
}

TEST(Navigation, OwnOriginStaysOutsideLinksGoToTheOpenerTheRestIsRefused) {
  using enum NavigationVerdict;
  const struct {
    std::string_view label;
    std::string_view address;
    NavigationVerdict verdict;
  } cases[] = {
      {"main", "quavo://localhost/", allow},
      {"main", "quavo://localhost/index.html?x=1#top", allow},
      {"main", "about:blank", allow},
      {"main", "https://example.com/docs", open_externally},
      {"main", "http://example.com/", open_externally},
      {"main", "https://quavo.localhost/", open_externally},
      {"main", "file:///etc/passwd", refuse},
      {"main", "data:text/html,hi", refuse},
      {"main", "about:srcdoc", refuse},
      {"main", "quavo://evil.example/", refuse},
      {"main", "quavo://user@localhost/", refuse},
      {"main", "quavo://localhost:8080/", refuse},
      {"main", "measurement://localhost/", refuse},
      {"main", "not a url", refuse},
      {"measurement", "measurement://localhost/", allow},
      {"measurement", "https://measurement.localhost/page", allow},
      {"measurement", "https://measurement.localhost:8443/", refuse},
      {"measurement", "https://example.com/", refuse},
      {"measurement", "quavo://localhost/", refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_verdict(c.label, c.address), c.verdict) << c.label << " " << c.address;
  }
}

TEST(Navigation, TitleBarDoubleClickFollowsTheDesktopSetting) {
  using enum TitlebarAction;
  EXPECT_EQ(titlebar_double_click_action("none"), none);
  EXPECT_EQ(titlebar_double_click_action("minimize"), minimize);
  EXPECT_EQ(titlebar_double_click_action("lower"), lower);
  EXPECT_EQ(titlebar_double_click_action("menu"), menu);
  for (const std::string_view setting : {"toggle-maximize", "toggle-maximize-vertically", "", "Maximize"}) {
    EXPECT_EQ(titlebar_double_click_action(setting), toggle_maximize) << setting;
  }
}

TEST(Bridge, EventScriptsCarryTheNameAndPayloadAsJson) {
  EXPECT_EQ(event_script("toggle-voice-changer", nullptr),
            R"(window.__QUAVORA_SHELL_DISPATCH__?.("toggle-voice-changer", null);)");
  nlohmann::ordered_json payload = {{"text", "</script>\"'"}, {"bad", std::string("\xff")}};
  // Text that is not UTF-8 reaches the page as replacement characters instead of failing.
  EXPECT_EQ(event_script("e", payload), R"(window.__QUAVORA_SHELL_DISPATCH__?.("e", {"text":"</script>\"'","bad":")"
                                            "\xef\xbf\xbd"
                                            R"("});)");
}

}  // namespace
}  // namespace quavora::app::shell
