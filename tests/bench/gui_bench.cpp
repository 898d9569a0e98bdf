// Widget calls of a frame (the CPU side: table lookup, hover fade, queued
// sprites and captions) with the default style, in a real window: run under
// Xvfb (scripts/bench does). The style comes from data/ of the build.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "core/mem.hpp"
#include "gui/gui.hpp"
#include "platform/video.hpp"

using namespace tarnix;

namespace {

// The build's data/ folder: two levels above this program (build/tests/bench).
std::string data_folder() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "data/";
  std::string path(exe, static_cast<size_t>(n));
  for (int up = 0; up < 3; up++) path.erase(path.rfind('/'));
  return path + "/data/";
}

void ensure_gui() {
  if (video_is_open()) return;
  video_init(640, 480, "gui bench");
  GuiDesc style = gui_default_style(data_folder().c_str());
  gui_init(&style);
}

// 100 widgets: buttons, switches and sliders in turn, every other one under
// the mouse, which rests at (0, 0).
struct Widget {
  uint32_t kind;
  Vec2 pos;
};
Widget widgets[100];

void place_widgets() {
  for (uint32_t i = 0; i < 100; i++) {
    bool hovered = i % 2 == 0;
    float x = hovered ? -1.0f - static_cast<float>(i) : 10.0f + static_cast<float>(i) * 2;
    float y = hovered ? -1.0f - static_cast<float>(i % 12) : 100.0f + static_cast<float>(i);
    widgets[i] = {i % 3, {x, y}};
  }
}

float frame() {
  float sum = 0.0f;
  for (const Widget& w : widgets) {
    switch (w.kind) {
      case gui_kind_button: sum += gui_button(&w.pos, "Button") ? 1.0f : 0.0f; break;
      case gui_kind_switch: sum += gui_switch(&w.pos, "Switch") ? 1.0f : 0.0f; break;
      default: sum += gui_slider(&w.pos); break;
    }
  }
  return sum;
}

}  // namespace

static void BM_gui_frame_of_100_widgets(benchmark::State& state) {
  ensure_gui();
  place_widgets();
  frame();  // slots taken, queues grown
  _video_clear_queues();
  MemStats before;
  mem_stats(&before);
  for (auto _ : state) {
    benchmark::DoNotOptimize(frame());
    _video_clear_queues();
  }
  MemStats after;
  mem_stats(&after);
  state.counters["ns_per_widget"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 100,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocations"] =
      static_cast<double>(after.n_allocations - before.n_allocations);
}
BENCHMARK(BM_gui_frame_of_100_widgets)->Unit(benchmark::kMicrosecond);
