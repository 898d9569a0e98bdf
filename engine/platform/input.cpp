// The event pump and the frame clock over SDL 1.2's ticks.
#include "platform/input.hpp"

#include <SDL.h>

#include "async/async.hpp"

namespace tarnix {

namespace {

constexpr uint32_t frame_ms = 16;

uint32_t last_time = 0;
float t_ms = 0.0f;
uint32_t fps = 0;
uint32_t fps_count = 0;
uint32_t last_fps_update = 0;

void clock_update(uint32_t now) {
  t_ms = static_cast<float>(now);
  if (now > last_fps_update + 1000) {
    fps = fps_count;
    last_fps_update = now;
    fps_count = 1;
  } else {
    fps_count++;
  }
}

// Holds frames at least 16 ms apart: spins for short waits, sleeps 5 ms when
// the counter has not moved or the frame is already late. Returns the tick
// count the frame is accepted at.
uint32_t pace_frame() {
  uint32_t now;
  do {
    now = time_ms_current();
    if (last_time + frame_ms - now > frame_ms - 1) SDL_Delay(5);
  } while (now - last_time <= frame_ms - 1);
  return now;
}

}  // namespace

bool system_update() {
  async_process_schedule();
  uint32_t now = pace_frame();
  last_time = now;
  clock_update(now);
  return true;
}

float time_ms() { return t_ms; }
float time_s() { return t_ms / 1000.0f; }
float time_delta() { return static_cast<float>(frame_ms); }
uint32_t time_fps() { return fps; }

uint32_t time_ms_current() {
  // The timer normally starts with the window; without one it starts here.
  if (!SDL_WasInit(SDL_INIT_TIMER)) SDL_InitSubSystem(SDL_INIT_TIMER);
  return SDL_GetTicks();
}

}  // namespace tarnix
