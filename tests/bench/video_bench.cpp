// Queueing and sorting rects (the CPU side of a frame), with a real window
// for the textures: run under Xvfb (scripts/bench does).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "platform/video.hpp"

extern "C" {
#include <stb/stb_image_write.h>
}

using namespace tarnix;

namespace {

std::vector<TexHandle> textures;

void ensure_window() {
  if (video_is_open()) return;
  video_init(320, 240, "video bench");
  for (int i = 0; i < 64; i++) {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/tarnix-bench-%d.png", i);
    uint32_t pixels[16 * 16];
    for (uint32_t& p : pixels) p = 0xFF000000u | (i * 40503u);
    stbi_write_png(path, 16, 16, 4, pixels, 16 * 4);
    textures.push_back(tex_load(path));
  }
}

}  // namespace

// N rects into one layer, textures chosen round-robin from the first T.
static void BM_queue_and_sort(benchmark::State& state) {
  ensure_window();
  const auto n = static_cast<uint32_t>(state.range(0));
  const auto t = static_cast<uint32_t>(state.range(1));
  for (auto _ : state) {
    for (uint32_t i = 0; i < n; i++) {
      RectF dest = {static_cast<float>(i % 300), static_cast<float>(i % 200), 0.0f, 0.0f};
      video_draw_rect_rotated(textures[i % t], 0, nullptr, &dest, 0.0f, 0xFFFFFFFFu);
    }
    _video_sort_queues();
    _video_clear_queues();
  }
  state.counters["ns_per_rect"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * n,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_queue_and_sort)
    ->Args({20000, 1})
    ->Args({20000, 4})
    ->Args({20000, 64})
    ->Args({1000, 4})
    ->Unit(benchmark::kMicrosecond);
