#pragma once
// Polls a condition that the code under test makes true on its own threads or in another process.
#include <chrono>
#include <thread>

namespace quavora::testsupport {

// Whether `done` became true; the guard only ends a hung test.
template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quavora::testsupport
