// Hopscotch dictionary: lookups scan the buckets named by the home's hop
// bitmap, comparing texts only when hashes agree. A far empty bucket is walked
// back towards home; when it cannot be, the table doubles and we retry.
#include "core/dict.hpp"

#include <bit>
#include <cstring>

#include "core/hash.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"

namespace tarnix {

namespace {

constexpr uint32_t dict_initial_buckets = 128;
constexpr uint32_t neighbourhood = 32;
constexpr uint32_t dict_seed = 7;

uint32_t key_hash(const char* key) { return hash_murmur(key, std::strlen(key), dict_seed); }

DictBucket* find_bucket(const Dict* dict, const char* key, uint32_t hash) {
  uint32_t home = hash & dict->mask;
  for (uint32_t hop = dict->buckets[home].hop; hop != 0; hop &= hop - 1) {
    DictBucket* b = &dict->buckets[(home + std::countr_zero(hop)) & dict->mask];
    if (b->hash == hash && std::strcmp(b->key, key) == 0) return b;
  }
  return nullptr;
}

// Stores the entry within 32 buckets of its home. False when there is no empty
// bucket or none can be brought near enough (entries moved on the way stay
// valid where they are).
bool place(DictBucket* buckets, uint32_t mask, const char* key, uintptr_t data, uint32_t hash) {
  uint32_t home = hash & mask;
  uint32_t dist = 0;
  while (buckets[(home + dist) & mask].key != nullptr) {
    if (++dist > mask) return false;
  }
  uint32_t empty = (home + dist) & mask;
  // Walk the empty bucket back: from the farthest bucket b before it, move the
  // entry nearest to b (but before the empty bucket) into it. Each move keeps
  // that entry inside b's neighbourhood.
  while (dist >= neighbourhood) {
    bool moved = false;
    for (uint32_t i = neighbourhood - 1; i >= 1 && !moved; i--) {
      DictBucket* b = &buckets[(empty - i) & mask];
      uint32_t movable = b->hop & ((1u << i) - 1);
      if (movable == 0) continue;
      uint32_t j = std::countr_zero(movable);
      DictBucket* from = &buckets[(empty - i + j) & mask];
      DictBucket* to = &buckets[empty];
      to->key = from->key;
      to->data = from->data;
      to->hash = from->hash;
      from->key = nullptr;
      from->data = 0;
      from->hash = 0;
      b->hop = (b->hop | 1u << i) & ~(1u << j);
      empty = (empty - i + j) & mask;
      dist -= i - j;
      moved = true;
    }
    if (!moved) return false;
  }
  DictBucket* to = &buckets[empty];
  to->key = key;
  to->data = data;
  to->hash = hash;
  buckets[home].hop |= 1u << dist;
  return true;
}

// Doubles the bucket count (more if the entries do not fit), reinserting the
// entries in old bucket order; count becomes the number of entries.
void grow(Dict* dict) {
  uint32_t new_mask = dict->mask;
  for (;;) {
    new_mask = 2 * new_mask + 1;
    auto* fresh = static_cast<DictBucket*>(MEM_CALLOC(size_t{new_mask} + 1, sizeof(DictBucket)));
    uint32_t entries = 0;
    bool fits = true;
    for (uint32_t i = 0; i <= dict->mask && fits; i++) {
      const DictBucket& b = dict->buckets[i];
      if (b.key == nullptr) continue;
      fits = place(fresh, new_mask, b.key, b.data, b.hash);
      entries++;
    }
    if (!fits) {
      mem_free(fresh);
      continue;
    }
    mem_free(dict->buckets);
    dict->buckets = fresh;
    dict->mask = new_mask;
    dict->count = entries;
    return;
  }
}

// True when 32 entries homed at the key's bucket already share its full hash:
// no table size can then give the key a place.
bool hash_saturated(const Dict* dict, uint32_t hash) {
  uint32_t home = hash & dict->mask;
  if (dict->buckets[home].hop != 0xFFFFFFFFu) return false;
  for (uint32_t i = 0; i < neighbourhood; i++) {
    if (dict->buckets[(home + i) & dict->mask].hash != hash) return false;
  }
  return true;
}

// Adds a key known to be absent.
void add_new(Dict* dict, const char* key, uintptr_t data, uint32_t hash) {
  while (!place(dict->buckets, dict->mask, key, data, hash)) {
    if (hash_saturated(dict, hash))
      LOG_ERROR("Dictionary cannot hold key %s: too many keys with hash %08x", key, hash);
    grow(dict);
  }
}

// Counts every insertion attempt, refused duplicates included; deletions do
// not lower the count, growth resets it to the number of entries.
void count_insertion(Dict* dict) {
  dict->count++;
  if (uint64_t{dict->count} * 4 > (uint64_t{dict->mask} + 1) * 3) grow(dict);
}

}  // namespace

void dict_init(Dict* dict) {
  dict->count = 0;
  dict->mask = dict_initial_buckets - 1;
  dict->buckets = static_cast<DictBucket*>(MEM_CALLOC(dict_initial_buckets, sizeof(DictBucket)));
}

void dict_free(Dict* dict) {
  mem_free(dict->buckets);
  dict->buckets = nullptr;
  dict->count = 0;
  dict->mask = 0;
}

bool dict_insert(Dict* dict, const char* key, uintptr_t data) {
  count_insertion(dict);
  uint32_t hash = key_hash(key);
  if (find_bucket(dict, key, hash) != nullptr) return false;
  add_new(dict, key, data, hash);
  return true;
}

bool dict_set(Dict* dict, const char* key, uintptr_t data) {
  uint32_t hash = key_hash(key);
  if (DictBucket* b = find_bucket(dict, key, hash)) {
    b->data = data;
    return false;
  }
  count_insertion(dict);
  add_new(dict, key, data, hash);
  return true;
}

uintptr_t dict_get(const Dict* dict, const char* key) {
  const DictBucket* b = find_bucket(dict, key, key_hash(key));
  return b ? b->data : 0;
}

uintptr_t dict_delete(Dict* dict, const char* key) {
  uint32_t hash = key_hash(key);
  DictBucket* b = find_bucket(dict, key, hash);
  if (b == nullptr) return 0;
  uintptr_t data = b->data;
  auto offset = static_cast<uint32_t>(b - dict->buckets - (hash & dict->mask)) & dict->mask;
  dict->buckets[hash & dict->mask].hop &= ~(1u << offset);
  b->key = nullptr;
  b->data = 0;
  b->hash = 0;
  return data;
}

}  // namespace tarnix
