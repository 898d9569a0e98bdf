/*
 * Tests the global generator against std::mt19937: the same outputs for the same seed, restart on
 * reseeding, and the default seed 5489 before any init. It also tests the integer and float
 * mappings built on those outputs. rand_int uses a + u mod (b − a) computed in unsigned
 * arithmetic. rand_float scales the output, rounded to float, by 2^-32.
 */
#include "core/rand.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>

using namespace tarnix;

TEST(Rand, FirstOutputOfTheReferenceSeed) {
  rand_init(5489);
  // 3499211612 is std::mt19937's first output for its default seed 5489.
  EXPECT_EQ(rand_uint(), 3499211612u);
}

TEST(Rand, AgreesWithStandardMt19937) {
  for (uint32_t seed : {0u, 1u, 5489u, 19650218u, 0xFFFFFFFFu}) {
    rand_init(seed);
    std::mt19937 ref(seed);
    // Several regenerations of the 624-word state.
    for (int i = 0; i < 5000; i++)
      ASSERT_EQ(rand_uint(), ref()) << "seed " << seed << " output " << i;
  }
}

TEST(Rand, ReseedingRestartsTheSequence) {
  rand_init(7);
  uint32_t a = rand_uint(), b = rand_uint();
  rand_init(7);
  EXPECT_EQ(rand_uint(), a);
  EXPECT_EQ(rand_uint(), b);
}

// A death-test child re-runs the program, so it starts with a generator that
// nothing has seeded yet.
TEST(RandDeathTest, UnseededGeneratorStartsAsSeed5489) {
  EXPECT_EXIT(std::exit(rand_uint() == 3499211612u ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(Rand, IntFollowsTheUnsignedRangeRule) {
  struct Case {
    int32_t a, b;
  } cases[] = {{3, 4}, {-5, 5}, {0, 1000}, {-100, -10}, {7, 7}, {5, 3}, {INT32_MIN, INT32_MAX}};
  for (auto c : cases) {
    rand_init(42);
    std::mt19937 ref(42);
    for (int i = 0; i < 1000; i++) {
      uint32_t u = ref();
      // The difference is taken in unsigned arithmetic, so {5, 3} wraps to 2^32 − 2 and the full
      // int range gives 2^32 − 1. {-5, 5} gives a range of 10, covering -5 through 4.
      uint32_t range = static_cast<uint32_t>(c.b) - static_cast<uint32_t>(c.a);
      int32_t want =
          range == 0 ? c.a : static_cast<int32_t>(static_cast<uint32_t>(c.a) + u % range);
      ASSERT_EQ(rand_int(c.a, c.b), want) << "rand_int(" << c.a << ", " << c.b << ") draw " << i;
    }
  }
}

TEST(Rand, IntCoversItsWholeRange) {
  rand_init(1);
  std::set<int32_t> seen;
  for (int i = 0; i < 1000; i++) {
    int32_t v = rand_int(-5, 5);
    ASSERT_GE(v, -5);
    ASSERT_LT(v, 5);
    seen.insert(v);
  }
  // b is exclusive, so the values are -5..4: ten in all.
  EXPECT_EQ(seen.size(), 10u);
  for (int i = 0; i < 100; i++) ASSERT_EQ(rand_int(3, 4), 3);
}

TEST(Rand, FloatIsTheRoundedOutputTimesTwoToTheMinus32) {
  rand_init(99);
  std::mt19937 ref(99);
  for (int i = 0; i < 5000; i++) {
    float f = rand_float();
    // The conversion to float rounds to 24 bits of mantissa, so the top outputs can round up to
    // 2^32. This is why the upper bound checked below is ≤ 1, not < 1.
    ASSERT_EQ(f, static_cast<float>(ref()) * 0x1p-32f);
    ASSERT_GE(f, 0.0f);
    ASSERT_LE(f, 1.0f);
  }
  rand_init(99);
  ref.seed(99);
  for (int i = 0; i < 1000; i++) {
    float want = -2.0f + static_cast<float>(ref()) * 0x1p-32f * 6.0f;
    // range(a, b) is a + f × (b − a). Here b − a = 4 − (−2) = 6.
    ASSERT_EQ(rand_float_range(-2.0f, 4.0f), want);
  }
}

TEST(Rand, FloatReachesOneForTheTopOutputs) {
  // Seeds found to give an output close to 2^32 early on: 0xFFFFFFC9 rounds
  // up to 2^32, 0xFFFFFF13 down to the float just below it.
  struct Case {
    uint32_t seed, index, output;
    float value;
  } cases[] = {{508205, 35, 0xFFFFFFC9u, 1.0f}, {107631, 13, 0xFFFFFF13u, 1.0f - 0x1p-24f}};
  for (auto c : cases) {
    rand_init(c.seed);
    std::mt19937 ref(c.seed);
    for (uint32_t i = 0; i < c.index; i++) {
      rand_uint();
      ref();
    }
    ASSERT_EQ(ref(), c.output) << "seed " << c.seed;
    // Just below 2^32, floats are 256 apart. 0xFFFFFFC9 is 2^32 − 55, nearest to 2^32, giving 1.0.
    // 0xFFFFFF13 is 2^32 − 237, nearest to 2^32 − 256, giving 1 − 2^-24.
    EXPECT_EQ(rand_float(), c.value) << "seed " << c.seed;
  }
}
