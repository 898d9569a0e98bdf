/*
 * Tests the AA tree that maps int32 keys to uint32 data. Its nodes sit in a dense array and link
 * to each other by index, with -1 meaning no node. check_tree walks down from the root and checks
 * key order, parent links and the level rules, then compares the node count it reached with
 * aatree_size. The random tests run the tree alongside std::map or a list of open ids and recheck
 * the structure after every step. Lookups and removals answer 0 for an absent key, so the tests
 * store nonzero data wherever absence must be told apart.
 */
#include "core/aatree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

using namespace tarnix;

namespace {

// Reads node id straight from the raw node array, with no bounds check of its own.
const AATreeNode& at(const AATree& tree, int32_t id) {
  return static_cast<const AATreeNode*>(tree.nodes.data)[id];
}

// Walks the subtree at id checking order, parent links and the AA levels;
// returns the number of nodes reached.
uint32_t check_subtree(const AATree& tree, int32_t id, int32_t parent, int64_t lo, int64_t hi) {
  if (id == -1) return 0;
  EXPECT_GE(id, 0);
  EXPECT_LT(static_cast<uint32_t>(id), tree.nodes.size) << "node ids stay inside the dense array";
  // Stops after reporting an out-of-range id, because reading that node would run past the array.
  if (id < 0 || static_cast<uint32_t>(id) >= tree.nodes.size) return 0;
  const AATreeNode& n = at(tree, id);
  EXPECT_EQ(n.parent, parent) << "node " << id;
  // lo and hi are exclusive bounds held in int64, so keys at INT32_MIN or INT32_MAX still lie
  // strictly inside the root's range.
  EXPECT_GT(n.key, lo);
  EXPECT_LT(n.key, hi);
  // A missing child counts as level 0, so a leaf must be at level 1: 0 == 1 - 1.
  int32_t left_level = n.left == -1 ? 0 : at(tree, n.left).level;
  int32_t right_level = n.right == -1 ? 0 : at(tree, n.right).level;
  EXPECT_EQ(left_level, n.level - 1) << "left child one level down, at key " << n.key;
  EXPECT_TRUE(right_level == n.level || right_level == n.level - 1) << "at key " << n.key;
  // Two horizontal links may not follow each other, so a right grandchild must sit strictly below
  // this node's level.
  if (n.right != -1 && at(tree, n.right).right != -1) {
    EXPECT_LT(at(tree, at(tree, n.right).right).level, n.level) << "at key " << n.key;
  }
  // Left keys are bounded above by n.key and right keys below it, which also rules out duplicate
  // keys.
  return 1 + check_subtree(tree, n.left, id, lo, n.key) + check_subtree(tree, n.right, id, n.key, hi);
}

// Every node of the array is reachable from the root exactly once.
void check_tree(const AATree& tree) {
  uint32_t reached = check_subtree(tree, tree.root, -1, INT64_MIN, INT64_MAX);
  // A count equal to the size shows that no stored node has been cut off from the root.
  EXPECT_EQ(reached, aatree_size(&tree));
}

// Every test gets a freshly initialised tree, which is freed even when an ASSERT ends the test
// early.
struct TreeFixture : ::testing::Test {
  AATree tree;
  void SetUp() override { aatree_init(&tree); }
  void TearDown() override { aatree_free(&tree); }
};

using AATreeTest = TreeFixture;

}  // namespace

TEST_F(AATreeTest, EmptyTree) {
  EXPECT_EQ(tree.root, -1);
  EXPECT_EQ(aatree_size(&tree), 0u);
  // A new tree already has room for 42 nodes while holding none.
  EXPECT_EQ(tree.nodes.reserved, 42u);
  EXPECT_EQ(aatree_find(&tree, 5), 0u);
  EXPECT_EQ(aatree_remove(&tree, 5), 0u);
  EXPECT_EQ(tree.root, -1);
}

TEST_F(AATreeTest, DuplicateInsertChangesNothing) {
  for (int32_t k : {10, 20, 30, 40}) ASSERT_TRUE(aatree_insert(&tree, k, static_cast<uint32_t>(k) + 1));
  // Snapshot of every node's bytes, to show that a refused duplicate neither rewrites data nor
  // rebalances the tree.
  std::vector<AATreeNode> before(static_cast<AATreeNode*>(tree.nodes.data),
                                 static_cast<AATreeNode*>(tree.nodes.data) + tree.nodes.size);
  int32_t root = tree.root;
  EXPECT_FALSE(aatree_insert(&tree, 30, 999));
  EXPECT_EQ(aatree_size(&tree), 4u);
  EXPECT_EQ(tree.root, root);
  // The first insertion's data, 30 + 1, survives.
  EXPECT_EQ(aatree_find(&tree, 30), 31u);
  for (uint32_t i = 0; i < before.size(); i++) {
    EXPECT_EQ(0, std::memcmp(&before[i], &at(tree, static_cast<int32_t>(i)), sizeof(AATreeNode)));
  }
}

TEST_F(AATreeTest, RemoveEveryEvenKeyOfOneToHundred) {
  // Keys 1..100 carry data 3k. Removing the even keys leaves 1, 3, ..., 99, so min is 1 with data
  // 3 and max is 99 with data 297.
  for (int32_t k = 1; k <= 100; k++) ASSERT_TRUE(aatree_insert(&tree, k, static_cast<uint32_t>(k) * 3));
  for (int32_t k = 2; k <= 100; k += 2) ASSERT_EQ(aatree_remove(&tree, k), static_cast<uint32_t>(k) * 3);
  uint32_t data = 0;
  EXPECT_EQ(aatree_min(&tree, &data), 1);
  EXPECT_EQ(data, 3u);
  EXPECT_EQ(aatree_max(&tree, &data), 99);
  EXPECT_EQ(data, 297u);
  // A null data pointer is accepted, and only the key comes back.
  EXPECT_EQ(aatree_max(&tree, nullptr), 99);
  EXPECT_EQ(aatree_find(&tree, 50), 0u);
  EXPECT_EQ(aatree_find(&tree, 51), 153u);
  EXPECT_EQ(aatree_size(&tree), 50u);
  check_tree(tree);
}

// A node that lost its right child must drop a level; otherwise removing it
// next would replace it by its (missing) right child and cut off its left
// subtree.
TEST_F(AATreeTest, RemovalNeverLosesNodes) {
  for (int32_t k : {1, 2, 3}) aatree_insert(&tree, k, static_cast<uint32_t>(k) * 10);
  // Each removal returns the removed node's data, here 3 x 10.
  EXPECT_EQ(aatree_remove(&tree, 3), 30u);
  check_tree(tree);
  EXPECT_EQ(aatree_remove(&tree, 2), 20u);
  check_tree(tree);
  EXPECT_EQ(aatree_size(&tree), 1u);
  EXPECT_EQ(aatree_find(&tree, 1), 10u);
  EXPECT_EQ(aatree_min(&tree, nullptr), 1);
  // Removing the last node returns root to -1.
  EXPECT_EQ(aatree_remove(&tree, 1), 10u);
  EXPECT_EQ(tree.root, -1);
}

// Random inserts and removals over a small key range, checked after every
// step against std::map (key -> data), then the tree is emptied key by key.
TEST_F(AATreeTest, MatchesStdMapUnderRandomOperations) {
  // The fixed seed makes every run replay the same 6000 steps.
  std::mt19937 rng(7);
  std::map<int32_t, uint32_t> model;
  // Keys in [-300, 299] include negatives and repeat often, so duplicate inserts and removals of
  // present keys are common.
  auto random_key = [&] { return static_cast<int32_t>(rng() % 600) - 300; };
  for (int step = 0; step < 6000; step++) {
    int32_t key = random_key();
    // Three steps in five insert, two remove.
    if (rng() % 5 < 3) {
      auto data = static_cast<uint32_t>(rng() % 1000 + 1);
      // emplace keeps the old value on a duplicate, like the tree refusing it, and .second tells
      // whether the key was new.
      bool fresh = model.emplace(key, data).second;
      ASSERT_EQ(aatree_insert(&tree, key, data), fresh) << "step " << step;
    } else {
      auto it = model.find(key);
      uint32_t expected = it == model.end() ? 0 : it->second;
      if (it != model.end()) model.erase(it);
      ASSERT_EQ(aatree_remove(&tree, key), expected) << "step " << step;
    }
    ASSERT_EQ(aatree_size(&tree), model.size());
    int32_t probe = random_key();
    ASSERT_EQ(aatree_find(&tree, probe), model.count(probe) ? model[probe] : 0u);
    if (!model.empty()) {
      uint32_t data = 0;
      ASSERT_EQ(aatree_min(&tree, &data), model.begin()->first);
      ASSERT_EQ(data, model.begin()->second);
      ASSERT_EQ(aatree_max(&tree, &data), model.rbegin()->first);
      ASSERT_EQ(data, model.rbegin()->second);
    }
    check_tree(tree);
    // check_tree only uses EXPECT, so the loop stops itself at the first recorded failure.
    if (HasFailure()) return;
  }
  std::vector<int32_t> keys;
  for (auto& [k, d] : model) keys.push_back(k);
  // Shuffled removal takes nodes from every depth rather than in key order.
  std::shuffle(keys.begin(), keys.end(), rng);
  for (int32_t k : keys) {
    ASSERT_EQ(aatree_remove(&tree, k), model[k]);
    model.erase(k);
    ASSERT_EQ(aatree_size(&tree), model.size());
    check_tree(tree);
    if (HasFailure()) return;
  }
  EXPECT_EQ(tree.root, -1);
}

// The background-work service's use: ids handed out in increasing order,
// finished in any order, the smallest unfinished id read after each finish.
TEST_F(AATreeTest, UnfinishedTaskIds) {
  std::mt19937 rng(3);
  std::vector<int32_t> open;
  int32_t next_id = 1;
  for (int round = 0; round < 3000; round++) {
    // Each round opens 0 to 2 ids, each larger than all before, so every insert lands at the right
    // end of the tree.
    for (unsigned n = rng() % 3; n > 0; n--) {
      ASSERT_TRUE(aatree_insert(&tree, next_id, 0));
      open.push_back(next_id++);
    }
    if (open.empty()) continue;
    // open stays in increasing order, so pick falls among the four oldest ids.
    size_t pick = rng() % std::min<size_t>(open.size(), 4);  // mostly the oldest
    aatree_remove(&tree, open[pick]);
    open.erase(open.begin() + static_cast<long>(pick));
    ASSERT_EQ(aatree_size(&tree) == 0, open.empty());
    if (!open.empty()) {
      ASSERT_EQ(aatree_min(&tree, nullptr), *std::min_element(open.begin(), open.end()));
    }
  }
  check_tree(tree);
}

TEST_F(AATreeTest, ClearKeepsStorage) {
  for (int32_t k = 0; k < 100; k++) aatree_insert(&tree, k, 1);
  uint32_t reserved = tree.nodes.reserved;
  // Clearing empties the tree but keeps the reserved node space, and the tree accepts inserts
  // right after.
  aatree_clear(&tree);
  EXPECT_EQ(aatree_size(&tree), 0u);
  EXPECT_EQ(tree.root, -1);
  EXPECT_EQ(tree.nodes.reserved, reserved);
  EXPECT_EQ(aatree_find(&tree, 5), 0u);
  EXPECT_TRUE(aatree_insert(&tree, 5, 6));
  EXPECT_EQ(aatree_find(&tree, 5), 6u);
  check_tree(tree);
}
