#include "core/hash.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tarnix;

namespace {

// A second, deliberately plain rendering of the hash: 64-bit arithmetic cut
// to 32 bits, bytes gathered one at a time.
uint32_t reference_murmur(const std::string& s, uint32_t seed) {
  const uint64_t m = 0x5BD1E995;
  const uint64_t cut = 0xFFFFFFFF;
  uint64_t h = (seed ^ s.size()) & cut;
  size_t blocks = s.size() / 4;
  for (size_t b = 0; b < blocks; b++) {
    uint64_t k = 0;
    for (int i = 3; i >= 0; i--) k = (k << 8) | static_cast<unsigned char>(s[4 * b + i]);
    k = (k * m) & cut;
    k ^= k >> 24;
    k = (k * m) & cut;
    h = ((h * m) & cut) ^ k;
  }
  size_t rest = s.size() % 4;
  auto tail = [&](size_t i) -> uint64_t { return static_cast<unsigned char>(s[4 * blocks + i]); };
  if (rest == 3) h ^= tail(2) << 16;
  if (rest >= 2) h ^= tail(1) << 6;
  if (rest >= 1) h = ((h ^ tail(0)) * m) & cut;
  h ^= h >> 13;
  h = (h * m) & cut;
  h ^= h >> 15;
  return static_cast<uint32_t>(h);
}

uint32_t hash_of(const std::string& s, uint32_t seed) { return hash_murmur(s.data(), s.size(), seed); }

}  // namespace

TEST(Hash, KnownValues) {
  struct Case {
    std::string text;
    uint32_t seed, hash;
  } cases[] = {
      {"", 0, 0},
      {"", 7, 0x82BC6669},
      {"a", 0, 0x92685F5E},  // no second tail byte: same as published MurmurHash2
      {"ab", 0, 0xC707F747},
      {"abc", 0, 0x73652894},
      {"abcd", 0, 0x26873021},
      {"hello world", 0, 0x1E5D4E3F},
      {"\xff", 0, 0x9ED86AEA},
      {"\x80\xff", 0, 0xB74B8E9C},
      {"\xc3\xa9t\xc3\xa9", 7, 0x117D8D3C},
      {"player", 7, 0x0FA6C5C5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hash_of(c.text, c.seed), c.hash) << '"' << c.text << "\" seed " << c.seed;
  }
}

// Every tail length (0-3 leftover bytes) after 0-3 whole blocks, with bytes
// from the whole range: high bytes must enter unsigned.
TEST(Hash, MatchesReferenceForEveryTailLength) {
  const uint32_t seeds[] = {0, 7, 0xFFFFFFFF, 0x12345678};
  for (size_t length = 0; length <= 15; length++) {
    for (unsigned fill = 0; fill < 256; fill += 17) {
      std::string s;
      for (size_t i = 0; i < length; i++) s += static_cast<char>((fill + 97 * i) & 0xFF);
      for (uint32_t seed : seeds) {
        ASSERT_EQ(hash_of(s, seed), reference_murmur(s, seed))
            << "length " << length << " fill " << fill << " seed " << seed;
      }
    }
  }
}

// With the shift of 6, bit 0 of the second tail byte lands on bit 6, where
// the first tail byte's bit 6 also lands: flipping both leaves the hash alone.
// (With the published shift of 8 the two would differ.)
TEST(Hash, SecondTailByteEntersShiftedBySix) {
  EXPECT_EQ(hash_of("\x41\x10", 3), hash_of("\x01\x11", 3));
  EXPECT_EQ(hash_of("\x41\x10\x07", 3), hash_of("\x01\x11\x07", 3));
  EXPECT_NE(hash_of("\x41\x10", 3), hash_of("\x41\x11", 3));
}
