// Every unit-test program ends with no tracked block left alive.
#include <gtest/gtest.h>

#include "core/mem.hpp"

namespace {

class LeakCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    tarnix::MemStats stats;
    tarnix::mem_stats(&stats);
    EXPECT_EQ(stats.bytes_allocated, 0u) << "tracked bytes still allocated after the tests";
    EXPECT_EQ(tarnix::mem_allocations_count(), 0u) << "tracked blocks still alive after the tests";
  }
};

[[maybe_unused]] const auto* leak_check = ::testing::AddGlobalTestEnvironment(new LeakCheck);

}  // namespace
