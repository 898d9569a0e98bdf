// Particle systems: the update cost per particle, and whole frames (update,
// draw, present) of the scene of tarnix-particles: 48 systems of 1,000
// particles, emitting continuously, 1/60 s per frame.
#include <benchmark/benchmark.h>

#include <string>

#include "fx/particles.hpp"
#include "platform/video.hpp"

using namespace tarnix;

namespace {

constexpr float frame_dt = 1.0f / 60.0f;
float now = 1.0f;

// Opens the window, spawns the 48 systems of the kind and runs two seconds,
// so every system holds its 1,000 particles.
void start_scene(const char* kind) {
  video_init(800, 600, "particles bench");
  std::string prefix = std::string(TARNIX_BENCH_DIR) + "/tarnix-particles/";
  particles_init(prefix.c_str(), 0);
  for (int gy = 0; gy < 6; gy++)
    for (int gx = 0; gx < 8; gx++) {
      Vec2 pos = {50.0f + gx * 100.0f, 50.0f + gy * 100.0f};
      particles_spawn(kind, &pos, 0.0f);
    }
  particles_update(now);
  for (int i = 0; i < 120; i++) particles_update(now += frame_dt);
}

void stop_scene() {
  particles_close();
  video_close();
}

uint32_t alive() {
  uint32_t n = 0;
  const PSystem* systems = _particles_systems();
  for (uint32_t i = 0; i < particles_max_systems; i++)
    if (systems[i].active) n += systems[i].count;
  return n;
}

}  // namespace

// One particles_update of the whole scene: expiry, motion and emission.
static void BM_particles_update(benchmark::State& state) {
  start_scene("tex");
  uint64_t particles = 0;
  for (auto _ : state) {
    particles_update(now += frame_dt);
    particles += alive();
  }
  state.counters["particles"] = static_cast<double>(alive());
  state.counters["ns_per_particle"] = benchmark::Counter(
      static_cast<double>(particles), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  stop_scene();
}
BENCHMARK(BM_particles_update)->Unit(benchmark::kMicrosecond);

// One particles_draw: the quads queued, then sorted and dropped (no GL).
static void BM_particles_queue(benchmark::State& state) {
  start_scene("tex");
  for (auto _ : state) {
    particles_draw();
    _video_sort_queues();
    _video_clear_queues();
  }
  state.counters["ns_per_particle"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * alive(),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  stop_scene();
}
BENCHMARK(BM_particles_queue)->Unit(benchmark::kMicrosecond);

// A whole frame: update, draw and video_present (sort, GL drawing on Mesa's
// software renderer, swap). Arg 0: 8 x 8 dots; 1: 1 x 1 dots.
static void BM_particles_frame(benchmark::State& state) {
  start_scene(state.range(0) == 0 ? "tex" : "cpu");
  // The first frames compile Mesa's shaders: not measured.
  for (int i = 0; i < 10; i++) {
    particles_update(now += frame_dt);
    particles_draw();
    video_present();
  }
  for (auto _ : state) {
    particles_update(now += frame_dt);
    particles_draw();
    video_present();
  }
  stop_scene();
}
BENCHMARK(BM_particles_frame)
    ->Arg(0)
    ->Arg(1)
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
