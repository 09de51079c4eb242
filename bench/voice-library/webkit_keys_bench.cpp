// The voice library with 5,000 voices (the stand-ins' hostile mode) in the product's own window:
// quavora-live-test on the real-application harness, the seed account signed in and onboarded.
// Per key pressed (XTest on the virtual display), the time until the grid shows only cards that
// match the search box, two frames after (so it was painted), while "Many voice 4999" is typed at
// 80 ms a key (`--gap-ms`); the page is loaded again before each round, as after a start.
//   app/shell/tests/with-display build/bin/quavora-bench-library-keys [--rounds 5] [--gap-ms 80]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_steps.hpp"

namespace quavora::app::live_test {
namespace {

using Json = nlohmann::json;

constexpr int kVoices = 5000;
constexpr std::string_view kQuery = "Many voice 4999";
int g_rounds = 5;
int g_gap_ms = 80;

// Installed in the page (with `token`, the seed account's bearer): per input event of the search
// box, the time from its key's press (the keydown event's time stamp) until every card shown
// matches, two frames after. A card matches as the search finds voices: by the name it shows or by
// its entry's name, id, category and tags (read from the voice list the page fetched).
constexpr const char* kProbe = R"js(
  const state = { keys: [], parts: [], pressed: [] };
  window.libraryBench = state;
  const fold = (text) => text.normalize('NFKC').toLowerCase();
  const list = performance.getEntriesByType('resource').find((entry) => entry.name.includes('/api/v1/realtime/voices?'));
  const reply = await (await fetch(list.name, { headers: { Authorization: token } })).json();
  const texts = new Map(
    reply.data
      .filter((voice) => typeof voice?.id === 'string')
      .map((voice) => [voice.id, fold([voice.name, voice.id, voice.category, ...(Array.isArray(voice.tags) ? voice.tags : [])]
        .filter((text) => typeof text === 'string').join('\0'))]),
  );
  const matches = (card, wanted) =>
    fold(`${card.querySelector('.vl-card-name')?.textContent ?? ''}\0${texts.get(card.dataset.voiceId) ?? card.dataset.voiceId}`)
      .includes(wanted);
  const painted = (done) => requestAnimationFrame(() => requestAnimationFrame(done));
  document.addEventListener('keydown', (event) => state.pressed.push(event.timeStamp), true);
  document.addEventListener('input', (event) => {
    if (!event.target.matches('.vl-search')) return;
    const pressedAt = state.pressed.at(-1) ?? event.timeStamp;
    const wanted = fold(event.target.value.trim());
    const input = performance.now();
    const check = () => {
      const cards = [...document.querySelectorAll('.vl-grid [data-voice-id]')];
      if (!cards.every((card) => matches(card, wanted))) return requestAnimationFrame(check);
      const matched = performance.now();
      painted(() => {
        const now = performance.now();
        state.keys.push(now - pressedAt);
        state.parts.push([input - pressedAt, matched - input, now - matched]);
      });
    };
    check();
  });
  return texts.size;
)js";

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

void print(const char* what, const std::vector<double>& values) {
  std::printf("  %-13s n %3zu  p50 %6.1f ms  p95 %6.1f ms  max %6.1f ms\n", what, values.size(), quantile(values, 0.5),
              quantile(values, 0.95), values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()));
}

class LibraryKeys : public AppSteps {
 protected:
  static void show_many() {
    ASSERT_NO_FATAL_FAILURE(see_library());
    ASSERT_TRUE(page().wait_for("document.querySelector('[data-voice-id=\"many-1\"]') !== null", kStepBound))
        << "the library does not show the stand-ins' many voices";
  }
};

TEST_F(LibraryKeys, SignsInAndOnboards) {
  ASSERT_TRUE(live().services("POST", "hostile", {{"voices", kVoices}}));
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_NO_FATAL_FAILURE(onboard());
  ASSERT_NO_FATAL_FAILURE(show_many());
}

TEST_F(LibraryKeys, MeasuresKeystrokes) {
  std::vector<double> all, first, digits, rest;
  const std::string search = ui_text("voice.search");
  for (int round = 0; round < g_rounds; ++round) {
    ASSERT_TRUE(page().eval("location.reload()"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_NO_FATAL_FAILURE(show_many());
    const auto probe = page().eval("const token = " + Json(live().seed().id_token).dump() + ";" + kProbe);
    ASSERT_TRUE(probe) << probe.error();
    ASSERT_GE(probe->get<int>(), kVoices) << "the probe did not read the voice list";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto clicked = page().click(by_role("searchbox", search));
    ASSERT_TRUE(clicked) << clicked.error();
    ASSERT_TRUE(page().wait_for("document.activeElement?.matches('.vl-search')", kStepBound));
    for (const char key : kQuery) {
      const auto typed = page().type(std::string(1, key));
      ASSERT_TRUE(typed) << typed.error();
      std::this_thread::sleep_for(std::chrono::milliseconds(g_gap_ms));
    }
    ASSERT_TRUE(page().wait_for("window.libraryBench.keys.length === " + std::to_string(kQuery.size()), kStepBound))
        << "not every key's cards were seen";
    const auto keys = page().eval("return window.libraryBench.keys");
    ASSERT_TRUE(keys) << keys.error();
    std::printf("round %d:", round + 1);
    for (std::size_t i = 0; i < kQuery.size(); ++i) {
      const double ms = (*keys)[i].get<double>();
      std::printf(" %c=%.0f", kQuery[i] == ' ' ? '_' : kQuery[i], ms);
      all.push_back(ms);
      (i == 0 ? first : kQuery[i] >= '0' && kQuery[i] <= '9' ? digits : rest).push_back(ms);
    }
    std::printf("\n");
    const auto parts = page().eval("return window.libraryBench.parts");
    ASSERT_TRUE(parts) << parts.error();
    std::printf("  to input, to cards, to painted:");
    for (const auto& part : *parts) {
      std::printf(" %.0f/%.0f/%.0f", part[0].get<double>(), part[1].get<double>(), part[2].get<double>());
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("keystrokes, %d voices, %d rounds:\n", kVoices, g_rounds);
  print("all", all);
  print("first letter", first);
  print("digits", digits);
  print("other keys", rest);
  std::fflush(stdout);
}

}  // namespace
}  // namespace quavora::app::live_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") quavora::app::live_test::g_rounds = std::stoi(argv[i + 1]);
    if (std::string(argv[i]) == "--gap-ms") quavora::app::live_test::g_gap_ms = std::stoi(argv[i + 1]);
  }
  return RUN_ALL_TESTS();
}
