// Press to voice in the real application: quavora-live-test on the live tests' harness (a private
// PulseAudio server whose microphone hears a recorded voice without a break, the product-service
// stand-ins), the seed account signed in and onboarded, a library voice chosen. Each press of the
// dock's voice button is timed from the click to the first converted sound on "Quavora Mic"
// (listened to for 2.5 s before, as by a call already running), and split by what is seen from
// outside meanwhile: when the engine's /product/status first answers a running pipeline (the
// pages', the application's and the engine's way to the pipeline's start), when the first chunk
// is converted, and when the default input became "Quavora Mic". Then a stop and 1.5 s of quiet.
// With --stress N, `stress-ng --cpu N` runs beside it all. Figures go to standard output;
// bench/README.md keeps them.
//   app/shell/tests/with-display build/bin/quavora-bench-press-to-voice [--presses 5] [--stress 4]
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_steps.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "quavora/testsupport/process.hpp"

namespace quavora::app::live_test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int g_presses = 5;
int g_stress = 0;

constexpr const char* kLibraryVoice = "Bram";

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One press's moments after the click; none where it was not seen.
struct Press {
  std::optional<Clock::duration> running, first_chunk, default_input, sound;
};

std::string figures(std::vector<double> values) {
  if (values.empty()) return "-";
  std::ranges::sort(values);
  char text[96];
  std::snprintf(text, sizeof text, "%.0f (%.0f-%.0f)", values[values.size() / 2], values.front(), values.back());
  return text;
}

class PressToVoice : public AppSteps {};

TEST_F(PressToVoice, Presses) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_NO_FATAL_FAILURE(onboard());
  press(kLibraryVoice);
  ASSERT_TRUE(page().wait_for("document.querySelector('[data-testid=\"dock\"]')?.textContent.includes(" +
                              Json(kLibraryVoice).dump() + ")"));
  std::unique_ptr<testsupport::ChildProcess> stress;
  if (g_stress > 0) {
    stress = std::make_unique<testsupport::ChildProcess>(
        testsupport::ProcessSpec{.executable = "/usr/bin/stress-ng", .args = {"--cpu", std::to_string(g_stress)}});
    std::this_thread::sleep_for(3s);
  }
  SourceRecording virtual_mic(live().audio(), kVirtualMic);
  std::vector<Press> presses;
  std::vector<double> loads;
  for (int i = 0; i < g_presses; ++i) {
    const std::string start = voice_button("dock.start");
    ASSERT_TRUE(page().wait_for(button_enabled(start), kStepBound));
    (void)virtual_mic.next(2.5, kStepBound);
    const auto button = page().find(by_role("button", start));
    ASSERT_TRUE(button);
    loads.push_back(load_average());
    // Moments after the click, in ns; -1 until seen. Written by the watchers, read after they end.
    std::atomic<long long> running{-1}, first_chunk{-1}, default_input{-1};
    std::atomic<bool> watching{true};
    const auto pressed_at = Clock::now();
    const auto since = [&] { return static_cast<long long>((Clock::now() - pressed_at).count()); };
    // The engine's status and the default input, watched from outside while the sound is awaited.
    std::thread engine([&] {
      while (watching && first_chunk < 0) {
        const auto status = engine_get("/product/status");
        const long long now = since();
        if (status && status->value("state", "") == "running") {
          if (running < 0) running = now;
          if (status->value("chunks", 0) > 0) first_chunk = now;
        }
        std::this_thread::sleep_for(2ms);
      }
    });
    std::thread input([&] {
      while (watching && default_input < 0) {
        if (default_source(live().audio()) == kVirtualMic) default_input = since();
        std::this_thread::sleep_for(5ms);
      }
    });
    live().display().click(button->x + button->width / 2, button->y + button->height / 2);
    const auto heard = virtual_mic.wait_for_sound(kSoundLevel, kStepBound);
    (void)testsupport::eventually([&] { return default_input >= 0; }, 5s);
    watching = false;
    engine.join();
    input.join();
    const auto moment = [](long long ns) {
      return ns < 0 ? std::optional<Clock::duration>() : std::optional<Clock::duration>(std::chrono::nanoseconds(ns));
    };
    Press seen{moment(running), moment(first_chunk), moment(default_input), std::nullopt};
    if (heard) seen.sound = *heard - pressed_at;
    ASSERT_TRUE(seen.sound) << "no converted voice after press " << i + 1;
    const auto shown = [](const std::optional<Clock::duration>& d) {
      return d ? std::to_string(std::lround(ms(*d))) : std::string("-");
    };
    std::cout << "press " << i + 1 << " (load " << loads.back() << "): engine running " << shown(seen.running)
              << " ms, first chunk " << shown(seen.first_chunk) << " ms, default input " << shown(seen.default_input)
              << " ms, sound " << shown(seen.sound) << " ms\n";
    presses.push_back(seen);
    press(voice_button("dock.stop"));
    ASSERT_TRUE(page().wait_for(button_enabled(voice_button("dock.start")), kStepBound));
    std::this_thread::sleep_for(1500ms);
  }
  const auto column = [&](std::optional<Clock::duration> Press::*member) {
    std::vector<double> values;
    for (const auto& p : presses) {
      if (p.*member) values.push_back(ms(*(p.*member)));
    }
    return figures(values);
  };
  std::cout << "press to voice, median (min-max) of " << presses.size() << " presses, load "
            << figures(loads) << (g_stress > 0 ? ", stress-ng --cpu " + std::to_string(g_stress) : std::string())
            << ": engine running " << column(&Press::running) << " ms, first chunk " << column(&Press::first_chunk)
            << " ms, default input " << column(&Press::default_input) << " ms, sound " << column(&Press::sound)
            << " ms\n";
}

}  // namespace
}  // namespace quavora::app::live_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--presses") quavora::app::live_test::g_presses = std::atoi(argv[++i]);
    else if (flag == "--stress") quavora::app::live_test::g_stress = std::atoi(argv[++i]);
  }
  return RUN_ALL_TESTS();
}
