// The platform layer: where the threads of a pass run.
#include "pass_run.h"
#include "platform/platform.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

#ifdef __linux__
// Placed threads, each a thread of its own as in a pass. Where the
// placement holds them, every one runs on a processor of its own until it
// is let go, and then may use what it could before. Where it does not, a
// worker moved off its creator's processor may use every processor it
// could before: the move is a start, not a binding.
TEST(Pass, PlacedThreadsKeepTheirProcessors) {
  const cpu_set_t before = processors_of_this_thread();
  const int count = CPU_COUNT(&before);
  for (int threads : {2, count}) {
    thread_placement placement = place_threads(threads);
    ASSERT_GE(placement.creator, 0);
    ASSERT_EQ(placement.hold, threads > 1 && threads == count);
    SCOPED_TRACE("threads " + std::to_string(threads));
    cpu_set_t taken;
    CPU_ZERO(&taken);
    std::vector<int> indices;
    for (int index = 1; index <= count + 1; ++index) indices.push_back(index);
    indices.push_back(1000);
    for (int index : indices) {
      cpu_set_t after;
      bool held = false;
      std::thread([&] {
        held = place_thread(placement, index);
        after = processors_of_this_thread();
      }).join();
      SCOPED_TRACE("index " + std::to_string(index));
      EXPECT_EQ(held, placement.hold);
      if (!placement.hold) {
        EXPECT_TRUE(CPU_EQUAL(&before, &after));
        continue;
      }
      // One of the creator's processors, not the creator's own, and for
      // the first count - 1 threads one that no other thread has.
      cpu_set_t mine;
      CPU_AND(&mine, &after, &before);
      ASSERT_EQ(CPU_COUNT(&after), 1);
      ASSERT_EQ(CPU_COUNT(&mine), 1);
      EXPECT_FALSE(CPU_ISSET(placement.creator, &mine));
      if (index < count) {
        cpu_set_t shared;
        CPU_AND(&shared, &mine, &taken);
        EXPECT_EQ(CPU_COUNT(&shared), 0);
        CPU_OR(&taken, &taken, &mine);
      }
    }
    EXPECT_EQ(place_thread(placement, 0), placement.hold);
    cpu_set_t held = processors_of_this_thread();
    EXPECT_EQ(CPU_COUNT(&held), placement.hold ? 1 : count);
    release_thread(placement);
    cpu_set_t released = processors_of_this_thread();
    EXPECT_TRUE(CPU_EQUAL(&before, &released));
  }
}
#endif

} // namespace
