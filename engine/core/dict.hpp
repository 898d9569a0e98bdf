// String-keyed dictionary with hopscotch hashing: every entry lives within 32
// buckets of its home bucket (hash & mask). Keys are not copied: the caller
// keeps each key text alive while its entry exists.
#pragma once

#include <cstdint>

namespace tarnix {

struct DictBucket {
  const char* key;  // null for an empty bucket
  uintptr_t data;
  uint32_t hash;  // hash_murmur(key, strlen(key), 7)
  uint32_t hop;   // bit i: bucket (this + i) & mask holds an entry homed here
};

struct Dict {
  uint32_t count;  // insertions since the last growth, plus the entries then
  uint32_t mask;   // number of buckets - 1; the count is a power of two
  DictBucket* buckets;
};

void dict_init(Dict* dict);
void dict_free(Dict* dict);
// False, with nothing stored, when the key is already present.
bool dict_insert(Dict* dict, const char* key, uintptr_t data);
// Replaces an existing key's data and returns false; otherwise adds the entry
// and returns true.
bool dict_set(Dict* dict, const char* key, uintptr_t data);
// The key's data, 0 when absent (so data 0 cannot be told from absence).
uintptr_t dict_get(const Dict* dict, const char* key);
// Removes the entry and returns its data; 0 when absent.
uintptr_t dict_delete(Dict* dict, const char* key);

}  // namespace tarnix
