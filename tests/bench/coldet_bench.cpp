// The collision world's frame, "move everything, then find every overlapping
// pair", against Box2D 2.4's dynamic AABB tree (the broad phase of its
// b2BroadPhase) on the same scenes, and against the naive loop over all
// pairs. Both sides use the same exact shape test on the candidate pairs and
// must report the same number of pairs every frame (checked before timing).
#include <benchmark/benchmark.h>
#include <box2d/b2_dynamic_tree.h>

#include <cmath>
#include <random>
#include <vector>

#include "coldet/coldet.hpp"

using namespace tarnix;

namespace {

constexpr float cell = 1.0f;

// Objects with their per-frame velocities, bouncing inside a square sized
// for four cells of area per object. Mixed circles and boxes.
struct Scene {
  std::vector<CDObj> shapes;  // shape data only (position, size, type)
  std::vector<Vec2> velocity;
  float side;
};

Scene make_scene(int n, bool varied) {
  Scene s;
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  s.side = std::sqrt(4.0f * n) * cell;
  for (int i = 0; i < n; i++) {
    float size =
        varied ? cell * std::exp2(-2.0f + 4.0f * unit(rng)) : cell * (0.7f + 0.6f * unit(rng));
    CDObj o = {};
    o.pos = {unit(rng) * s.side, unit(rng) * s.side};
    o.mask = ~0u;
    if (i % 2) {
      o.type = cd_circle;
      o.size = {size / 2, 0};
    } else {
      o.type = cd_aabb;
      o.size = {size, size * (0.5f + unit(rng) * 0.5f)};
    }
    s.shapes.push_back(o);
    s.velocity.push_back({(unit(rng) - 0.5f) * 0.4f * cell, (unit(rng) - 0.5f) * 0.4f * cell});
  }
  return s;
}

// This frame's movement of object i, bouncing off the square's sides.
Vec2 step(Scene& s, size_t i, Vec2 pos) {
  Vec2& v = s.velocity[i];
  if ((pos.x < 0 && v.x < 0) || (pos.x > s.side && v.x > 0)) v.x = -v.x;
  if ((pos.y < 0 && v.y < 0) || (pos.y > s.side && v.y > 0)) v.y = -v.y;
  return v;
}

b2AABB aabb_of(const CDObj& o) {
  if (o.type == cd_circle) {
    float r = o.size.x;
    return {{o.pos.x - r, o.pos.y - r}, {o.pos.x + r, o.pos.y + r}};
  }
  return {{o.pos.x, o.pos.y}, {o.pos.x + o.size.x, o.pos.y + o.size.y}};
}

struct Tarnix {
  Scene scene;
  CDWorld world;
  std::vector<CDObj*> objs;
  explicit Tarnix(Scene s) : scene(std::move(s)) {
    coldet_init(&world, cell);
    for (const CDObj& o : scene.shapes) {
      if (o.type == cd_circle)
        objs.push_back(coldet_new_circle(&world, o.pos, o.size.x, ~0u, 0));
      else
        objs.push_back(coldet_new_aabb(
            &world, {o.pos.x, o.pos.y, o.pos.x + o.size.x, o.pos.y + o.size.y}, ~0u, 0));
    }
  }
  ~Tarnix() { coldet_close(&world); }
  uint64_t frame() {
    for (size_t i = 0; i < objs.size(); i++) objs[i]->offset = step(scene, i, objs[i]->pos);
    uint64_t pairs = 0;
    coldet_process(
        &world,
        [](void* context, CDObj*, CDObj*) {
          ++*static_cast<uint64_t*>(context);
          return true;
        },
        &pairs);
    return pairs;
  }
};

struct Box2D {
  Scene scene;
  b2DynamicTree tree;
  std::vector<int32> ids;
  explicit Box2D(Scene s) : scene(std::move(s)) {
    for (size_t i = 0; i < scene.shapes.size(); i++)
      ids.push_back(tree.CreateProxy(aabb_of(scene.shapes[i]), reinterpret_cast<void*>(i)));
  }
  // The tree's query callback: a candidate whose fat box meets the query.
  size_t self = 0;
  uint64_t pairs = 0;
  bool QueryCallback(int32 id) {
    size_t other = reinterpret_cast<size_t>(tree.GetUserData(id));
    if (other > self && _coldet_overlap(&scene.shapes[self], &scene.shapes[other], {0, 0})) pairs++;
    return true;
  }
  uint64_t frame() {
    for (size_t i = 0; i < ids.size(); i++) {
      CDObj& o = scene.shapes[i];
      Vec2 v = step(scene, i, o.pos);
      o.pos = vec2_add(o.pos, v);
      tree.MoveProxy(ids[i], aabb_of(o), {v.x, v.y});
    }
    pairs = 0;
    for (self = 0; self < ids.size(); self++) tree.Query(this, aabb_of(scene.shapes[self]));
    return pairs;
  }
};

struct Naive {
  Scene scene;
  explicit Naive(Scene s) : scene(std::move(s)) {}
  uint64_t frame() {
    for (size_t i = 0; i < scene.shapes.size(); i++)
      scene.shapes[i].pos = vec2_add(scene.shapes[i].pos, step(scene, i, scene.shapes[i].pos));
    uint64_t pairs = 0;
    for (size_t i = 0; i < scene.shapes.size(); i++)
      for (size_t j = i + 1; j < scene.shapes.size(); j++)
        if (_coldet_overlap(&scene.shapes[i], &scene.shapes[j], {0, 0})) pairs++;
    return pairs;
  }
};

// Both engines run the same frames from the same scene and must agree.
bool counts_agree(int n, bool varied, benchmark::State& state) {
  Tarnix a(make_scene(n, varied));
  Box2D b(make_scene(n, varied));
  for (int f = 0; f < 5; f++) {
    uint64_t pa = a.frame(), pb = b.frame();
    if (pa != pb) {
      state.SkipWithError("tarnix and Box2D report different pair counts");
      return false;
    }
    state.counters["pairs"] = static_cast<double>(pa);
  }
  return true;
}

template <typename Engine>
void BM_frame(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  bool varied = state.range(1) != 0;
  if (!counts_agree(n, varied, state)) return;
  Engine engine(make_scene(n, varied));
  for (auto _ : state) benchmark::DoNotOptimize(engine.frame());
}

void scenes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 10000, 50000}) b->Args({n, 0});
  b->Args({10000, 1});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_frame<Tarnix>)->Name("coldet_frame/tarnix")->Apply(scenes);
BENCHMARK(BM_frame<Box2D>)->Name("coldet_frame/box2d")->Apply(scenes);
BENCHMARK(BM_frame<Naive>)
    ->Name("coldet_frame/naive")
    ->Args({1000, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
