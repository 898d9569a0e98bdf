// AA-tree keyed by signed 32-bit integers, each key carrying a 32-bit value.
// Nodes live in one dense DArray and link by index (-1 for none), so they
// survive reallocation; removal moves the last node into the freed slot.
#pragma once

#include <cstdint>

#include "core/darray.hpp"

namespace tarnix {

struct AATreeNode {
  int32_t key;
  uint32_t data;
  int32_t level;  // 1 for a leaf
  int32_t left;
  int32_t right;
  int32_t parent;  // -1 for the root
};

struct AATree {
  int32_t root;  // -1 when empty
  DArray nodes;  // of AATreeNode; node ids are positions
};

void aatree_init(AATree* tree);
void aatree_free(AATree* tree);
uint32_t aatree_size(const AATree* tree);
// Empties the tree and keeps its storage.
void aatree_clear(AATree* tree);
// False, with nothing changed, when the key is already present.
bool aatree_insert(AATree* tree, int32_t key, uint32_t data);
// The key's data, 0 when absent.
uint32_t aatree_find(const AATree* tree, int32_t key);
// Smallest and largest key, data through *data unless null; the tree must not
// be empty.
int32_t aatree_min(const AATree* tree, uint32_t* data);
int32_t aatree_max(const AATree* tree, uint32_t* data);
// Removes the key and returns its data; 0 when absent.
uint32_t aatree_remove(AATree* tree, int32_t key);

}  // namespace tarnix
