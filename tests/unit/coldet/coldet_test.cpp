// The collision world: cell arithmetic, the cuckoo table and its growth,
// wrapping, pairs, queries and casts, and a randomized check of every answer
// against brute force.
#include "coldet/coldet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace tarnix {
namespace {

using Pair = std::pair<const CDObj*, const CDObj*>;

bool collect_pair(void* context, CDObj* a, CDObj* b) {
  static_cast<std::vector<Pair>*>(context)->push_back({a, b});
  return true;
}

bool collect_obj(void* context, CDObj* o) {
  static_cast<std::vector<const CDObj*>*>(context)->push_back(o);
  return true;
}

std::vector<Pair> process(CDWorld* w) {
  std::vector<Pair> pairs;
  EXPECT_TRUE(coldet_process(w, collect_pair, &pairs));
  return pairs;
}

TEST(Coldet, CellOfPoints) {
  CDWorld w;
  coldet_init(&w, 10.0f);
  struct Case {
    float x;
    int32_t cell;
  } cases[] = {{0, 0},    {9.99f, 0}, {10, 1},   {-5, -1},           {-9.99f, -1},
               {-10, -2}, {-15, -2},  {-20, -3}, {1e30f, 536870912}, {NAN, -536870912}};
  for (auto c : cases) {
    int32_t cx, cy;
    _pt_cell(&w, {c.x, c.x}, &cx, &cy);
    EXPECT_EQ(cx, c.cell) << c.x;
    EXPECT_EQ(cy, c.cell) << c.x;
  }
  // A circle is filed under the cell of its bounding square's corner.
  CDObj* a = coldet_new_circle(&w, {5, 5}, 5, ~0u, 0);
  CDObj* b = coldet_new_circle(&w, {4, 4}, 5, ~0u, 0);
  EXPECT_EQ(a->cell_x, 0);
  EXPECT_EQ(a->cell_y, 0);
  EXPECT_EQ(b->cell_x, -1);
  EXPECT_EQ(b->cell_y, -1);
  Vec2 o;
  CDBucket* cell = _coldet_hashmap_get(&w, -1, -1, &o);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->list.next, &b->node);
  EXPECT_EQ(_coldet_hashmap_get(&w, 1, 1, &o), nullptr);
  coldet_close(&w);
}

TEST(Coldet, WrapAdjustment) {
  struct Case {
    float cell, width, height;
    bool wx, wy;
    CDWrapCheck check;
    float adjusted;
  } cases[] = {
      {30, 100, 0, true, false, CDWrapCheck::ok, 50},         // one cell fewer
      {25, 100, 0, true, false, CDWrapCheck::ok, 25},         // whole number
      {30.01f, 90, 0, true, false, CDWrapCheck::ok, 30.01f},  // within 0.001
      {10, 15, 0, true, false, CDWrapCheck::short_x, 0},
      {10, 0, 5, false, true, CDWrapCheck::short_y, 0},
      {10, 10, 0, true, false, CDWrapCheck::ok, 10},    // one whole cell
      {30, 100, 150, true, true, CDWrapCheck::ok, 50},  // y fits the x size
      {30, 100, 140, true, true, CDWrapCheck::mismatch, 0},
  };
  for (auto c : cases) {
    float adjusted = 0;
    EXPECT_EQ(coldet_wrap_cell_size(c.cell, c.width, c.height, c.wx, c.wy, &adjusted), c.check)
        << c.cell << " " << c.width << " " << c.height;
    if (c.check == CDWrapCheck::ok) {
      EXPECT_NEAR(adjusted, c.adjusted, 0.01f);
    }
  }
  CDWorld w;
  coldet_init_ex(&w, 30, 100, 0, true, false);
  EXPECT_EQ(w.cell_size, 50.0f);
  EXPECT_EQ(w.cols, 2);
  coldet_close(&w);
}

TEST(Coldet, WrappedObjectsAreStoredInTheBaseTile) {
  CDWorld w;
  coldet_init_ex(&w, 10, 100, 50, true, true);
  CDObj* box = coldet_new_aabb(&w, {103, -7, 105, -5}, ~0u, 0);
  EXPECT_FLOAT_EQ(box->pos.x, 3);
  EXPECT_FLOAT_EQ(box->pos.y, 43);
  CDObj* circle = coldet_new_circle(&w, {-250, 0}, 2, ~0u, 0);
  EXPECT_FLOAT_EQ(circle->pos.x, 50);  // corner at -252 wraps to 48
  EXPECT_EQ(circle->cell_x, 4);
  // Lookups outside the base tile give the cell and the offset into the frame.
  Vec2 o;
  CDBucket* cell = _coldet_hashmap_get(&w, -10 + 0, -1, &o);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(o.x, -100);
  EXPECT_EQ(o.y, -50);
  coldet_close(&w);
}

TEST(Coldet, TableGrowsAtThreeQuartersAndNeverShrinks) {
  CDWorld w;
  coldet_init(&w, 1);
  std::vector<CDObj*> objs;
  // Cells six wide, row by row: a set the cuckoo moves place without growing.
  auto centre = [](int i) { return Vec2{i % 6 + 0.5f, i / 6 + 0.5f}; };
  for (int i = 0; i < 44; i++) objs.push_back(coldet_new_circle(&w, centre(i), 0.1f, 1, 0));
  EXPECT_EQ(w.n_buckets, 61u);
  EXPECT_EQ(w.cells_used, 44u);
  objs.push_back(coldet_new_circle(&w, centre(44), 0.1f, 1, 0));
  EXPECT_EQ(w.n_buckets, 127u);
  EXPECT_EQ(w.cells_used, 45u);
  // A second object in a cell claims nothing.
  coldet_new_aabb(&w, {0.1f, 0.1f, 0.2f, 0.2f}, 1, 0);
  EXPECT_EQ(w.cells_used, 45u);
  for (int i = 0; i < 45; i++) {
    Vec2 o;
    EXPECT_NE(_coldet_hashmap_get(&w, i % 6, i / 6, &o), nullptr) << i;
  }
  coldet_remove_obj(&w, objs[44]);
  EXPECT_EQ(w.cells_used, 44u);
  EXPECT_EQ(w.n_buckets, 127u);
  // Moving the last object out of a cell leaves it empty.
  objs[43]->offset = {0, 5};
  process(&w);
  EXPECT_EQ(w.cells_used, 44u);
  Vec2 o;
  EXPECT_EQ(_coldet_hashmap_get(&w, 43 % 6, 43 / 6, &o), nullptr);
  EXPECT_NE(_coldet_hashmap_get(&w, 43 % 6, 43 / 6 + 5, &o), nullptr);
  coldet_close(&w);
}

TEST(Coldet, ManyCellsStayFindable) {
  CDWorld w;
  coldet_init(&w, 1);
  std::vector<CDObj*> objs;
  for (int y = -150; y < 150; y++)
    for (int x = -150; x < 150; x++)
      objs.push_back(coldet_new_circle(&w, {x + 0.5f, y + 0.5f}, 0.1f, 1, 0));
  EXPECT_EQ(w.cells_used, 90000u);
  EXPECT_GE(w.n_buckets, 131071u);
  for (CDObj* obj : objs) {
    Vec2 o;
    CDBucket* b = _coldet_hashmap_get(&w, obj->cell_x, obj->cell_y, &o);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->list.next, &obj->node);
  }
  EXPECT_TRUE(process(&w).empty());
  coldet_close(&w);
}

// Two cells whose two candidates coincide in the 127-bucket table, and in the
// same bucket: growing into that table cannot place the second, so the
// growth grows again and warns.
TEST(Coldet, GrowthThatCannotPlaceACellWarnsAndGrowsAgain) {
  std::vector<std::pair<int32_t, int32_t>> same;
  for (int32_t x = 0; x < 1000000 && same.size() < 2; x++) {
    uint32_t h0 = _coldet_hash(x, 7, 0) % 127, h1 = _coldet_hash(x, 7, 1) % 127;
    if (h0 != h1) continue;
    if (same.empty() || _coldet_hash(same[0].first, 7, 0) % 127 == h0) same.push_back({x, 7});
  }
  ASSERT_EQ(same.size(), 2u);
  CDWorld w;
  coldet_init(&w, 1);
  for (auto [x, y] : same) coldet_new_circle(&w, {x + 0.5f, y + 0.5f}, 0.1f, 1, 0);
  ASSERT_EQ(w.n_buckets, 61u);
  testing::internal::CaptureStderr();
  for (int i = 0; w.n_buckets == 61u; i++) coldet_new_circle(&w, {i + 0.5f, -3.5f}, 0.1f, 1, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("WARNING: _coldet_hashmap_insert_cell triggered table resize!"),
            std::string::npos);
  EXPECT_EQ(w.n_buckets, 251u);
  for (auto [x, y] : same) {
    Vec2 o;
    EXPECT_NE(_coldet_hashmap_get(&w, x, y, &o), nullptr);
  }
  coldet_close(&w);
}

TEST(ColdetDeathTest, GrowthPastTheLastPrimeIsFatal) {
  EXPECT_EXIT(
      {
        CDWorld w;
        coldet_init(&w, 1);
        w.n_buckets = 1073741789;  // as if the table had reached the last size
        _coldet_hashmap_resize(&w);
      },
      testing::ExitedWithCode(1), "cannot grow its cell table past 1073741789 buckets");
}

TEST(Coldet, PairsAreReportedOnceInStorageOrder) {
  CDWorld w;
  coldet_init(&w, 10);
  // Across a cell border, at the -1 border (a box from -10 to 0 spans cells
  // -2 to 0), a large box over many cells, and a pair whose masks differ.
  CDObj* a = coldet_new_aabb(&w, {8, 8, 12, 12}, 1, 0);
  CDObj* b = coldet_new_circle(&w, {13, 13}, 2, 1, 0);
  CDObj* c = coldet_new_aabb(&w, {-10, 30, 0, 40}, 1, 0);
  CDObj* d = coldet_new_aabb(&w, {0, 35, 5, 36}, 1, 0);
  CDObj* big = coldet_new_aabb(&w, {100, 100, 140, 140}, 1, 0);
  CDObj* small = coldet_new_circle(&w, {139, 139}, 1, 1, 0);
  CDObj* other = coldet_new_circle(&w, {13, 13}, 2, 2, 0);
  CDObj* none = coldet_new_circle(&w, {13, 13}, 2, 0, 0);
  (void)other;
  (void)none;
  for (int frame = 0; frame < 2; frame++) {  // every frame, not only the first
    auto pairs = process(&w);
    std::set<Pair> expected;
    for (auto [p, q] : {Pair{a, b}, Pair{c, d}, Pair{big, small}})
      expected.insert(p < q ? Pair{p, q} : Pair{q, p});
    EXPECT_EQ(pairs.size(), 3u);
    EXPECT_EQ(std::set<Pair>(pairs.begin(), pairs.end()), expected);
  }
  coldet_close(&w);
}

TEST(Coldet, PairsAcrossTheWrap) {
  CDWorld w;
  coldet_init_ex(&w, 10, 100, 100, true, true);
  CDObj* a = coldet_new_circle(&w, {99, 50}, 2, 1, 0);
  CDObj* b = coldet_new_aabb(&w, {0, 49, 1, 51}, 1, 0);
  CDObj* c = coldet_new_aabb(&w, {98, 98, 102, 102}, 1, 0);  // reaches every corner
  CDObj* d = coldet_new_circle(&w, {1, 1}, 0.5f, 1, 0);
  auto pairs = process(&w);
  std::set<Pair> got(pairs.begin(), pairs.end()), expected;
  for (auto [p, q] : {Pair{a, b}, Pair{c, d}}) expected.insert(p < q ? Pair{p, q} : Pair{q, p});
  EXPECT_EQ(pairs.size(), 2u);
  EXPECT_EQ(got, expected);
  EXPECT_FLOAT_EQ(c->pos.x, 98);  // nothing is left shifted
  coldet_close(&w);
}

TEST(Coldet, MovementsAndDirtyObjects) {
  CDWorld w;
  coldet_init(&w, 10);
  CDObj* a = coldet_new_circle(&w, {2, 2}, 1, 1, 0);
  CDObj* b = coldet_new_circle(&w, {7, 7}, 1, 1, 0);
  EXPECT_TRUE(process(&w).empty());
  a->offset = {4, 4};  // within its cell: not re-filed, but tested where it is now
  EXPECT_EQ(process(&w).size(), 1u);
  EXPECT_EQ(w.stat_refiled, 0u);
  EXPECT_FLOAT_EQ(a->pos.x, 6);
  EXPECT_EQ(a->offset.x, 0);
  b->dirty = 1;  // re-filed though it stays
  process(&w);
  EXPECT_EQ(w.stat_refiled, 1u);
  EXPECT_EQ(b->dirty, 0);
  b->pos = {-30, -30};  // assigned: found where filed until the next process
  b->dirty = 1;
  EXPECT_EQ(coldet_query_circle(&w, {7.5f, 7.5f}, 0.2f, ~0u, nullptr, nullptr), 0u);
  EXPECT_EQ(coldet_query_circle(&w, {-30, -30}, 0.5f, ~0u, nullptr, nullptr), 0u);
  process(&w);
  EXPECT_EQ(coldet_query_circle(&w, {-30, -30}, 0.5f, ~0u, nullptr, nullptr), 1u);
  coldet_close(&w);
}

TEST(Coldet, Queries) {
  CDWorld w;
  coldet_init(&w, 10);
  CDObj* box = coldet_new_aabb(&w, {0, 0, 5, 5}, 1, 0);
  CDObj* circle = coldet_new_circle(&w, {20, 0}, 3, 2, 0);
  CDObj* big = coldet_new_aabb(&w, {-50, -50, -10, -10}, 1, 0);
  // A circle whose bounding square starts inside the query but misses it.
  CDObj* corner = coldet_new_circle(&w, {61, 61}, 10, 1, 0);
  std::vector<const CDObj*> found;
  EXPECT_EQ(coldet_query_circle(&w, {10, 0}, 5, ~0u, collect_obj, &found), 1u);
  EXPECT_EQ(found, std::vector<const CDObj*>{box});
  EXPECT_EQ(coldet_query_circle(&w, {10, 0}, 7, ~0u, nullptr, nullptr), 2u);
  EXPECT_EQ(coldet_query_circle(&w, {10, 0}, 7, 2, nullptr, nullptr), 1u);
  EXPECT_EQ(coldet_query_circle(&w, {10, 0}, 7, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(coldet_query_circle(&w, {-11, -11}, 0.5f, ~0u, nullptr, nullptr),
            1u);  // big, far corner
  EXPECT_EQ(coldet_query_aabb(&w, {-12, -12, -11, -11}, ~0u, nullptr, nullptr), 1u);
  found.clear();
  EXPECT_EQ(coldet_query_aabb(&w, {0, 0, 52, 52}, 1, collect_obj, &found), 1u);
  EXPECT_EQ(found, std::vector<const CDObj*>{box});
  EXPECT_EQ(coldet_query_aabb(&w, {0, 0, 60, 60}, 1, nullptr, nullptr), 2u);
  // A huge query is served by walking the table.
  EXPECT_EQ(coldet_query_aabb(&w, {-1e9f, -1e9f, 1e9f, 1e9f}, ~0u, nullptr, nullptr), 4u);
  EXPECT_EQ(coldet_query_circle(&w, {0, 0}, 1e9f, ~0u, nullptr, nullptr), 4u);
  (void)circle;
  (void)big;
  (void)corner;
  coldet_close(&w);
}

TEST(Coldet, CastsFindTheFirstObjectMet) {
  CDWorld w;
  coldet_init(&w, 10);
  CDObj* near_big = coldet_new_aabb(&w, {-40, 20, 60, 25}, 1, 0);  // filed far to the left
  CDObj* far = coldet_new_circle(&w, {45, 30}, 3, 1, 0);
  CDObj* box = coldet_new_aabb(&w, {45, 50, 47, 60}, 2, 0);
  Vec2 hit = {-1, -1};
  EXPECT_EQ(coldet_cast_segment(&w, {45, 0}, {45, 100}, ~0u, &hit), near_big);
  EXPECT_FLOAT_EQ(hit.y, 20);
  EXPECT_EQ(coldet_cast_segment(&w, {45, 100}, {45, 0}, ~0u, &hit), box);
  EXPECT_FLOAT_EQ(hit.y, 60);
  EXPECT_EQ(coldet_cast_segment(&w, {45, 0}, {45, 100}, 2, &hit), box);
  EXPECT_FLOAT_EQ(hit.y, 50);
  EXPECT_EQ(coldet_cast_segment(&w, {45, 26}, {45, 40}, ~0u, &hit), far);
  EXPECT_FLOAT_EQ(hit.y, 27);
  // Misses leave the point alone; an entry exactly at the end is no hit.
  hit = {-1, -1};
  EXPECT_EQ(coldet_cast_segment(&w, {45, 0}, {45, 100}, 0, &hit), nullptr);
  EXPECT_EQ(coldet_cast_segment(&w, {45, 0}, {45, 20}, ~0u, &hit), nullptr);
  EXPECT_EQ(coldet_cast_segment(&w, {0, 0}, {0, 0}, ~0u, &hit), nullptr);
  EXPECT_EQ(hit.x, -1);
  // A segment across far more cells than the table holds.
  EXPECT_EQ(coldet_cast_segment(&w, {45, -1e8f}, {45, 1e8f}, ~0u, &hit), near_big);
  coldet_close(&w);
}

// A world wrapping both ways, 10 x 10 cells of 8, and one wrapping along x
// only, each holding random circles and boxes.
struct SmallWorld {
  CDWorld w;
  std::vector<CDObj*> objs;
  SmallWorld(bool wrap_y, std::mt19937& rng) {
    coldet_init_ex(&w, 8, 80, wrap_y ? 80 : 0, true, wrap_y);
    std::uniform_real_distribution<float> at(0, 80), size(1, 12);
    for (int i = 0; i < 40; i++) {
      Vec2 p = {at(rng), at(rng)};
      float s = size(rng);
      objs.push_back(i % 2 ? coldet_new_circle(&w, p, s / 2, ~0u, i)
                           : coldet_new_aabb(&w, {p.x, p.y, p.x + s, p.y + s / 2}, ~0u, i));
    }
  }
  ~SmallWorld() { coldet_close(&w); }
};

TEST(Coldet, QueriesLargerThanAWrappingWorldReportEachObjectOnce) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> at(-100, 100);
  for (bool wrap_y : {true, false}) {
    SmallWorld world(wrap_y, rng);
    for (float radius : {30.0f, 50.0f, 90.0f, 150.0f, 1e6f, 1e30f}) {
      Vec2 c = {at(rng), at(rng)};
      CDObj circle = {};
      circle.pos = c;
      circle.size = {radius, 0};
      circle.type = cd_circle;
      CDObj box = {};
      box.pos = {c.x - radius, c.y - radius / 3};
      box.size = {radius * 2, radius * 2 / 3};
      box.type = cd_aabb;
      for (const CDObj* probe : {&circle, &box}) {
        // Brute force: an object is found when one of its images within
        // the query's reach meets the probe (all of them, for the huge ones).
        std::vector<const CDObj*> want;
        int reach = radius > 1000 ? 0 : static_cast<int>(radius / 80) + 2;
        for (CDObj* o : world.objs) {
          bool met = radius > 1000;
          for (int iy = wrap_y ? -reach : 0; iy <= (wrap_y ? reach : 0) && !met; iy++)
            for (int ix = -reach; ix <= reach && !met; ix++)
              met = _coldet_overlap(probe, o, {ix * 80.0f, iy * 80.0f});
          if (met) want.push_back(o);
        }
        std::vector<const CDObj*> found;
        uint32_t count =
            probe == &circle
                ? coldet_query_circle(&world.w, c, radius, ~0u, collect_obj, &found)
                : coldet_query_aabb(&world.w,
                                    {box.pos.x, box.pos.y, box.pos.x + box.size.x,
                                     box.pos.y + box.size.y},
                                    ~0u, collect_obj, &found);
        EXPECT_EQ(count, found.size());
        std::sort(found.begin(), found.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(found, want) << (probe == &circle ? "circle" : "box") << " of radius "
                               << radius << (wrap_y ? ", wrapping both ways" : "");
      }
    }
  }
}

TEST(Coldet, CastsInAWrappingWorldEndWhateverTheirLength) {
  CDWorld w;
  coldet_init_ex(&w, 8, 80, 80, true, true);
  CDObj* box = coldet_new_aabb(&w, {40, 20, 48, 28}, 1, 0);
  Vec2 hit = {-1, -1};
  // Far ends: the walk once stopped advancing and never returned.
  EXPECT_EQ(coldet_cast_segment(&w, {0, 24}, {1e9f, 24}, ~0u, &hit), box);
  EXPECT_FLOAT_EQ(hit.x, 40);
  EXPECT_EQ(coldet_cast_segment(&w, {50, 24}, {1e9f, 24}, ~0u, &hit), box);
  EXPECT_FLOAT_EQ(hit.x, 120);  // the next image
  EXPECT_EQ(coldet_cast_segment(&w, {0, 4}, {1e8f, 4}, ~0u, &hit), nullptr);  // its row is empty
  EXPECT_EQ(coldet_cast_segment(&w, {0, 4}, {1e18f, 4}, 2, &hit), nullptr);
  EXPECT_EQ(coldet_cast_segment(&w, {0, 4}, {1e18f, 3e17f}, 2, &hit), nullptr);  // 2^22 cells
  EXPECT_EQ(coldet_cast_segment(&w, {44, 1e6f}, {44, -1e18f}, ~0u, &hit), box);
  EXPECT_FLOAT_EQ(hit.y, 999948);  // the bottom of the image just above
  // Points that are not finite meet nothing.
  EXPECT_EQ(coldet_cast_segment(&w, {0, 24}, {INFINITY, 24}, ~0u, &hit), nullptr);
  EXPECT_EQ(coldet_cast_segment(&w, {0, 24}, {NAN, 24}, ~0u, &hit), nullptr);
  EXPECT_EQ(coldet_cast_segment(&w, {-3e38f, 24}, {3e38f, 24}, ~0u, &hit), nullptr);
  EXPECT_EQ(coldet_cast_segment(&w, {0, 24}, {1e30f, 24}, ~0u, &hit), nullptr);  // length² too
  EXPECT_FLOAT_EQ(hit.x, 44);  // left as the last hit wrote it
  coldet_close(&w);
}

TEST(Coldet, ObjectsLargerThanAWrappingWorldKeepSearchesBounded) {
  // A reach of 2^29 cells once made every search window go round the world
  // millions of times.
  CDWorld w;
  coldet_init_ex(&w, 8, 80, 80, true, true);
  CDObj* huge = coldet_new_aabb(&w, {0, 0, 1e30f, 1e30f}, ~0u, 0);
  CDObj* small = coldet_new_circle(&w, {30, 30}, 2, ~0u, 0);
  EXPECT_EQ(huge->reach_x, 10);
  EXPECT_EQ(huge->reach_y, 10);
  auto pairs = process(&w);
  ASSERT_FALSE(pairs.empty());
  std::set<Pair> distinct(pairs.begin(), pairs.end());
  EXPECT_EQ(distinct, (std::set<Pair>{huge < small ? Pair{huge, small} : Pair{small, huge}}));
  EXPECT_EQ(coldet_query_circle(&w, {500, 500}, 1, ~0u, nullptr, nullptr), 1u);
  EXPECT_EQ(coldet_query_aabb(&w, {0, 0, 1e6f, 1e6f}, ~0u, nullptr, nullptr), 2u);
  Vec2 hit;
  EXPECT_EQ(coldet_cast_segment(&w, {500, 500}, {600, 550}, ~0u, &hit), huge);
  coldet_close(&w);
}

// --- randomized checks against brute force ---

struct Scene {
  CDWorld w;
  std::vector<CDObj*> objs;
  std::mt19937 rng;
  float extent;
};

float uniform(std::mt19937& rng, float a, float b) {
  return std::uniform_real_distribution<float>(a, b)(rng);
}

// The offsets at which b can meet a: its own frame and, in a wrapping world,
// the neighbouring tiles.
std::vector<Vec2> images(const CDWorld& w) {
  std::vector<Vec2> out;
  for (int iy = -1; iy <= 1; iy++)
    for (int ix = -1; ix <= 1; ix++) {
      if ((ix != 0 && !w.wrap_x) || (iy != 0 && !w.wrap_y)) continue;
      out.push_back({ix * w.width, iy * w.height});
    }
  return out;
}

void check_against_brute_force(bool wrap, int n, int frames) {
  Scene s;
  s.rng.seed(wrap ? 7 : 3);
  float cs = 8;
  s.extent = 60 * cs;
  coldet_init_ex(&s.w, cs, wrap ? s.extent : 0, wrap ? s.extent : 0, wrap, wrap);
  for (int i = 0; i < n; i++) {
    float size = cs * std::exp2(uniform(s.rng, -2, 2));  // a quarter to four cells
    Vec2 p = {uniform(s.rng, -s.extent / 2, s.extent), uniform(s.rng, -s.extent / 2, s.extent)};
    uint32_t mask = 1u << (i % 3) | (i % 5 == 0 ? 8u : 0u);
    if (i % 2)
      s.objs.push_back(coldet_new_circle(&s.w, p, size / 2, mask, i));
    else
      s.objs.push_back(coldet_new_aabb(&s.w, {p.x, p.y, p.x + size, p.y + size * 0.7f}, mask, i));
  }
  auto imgs = images(s.w);
  for (int frame = 0; frame < frames; frame++) {
    for (CDObj* o : s.objs) {
      o->offset = {uniform(s.rng, -cs, cs), uniform(s.rng, -cs, cs)};
      if (!wrap && std::fabs(o->pos.x) > 2 * s.extent) o->offset.x = -o->pos.x / 2;
      if (!wrap && std::fabs(o->pos.y) > 2 * s.extent) o->offset.y = -o->pos.y / 2;
    }
    if (frame % 4 == 3) {  // resized and dirty
      CDObj* o = s.objs[frame % n];
      o->size.x *= 2;
      o->dirty = 1;
    }
    auto pairs = process(&s.w);
    std::set<Pair> got(pairs.begin(), pairs.end());
    ASSERT_EQ(got.size(), pairs.size()) << "a pair reported twice, frame " << frame;
    std::set<Pair> expected;
    for (size_t i = 0; i < s.objs.size(); i++)
      for (size_t j = i + 1; j < s.objs.size(); j++) {
        CDObj *a = s.objs[i], *b = s.objs[j];
        if (!(a->mask & b->mask)) continue;
        for (Vec2 o : imgs)
          if (_coldet_overlap(a, b, o)) {
            expected.insert(a < b ? Pair{a, b} : Pair{b, a});
            break;
          }
      }
    ASSERT_EQ(got, expected) << "frame " << frame;
    for (auto [a, b] : pairs) ASSERT_LT(a, b);

    // Queries and casts from random places.
    for (int q = 0; q < 20; q++) {
      Vec2 c = {uniform(s.rng, -s.extent / 2, s.extent), uniform(s.rng, -s.extent / 2, s.extent)};
      float r = cs * uniform(s.rng, 0.1f, 5);
      uint32_t mask = q % 4 == 0 ? 8u : ~0u;
      // What a query for the area of `probe` must find, by brute force.
      auto overlapping = [&](const CDObj& probe) {
        std::vector<const CDObj*> want;
        for (CDObj* o : s.objs) {
          if (!(o->mask & mask)) continue;
          for (Vec2 off : imgs)
            if (_coldet_overlap(&probe, o, off)) {
              want.push_back(o);
              break;
            }
        }
        std::sort(want.begin(), want.end());
        return want;
      };
      std::vector<const CDObj*> found;
      coldet_query_circle(&s.w, c, r, mask, collect_obj, &found);
      std::sort(found.begin(), found.end());
      CDObj probe = {};
      probe.pos = c;
      probe.size = {r, 0};
      probe.type = cd_circle;
      ASSERT_EQ(found, overlapping(probe)) << "circle query, frame " << frame;

      RectF box = {c.x, c.y, c.x + r * 2, c.y + r};
      found.clear();
      coldet_query_aabb(&s.w, box, mask, collect_obj, &found);
      std::sort(found.begin(), found.end());
      probe.pos = {box.left, box.top};
      probe.size = {box.right - box.left, box.bottom - box.top};
      probe.type = cd_aabb;
      ASSERT_EQ(found, overlapping(probe)) << "box query, frame " << frame;

      float angle = uniform(s.rng, 0, 6.2831853f);
      Vec2 e = {c.x + std::cos(angle) * r * 6, c.y + std::sin(angle) * r * 6};
      Vec2 hit = {NAN, NAN};
      CDObj* first = coldet_cast_segment(&s.w, c, e, mask, &hit);
      float best = INFINITY;
      for (CDObj* o : s.objs) {
        if (!(o->mask & mask)) continue;
        for (Vec2 off : imgs) {
          Vec2 p;
          if (o->type == cd_circle) {
            Vec2 centre = vec2_add(o->pos, off);
            p = circle_raycast(&centre, std::fabs(o->size.x), &c, &e);
          } else {
            RectF rect = {o->pos.x + off.x, o->pos.y + off.y, o->pos.x + off.x + o->size.x,
                          o->pos.y + off.y + o->size.y};
            p = rectf_raycast(&rect, &c, &e);
          }
          if (p.x == e.x && p.y == e.y) continue;
          best = std::min(best, vec2_length_sq(vec2_sub(p, c)));
        }
      }
      if (std::isinf(best)) {
        ASSERT_EQ(first, nullptr) << "cast, frame " << frame;
      } else {
        ASSERT_NE(first, nullptr) << "cast, frame " << frame;
        ASSERT_NEAR(std::sqrt(vec2_length_sq(vec2_sub(hit, c))), std::sqrt(best), 1e-3f)
            << "cast, frame " << frame;
      }
    }
  }
  coldet_close(&s.w);
}

TEST(Coldet, RandomScenesMatchBruteForce) { check_against_brute_force(false, 2000, 10); }
TEST(Coldet, RandomWrappedScenesMatchBruteForce) { check_against_brute_force(true, 2000, 10); }

}  // namespace
}  // namespace tarnix
