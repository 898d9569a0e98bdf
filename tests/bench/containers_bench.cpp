// Containers against their standard-library counterparts: dictionary lookups
// versus std::unordered_map<std::string, ...>::find, AA-tree insert/remove
// versus std::map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/aatree.hpp"
#include "core/dict.hpp"

using namespace tarnix;

namespace {

// Sprite-like names of 9 to 14 characters, and a shuffled lookup order.
struct KeySet {
  std::vector<std::string> keys;
  std::vector<uint32_t> order;
  explicit KeySet(size_t n) {
    // Names come from scattered multiples of i, for example i = 1 gives 2654435761 % 10000000 =
    // 4435761, so the name is "sprite_4435761", and i = 0 gives "sprite_0".
    for (size_t i = 0; i < n; i++) keys.push_back("sprite_" + std::to_string(i * 2654435761u % 10000000));
    order.resize(n);
    for (size_t i = 0; i < n; i++) order[i] = static_cast<uint32_t>(i);
    // The fixed seed makes every run look keys up in the same order.
    std::shuffle(order.begin(), order.end(), std::mt19937(1));
  }
};

// Returns the distinct multiples of 7 from 0 to 7(n - 1), in an order fixed by seed; for n =
// 100000 the largest is 699993, which fits in int32_t.
std::vector<int32_t> shuffled_keys(size_t n, unsigned seed) {
  std::vector<int32_t> keys(n);
  for (size_t i = 0; i < n; i++) keys[i] = static_cast<int32_t>(i * 7);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
  return keys;
}

}  // namespace

static void BM_dict_get(benchmark::State& state) {
  KeySet set(static_cast<size_t>(state.range(0)));
  Dict dict;
  dict_init(&dict);
  // Values start at 1, so no stored value is zero; the std::unordered_map below stores the same i
  // + 1.
  for (size_t i = 0; i < set.keys.size(); i++) dict_insert(&dict, set.keys[i].c_str(), i + 1);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dict_get(&dict, set.keys[set.order[i]].c_str()));
    // Wrapping keeps lookups cycling over all n inserted keys in the shuffled order.
    if (++i == set.order.size()) i = 0;
  }
  dict_free(&dict);
}
BENCHMARK(BM_dict_get)->Arg(1000)->Arg(100000);

static void BM_unordered_map_find(benchmark::State& state) {
  KeySet set(static_cast<size_t>(state.range(0)));
  std::unordered_map<std::string, uintptr_t> map;
  for (size_t i = 0; i < set.keys.size(); i++) map.emplace(set.keys[i], i + 1);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(set.keys[set.order[i]]));
    if (++i == set.order.size()) i = 0;
  }
}
BENCHMARK(BM_unordered_map_find)->Arg(1000)->Arg(100000);

// Insert n keys in random order, then remove them in another random order.
static void BM_aatree_insert_remove(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  // Both vectors hold the same keys in two orders, so out removes exactly what in inserted and
  // each iteration starts and ends with an empty tree.
  std::vector<int32_t> in = shuffled_keys(n, 1), out = shuffled_keys(n, 2);
  AATree tree;
  aatree_init(&tree);
  for (auto _ : state) {
    for (int32_t k : in) aatree_insert(&tree, k, 1);
    for (int32_t k : out) aatree_remove(&tree, k);
  }
  aatree_free(&tree);
  // Each iteration does n inserts and n removes, hence n * 2 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * 2));
}
BENCHMARK(BM_aatree_insert_remove)->Arg(1000)->Arg(100000);

static void BM_std_map_insert_remove(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<int32_t> in = shuffled_keys(n, 1), out = shuffled_keys(n, 2);
  std::map<int32_t, uint32_t> map;
  for (auto _ : state) {
    // Same two key orders as the AA-tree loop, so the map is empty again after each iteration.
    for (int32_t k : in) map.emplace(k, 1);
    for (int32_t k : out) map.erase(k);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * 2));
}
BENCHMARK(BM_std_map_insert_remove)->Arg(1000)->Arg(100000);

// The task-id pattern: ids handed out in increasing order, the oldest
// finished first, about 64 open at a time; the smallest read after each.
static void BM_aatree_task_ids(benchmark::State& state) {
  AATree tree;
  aatree_init(&tree);
  int32_t next = 1, oldest = 1;
  // Ids 1 to 64 are open before timing starts, leaving next at 65 and oldest at 1.
  for (; next <= 64; next++) aatree_insert(&tree, next, 0);
  for (auto _ : state) {
    aatree_insert(&tree, next++, 0);
    // One insert and one removal per iteration keep exactly 64 ids open, the tree holding oldest
    // to next - 1.
    aatree_remove(&tree, oldest++);
    benchmark::DoNotOptimize(aatree_min(&tree, nullptr));
  }
  aatree_free(&tree);
}
BENCHMARK(BM_aatree_task_ids);
