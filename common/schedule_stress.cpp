/*
 * Under FIELDTOOLS_SCHEDULE_STRESS, holds a thread up at random: of 16 rolls, 8 return at once, 4
 * yield, 3 sleep under 20 microseconds and 1 sleeps under 400.
 */
#include "schedule_stress.h"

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
  unsigned roll = random() % 16;
  if (roll < 8) return;
  if (roll < 12) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(
      std::chrono::microseconds(roll < 15 ? random() % 20 : random() % 400));
}
#endif
