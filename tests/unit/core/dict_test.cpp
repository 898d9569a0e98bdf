#include "core/dict.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/hash.hpp"

using namespace tarnix;

namespace {

uint32_t key_hash(const std::string& key) { return hash_murmur(key.data(), key.size(), 7); }

// Checks the hopscotch layout: every entry within 32 buckets of its home and
// announced there by exactly one hop bit, every hop bit backed by an entry.
// Returns the number of entries.
uint32_t check_layout(const Dict& dict) {
  uint32_t entries = 0;
  for (uint32_t i = 0; i <= dict.mask; i++) {
    const DictBucket& b = dict.buckets[i];
    for (uint32_t hop = b.hop; hop != 0; hop &= hop - 1) {
      const DictBucket& e = dict.buckets[(i + static_cast<uint32_t>(__builtin_ctz(hop))) & dict.mask];
      EXPECT_NE(e.key, nullptr) << "hop bit of bucket " << i << " names an empty bucket";
      if (e.key) {
        EXPECT_EQ(e.hash & dict.mask, i) << "hop bit of bucket " << i << " names a foreign entry";
      }
    }
    if (b.key == nullptr) continue;
    entries++;
    EXPECT_EQ(b.hash, key_hash(b.key));
    uint32_t home = b.hash & dict.mask;
    uint32_t dist = (i - home) & dict.mask;
    EXPECT_LT(dist, 32u) << "key " << b.key;
    if (dist < 32) {
      EXPECT_TRUE(dict.buckets[home].hop >> dist & 1) << "key " << b.key;
    }
  }
  return entries;
}

// Keys "k0", "k1", ... grouped by their home bucket in a table of the given
// size. The deques keep the texts at fixed addresses.
struct KeysByHome {
  std::deque<std::string> texts;
  std::map<uint32_t, std::vector<const char*>> by_home;
  KeysByHome(uint32_t buckets, int count) {
    for (int i = 0; i < count; i++) {
      texts.push_back("k" + std::to_string(i));
      by_home[key_hash(texts.back()) & (buckets - 1)].push_back(texts.back().c_str());
    }
  }
};

struct DictTest : ::testing::Test {
  Dict dict;
  void SetUp() override { dict_init(&dict); }
  void TearDown() override { dict_free(&dict); }
};

}  // namespace

TEST_F(DictTest, InsertGetSetDelete) {
  EXPECT_EQ(dict.mask, 127u);
  EXPECT_EQ(dict_get(&dict, "absent"), 0u);
  EXPECT_EQ(dict_delete(&dict, "absent"), 0u);

  EXPECT_TRUE(dict_insert(&dict, "walk", 1));
  EXPECT_TRUE(dict_insert(&dict, "run", 2));
  EXPECT_FALSE(dict_insert(&dict, "walk", 9)) << "duplicate refused";
  EXPECT_EQ(dict_get(&dict, "walk"), 1u) << "duplicate keeps the old data";

  EXPECT_FALSE(dict_set(&dict, "walk", 10)) << "set of an existing key";
  EXPECT_EQ(dict_get(&dict, "walk"), 10u);
  EXPECT_TRUE(dict_set(&dict, "jump", 3)) << "set of a new key";
  EXPECT_EQ(dict_get(&dict, "jump"), 3u);

  // Keys compare as text, not by address.
  std::string copy = "run";
  EXPECT_EQ(dict_get(&dict, copy.c_str()), 2u);
  EXPECT_EQ(dict_get(&dict, "ru"), 0u);
  EXPECT_EQ(dict_get(&dict, "runs"), 0u);
  EXPECT_EQ(dict_get(&dict, ""), 0u);

  EXPECT_EQ(dict_delete(&dict, "run"), 2u);
  EXPECT_EQ(dict_get(&dict, "run"), 0u);
  EXPECT_EQ(dict_delete(&dict, "run"), 0u);
  EXPECT_TRUE(dict_insert(&dict, "run", 4)) << "a deleted key can come back";
  EXPECT_EQ(dict_get(&dict, "run"), 4u);

  EXPECT_TRUE(dict_insert(&dict, "", 5)) << "the empty text is a key like any other";
  EXPECT_EQ(dict_get(&dict, ""), 5u);
  EXPECT_EQ(check_layout(dict), 4u);
}

TEST_F(DictTest, GrowsWhenFourCountsExceedThreeBuckets) {
  std::vector<std::string> keys;
  for (int i = 0; i < 200; i++) keys.push_back("sprite_" + std::to_string(i));
  for (int i = 0; i < 96; i++) ASSERT_TRUE(dict_insert(&dict, keys[i].c_str(), i + 1));
  EXPECT_EQ(dict.mask, 127u) << "96 keys: 4 x 96 is not above 3 x 128";
  ASSERT_TRUE(dict_set(&dict, keys[96].c_str(), 97));
  EXPECT_EQ(dict.mask, 255u) << "97 keys grow the table to 256 buckets";
  EXPECT_EQ(check_layout(dict), 97u);
  for (int i = 0; i < 97; i++) ASSERT_EQ(dict_get(&dict, keys[i].c_str()), uintptr_t(i + 1)) << keys[i];

  // A refused duplicate counts as an insertion too.
  Dict d2;
  dict_init(&d2);
  for (int i = 0; i < 96; i++) dict_insert(&d2, keys[i].c_str(), 1);
  EXPECT_FALSE(dict_insert(&d2, keys[0].c_str(), 1));
  EXPECT_EQ(d2.mask, 255u);
  EXPECT_EQ(check_layout(d2), 96u);
  dict_free(&d2);
}

// Random insert, set, delete and get against std::unordered_map, over a key
// set small enough that deleted keys come back often.
TEST_F(DictTest, MatchesUnorderedMapUnderRandomOperations) {
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; i++) keys.push_back("name/" + std::to_string(i * 7919));
  std::unordered_map<std::string, uintptr_t> model;
  std::mt19937 rng(11);
  for (int step = 0; step < 60000; step++) {
    const std::string& key = keys[rng() % keys.size()];
    uintptr_t data = rng() % 100000 + 1;
    auto it = model.find(key);
    switch (rng() % 4) {
      case 0:
        ASSERT_EQ(dict_insert(&dict, key.c_str(), data), it == model.end());
        model.emplace(key, data);
        break;
      case 1:
        ASSERT_EQ(dict_set(&dict, key.c_str(), data), it == model.end());
        model[key] = data;
        break;
      case 2:
        ASSERT_EQ(dict_delete(&dict, key.c_str()), it == model.end() ? 0 : it->second);
        model.erase(key);
        break;
      default:
        ASSERT_EQ(dict_get(&dict, key.c_str()), it == model.end() ? 0 : it->second);
    }
  }
  EXPECT_EQ(check_layout(dict), model.size());
  for (const auto& [key, data] : model) ASSERT_EQ(dict_get(&dict, key.c_str()), data) << key;
}

// Many keys inserted in one go: every one found, with growth along the way.
TEST_F(DictTest, HundredThousandKeys) {
  std::vector<std::string> keys;
  for (int i = 0; i < 100000; i++) keys.push_back("tile_" + std::to_string(i));
  for (size_t i = 0; i < keys.size(); i++) ASSERT_TRUE(dict_insert(&dict, keys[i].c_str(), i + 1));
  EXPECT_EQ(check_layout(dict), keys.size());
  EXPECT_GE(uint64_t{dict.mask} + 1, keys.size() * 4 / 3);
  for (size_t i = 0; i < keys.size(); i++) ASSERT_EQ(dict_get(&dict, keys[i].c_str()), i + 1);
}

// After a key between two same-home entries is deleted, inserting the later
// one again must still be seen as a duplicate: the check may not stop at the
// hole.
TEST_F(DictTest, DuplicateBehindADeletedNeighbour) {
  KeysByHome pool(128, 5000);
  const std::vector<const char*>* group = nullptr;
  for (auto& [home, keys] : pool.by_home) {
    if (keys.size() >= 3) group = &keys;
  }
  ASSERT_NE(group, nullptr);
  const char* a = (*group)[0];
  const char* b = (*group)[1];
  const char* c = (*group)[2];
  ASSERT_TRUE(dict_insert(&dict, a, 1));
  ASSERT_TRUE(dict_insert(&dict, b, 2));
  ASSERT_TRUE(dict_insert(&dict, c, 3));
  EXPECT_EQ(dict_delete(&dict, b), 2u);
  EXPECT_FALSE(dict_insert(&dict, c, 30));
  EXPECT_EQ(dict_get(&dict, c), 3u);
  EXPECT_FALSE(dict_set(&dict, c, 31));
  EXPECT_EQ(dict_delete(&dict, c), 31u);
  EXPECT_EQ(dict_get(&dict, c), 0u) << "no stale copy left behind";
  EXPECT_EQ(check_layout(dict), 1u);
}

// Keys homed at h, h+1, ..., h+39 fill forty buckets; one more key homed at
// h finds its first empty bucket 40 away and must walk it back by moving an
// entry further along inside its own neighbourhood.
TEST_F(DictTest, DisplacementWalksTheEmptyBucketBack) {
  KeysByHome pool(128, 5000);
  uint32_t h = 0;
  for (; h < 128; h++) {
    bool all = true;
    for (uint32_t i = 0; i < 40; i++) all = all && pool.by_home.count((h + i) & 127) > 0;
    if (all && pool.by_home[h].size() >= 2) break;
  }
  ASSERT_LT(h, 128u);
  for (uint32_t i = 0; i < 40; i++) ASSERT_TRUE(dict_insert(&dict, pool.by_home[(h + i) & 127][0], i + 1));
  EXPECT_EQ(dict.buckets[(h + 40) & 127].key, nullptr);
  const char* late = pool.by_home[h][1];
  ASSERT_TRUE(dict_insert(&dict, late, 100));
  EXPECT_EQ(dict.mask, 127u) << "the walk resolved it without growing";
  EXPECT_NE(dict.buckets[(h + 40) & 127].key, nullptr) << "an entry moved into the far bucket";
  EXPECT_EQ(check_layout(dict), 41u);
  EXPECT_EQ(dict_get(&dict, late), 100u);
  for (uint32_t i = 0; i < 40; i++) EXPECT_EQ(dict_get(&dict, pool.by_home[(h + i) & 127][0]), i + 1);
}

// Thirty-three keys sharing one home bucket cannot all live within its 32
// buckets: the table grows (long before the load factor asks for it) and the
// insertion is retried.
TEST_F(DictTest, CrowdedHomeGrowsTheTable) {
  KeysByHome pool(128, 60000);
  const std::vector<const char*>* group = nullptr;
  for (auto& [home, keys] : pool.by_home) {
    if (keys.size() >= 33) group = &keys;
  }
  ASSERT_NE(group, nullptr);
  for (int i = 0; i < 32; i++) ASSERT_TRUE(dict_insert(&dict, (*group)[i], i + 1));
  EXPECT_EQ(dict.mask, 127u);
  ASSERT_TRUE(dict_insert(&dict, (*group)[32], 33));
  EXPECT_GT(dict.mask, 127u);
  EXPECT_EQ(check_layout(dict), 33u);
  for (int i = 0; i < 33; i++) EXPECT_EQ(dict_get(&dict, (*group)[i]), uintptr_t(i + 1));
}

namespace {

// Thirty-three NUL-free 8-byte keys with one and the same hash. The hash of
// two 4-byte blocks a, b is fin((h0 m ^ K(a)) m ^ K(b)) with K invertible, so
// for any a there is a b that reaches a chosen state.
std::vector<std::string> same_hash_keys() {
  const uint32_t m = 0x5BD1E995u;
  uint32_t m_inv = 1;  // Newton's iteration for the inverse of m modulo 2^32
  for (int i = 0; i < 5; i++) m_inv *= 2 - m * m_inv;
  auto unmix = [&](uint32_t y) {  // inverse of k*m, k ^= k >> 24, k*m
    uint32_t x = y * m_inv;
    x ^= x >> 24;
    return x * m_inv;
  };
  const uint32_t h0 = 7u ^ 8u;
  const uint32_t target = 0x12345678u;
  std::vector<std::string> keys;
  for (uint32_t a = 0x41414141u; keys.size() < 33; a++) {
    uint32_t ka = a * m;
    ka ^= ka >> 24;
    ka *= m;
    uint32_t b = unmix(target ^ ((h0 * m) ^ ka) * m);
    char bytes[8];
    std::memcpy(bytes, &a, 4);  // little-endian, as the hash reads it
    std::memcpy(bytes + 4, &b, 4);
    if (std::memchr(bytes, 0, 8) == nullptr) keys.emplace_back(bytes, 8);
  }
  return keys;
}

}  // namespace

TEST(DictDeathTest, KeysThatNoTableCanSeparate) {
  std::vector<std::string> keys = same_hash_keys();
  for (const auto& k : keys) ASSERT_EQ(key_hash(k), key_hash(keys[0]));
  EXPECT_EXIT(
      {
        Dict dict;
        dict_init(&dict);
        for (const auto& k : keys) dict_insert(&dict, k.c_str(), 1);
      },
      ::testing::ExitedWithCode(1), "ERROR: Dictionary cannot hold key .*: too many keys with hash");
}
