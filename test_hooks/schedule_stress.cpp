#include "test_hooks/schedule_stress.h"

#ifdef FIELDTOOLS_SCHEDULE_STRESS
#include <chrono>
#include <functional>
#include <random>
#include <thread>

void schedule_point() {
  thread_local std::minstd_rand random(static_cast<unsigned>(
      std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
      static_cast<std::size_t>(
          std::chrono::steady_clock::now().time_since_epoch().count())));
  // Half the time nothing, then a yield, now and then a short sleep, and
  // seldom a longer one, which lets the other threads run far ahead.
  unsigned roll = random() % 32;
  if (roll < 16) return;
  if (roll < 28) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(
      std::chrono::microseconds(roll < 31 ? random() % 20 : random() % 300));
}
#endif
