// Waiting for something another process does, without a fixed sleep: the condition is looked at
// every pause until it holds or the limit has passed.
#pragma once

#include <chrono>
#include <thread>

// Returns whether done() came true within limit; done() is looked at once more at the limit, so
// a condition that holds by then is never missed.
template <typename Condition>
bool WaitUntil(Condition done, std::chrono::steady_clock::duration limit,
               std::chrono::steady_clock::duration pause = std::chrono::milliseconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return done();
    }
    std::this_thread::sleep_for(pause);
  }
  return true;
}
