// The event pump, keyboard/mouse/touch state and the frame clock over SDL 1.2.
#include "platform/input.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <ctime>

#include "async/async.hpp"
#include "platform/video.hpp"

namespace tarnix {

namespace {

constexpr uint32_t frame_ms = 16;
constexpr size_t key_slots = 400;
constexpr size_t button_slots = 4;

// The state of a set of keys or buttons as the frames see it. The platform's
// state is only sampled once per pump, so a press and its release that both
// arrive between two pumps would never be seen; the queue's events are
// therefore folded in. A press seen in the queue shows as held in the next
// frame even when it has ended before the sample, and as released in the
// frame after. A new press of a key that the frame before shows held, but
// that has been released since (a second tap), shows as released in the
// next frame and as pressed, gone down, in the one after. A release and a
// press within one pump of a key held at both samples count as holding it
// throughout: X's key auto-repeat comes through that way when SDL does not
// pair them. Further presses within one pump count once.
template <size_t N>
struct Buttons {
  std::array<uint8_t, N> now{};        // as of the latest pump
  std::array<uint8_t, N> before{};     // as of the pump before it
  std::array<uint8_t, N> held{};       // as the events left it (mouse buttons)
  std::array<uint8_t, N> latched{};    // shown held by the latest pump, up at its sample
  std::array<uint8_t, N> pressed{};    // went down in the queue of this pump
  std::array<uint8_t, N> released{};   // went up in the queue of this pump
  std::array<uint8_t, N> repressed{};  // went down again after a release since `before`
  std::array<uint8_t, N> deferred{};   // a press held back from the latest pump

  void begin() {
    before = now;
    pressed.fill(0);
    released.fill(0);
    repressed.fill(0);
  }
  void press(size_t i) {
    if (i >= N) return;
    if (before[i] && (latched[i] || released[i])) repressed[i] = 1;
    pressed[i] = held[i] = 1;
  }
  void release(size_t i) {
    if (i >= N) return;
    released[i] = 1;
    held[i] = 0;
  }
  // sample: whether each is down now, after the queue was drained.
  void finish(const std::array<uint8_t, N>& sample) {
    for (size_t i = 0; i < N; i++) {
      if (repressed[i] && sample[i] && !latched[i]) repressed[i] = 0;  // held throughout
      if (deferred[i]) now[i] = 1;
      else if (repressed[i]) now[i] = 0;
      else now[i] = (sample[i] || pressed[i]) ? 1 : 0;
      deferred[i] = repressed[i];
      latched[i] = now[i] && !sample[i];
    }
  }
  bool is_held(uint32_t i) const { return i < N && now[i] != 0; }
  bool went_down(uint32_t i) const { return is_held(i) && !before[i]; }
  bool went_up(uint32_t i) const { return i < N && !now[i] && before[i]; }
};

Buttons<key_slots> keys;
std::array<uint8_t, key_slots> key_sample;
constexpr std::array<uint32_t, engine_key_count> keybindings = {
    SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT, SDLK_z, SDLK_x, SDLK_p, SDLK_ESCAPE};

uint32_t mouse_x = 0;
uint32_t mouse_y = 0;
Buttons<button_slots> buttons;

Vec2 touch_hitpos = {0.0f, 0.0f};
float touch_hittime = 0.0f;
Touch touch;

// The tick count accepted by the latest pump. Atomic because in fixed-step
// mode it is also what time_ms_current gives the workers (the scheduler).
std::atomic<uint32_t> last_time{0};
std::atomic<bool> fixed_step{false};
float t_ms = 0.0f;
uint32_t fps = 0;
uint32_t fps_count = 0;
uint32_t last_fps_update = 0;
uint32_t frame_elapsed_ms = 0;  // between the latest two accepted frames

uint32_t map_button(uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return button_primary;
    case SDL_BUTTON_MIDDLE: return button_middle;
    case SDL_BUTTON_RIGHT: return button_secondary;
    default: return button_other;
  }
}

// Drains the event queue; false as soon as a quit request is seen.
bool drain_events() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_MOUSEMOTION:
        mouse_x = event.motion.x;
        mouse_y = event.motion.y;
        break;
      case SDL_MOUSEBUTTONDOWN:
        buttons.press(map_button(event.button.button));
        // The position of the latest motion, and the previous frame's clock.
        touch_hitpos = mouse_vec();
        touch_hittime = t_ms / 1000.0f;
        break;
      case SDL_MOUSEBUTTONUP:
        buttons.release(map_button(event.button.button));
        break;
      case SDL_KEYDOWN:
        keys.press(event.key.keysym.sym);
        break;
      case SDL_KEYUP:
        keys.release(event.key.keysym.sym);
        break;
      case SDL_QUIT:
        return false;
      default:
        break;
    }
  }
  return true;
}

void snapshot_keys() {
  int count = 0;
  const Uint8* state = SDL_GetKeyState(&count);
  size_t n = std::min(static_cast<size_t>(std::max(count, 0)), key_slots);
  std::memcpy(key_sample.data(), state, n);
  keys.finish(key_sample);
}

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

// Holds frames at least 16 ms apart without burning the wait: sleeps through
// all but the last millisecond, then polls the counter (which says whole
// milliseconds only) in naps of 0.1 ms, which cost far less than a spin at
// the same precision. A frame that is already due is accepted at once, at the
// time read, so a slow game is not slowed further. Returns the tick count the
// frame is accepted at.
uint32_t pace_frame() {
  const uint32_t last = last_time.load(std::memory_order_relaxed);
  uint32_t now = time_ms_current();
  uint32_t elapsed = now - last;
  if (elapsed >= frame_ms) return now;
  if (elapsed < frame_ms - 1) SDL_Delay(frame_ms - 1 - elapsed);
  for (now = time_ms_current(); now - last < frame_ms; now = time_ms_current()) {
    timespec step = {0, 100000};
    nanosleep(&step, nullptr);
  }
  return now;
}

uint32_t char_code(int8_t c) { return static_cast<uint32_t>(static_cast<int32_t>(c)); }

}  // namespace

bool system_update() {
  keys.begin();
  buttons.begin();
  if (!drain_events()) return false;
  snapshot_keys();
  buttons.finish(buttons.held);
  async_process_schedule();
  const uint32_t now = fixed_step.load(std::memory_order_relaxed)
                           ? last_time.load(std::memory_order_relaxed) + frame_ms
                           : pace_frame();
  frame_elapsed_ms = now - last_time.load(std::memory_order_relaxed);
  last_time.store(now, std::memory_order_relaxed);
  clock_update(now);
  return true;
}

bool key_pressed(uint32_t key) { return keys.is_held(keybindings[key]); }
bool key_down(uint32_t key) { return keys.went_down(keybindings[key]); }
bool key_up(uint32_t key) { return keys.went_up(keybindings[key]); }

bool char_pressed(int8_t c) { return keys.is_held(char_code(c)); }
bool char_down(int8_t c) { return keys.went_down(char_code(c)); }
bool char_up(int8_t c) { return keys.went_up(char_code(c)); }

bool mouse_pressed(uint32_t button) { return buttons.is_held(button); }
bool mouse_down(uint32_t button) { return buttons.went_down(button); }
bool mouse_up(uint32_t button) { return buttons.went_up(button); }

void mouse_pos(uint32_t* x, uint32_t* y) {
  *x = static_cast<uint32_t>(static_cast<float>(mouse_x) * video_x_size_factor());
  *y = static_cast<uint32_t>(static_cast<float>(mouse_y) * video_y_size_factor());
}

Vec2 mouse_vec() {
  uint32_t x, y;
  mouse_pos(&x, &y);
  return {static_cast<float>(x), static_cast<float>(y)};
}

uint32_t touches_count() { return buttons.is_held(button_primary) ? 1 : 0; }

const Touch* touches_get() {
  if (!buttons.is_held(button_primary)) return nullptr;
  touch = {touch_hittime, touch_hitpos, mouse_vec()};
  return &touch;
}

float time_ms() { return t_ms; }
float time_s() { return t_ms / 1000.0f; }
float time_delta() { return static_cast<float>(frame_ms); }
uint32_t time_fps() { return fps; }
float time_real_delta() {
  return static_cast<float>(std::min(frame_elapsed_ms, time_real_delta_max_ms));
}

uint32_t time_ms_current() {
  if (fixed_step.load(std::memory_order_relaxed))
    return last_time.load(std::memory_order_relaxed);
  // The timer normally starts with the window; without one it starts here.
  if (!SDL_WasInit(SDL_INIT_TIMER)) SDL_InitSubSystem(SDL_INIT_TIMER);
  return SDL_GetTicks();
}

void time_set_fixed_step(bool on) { fixed_step.store(on, std::memory_order_relaxed); }
}  // namespace tarnix
