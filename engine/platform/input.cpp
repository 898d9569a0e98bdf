// The event pump, keyboard/mouse/touch state and the frame clock over SDL 1.2.
#include "platform/input.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "async/async.hpp"
#include "platform/video.hpp"

namespace tarnix {

namespace {

constexpr uint32_t frame_ms = 16;
constexpr size_t key_slots = 400;

std::array<uint8_t, key_slots> keystate;
std::array<uint8_t, key_slots> old_keystate;
constexpr std::array<uint32_t, engine_key_count> keybindings = {
    SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT, SDLK_z, SDLK_x, SDLK_p, SDLK_ESCAPE};

uint32_t mouse_x = 0;
uint32_t mouse_y = 0;
std::array<uint8_t, 4> mousestate;
std::array<uint8_t, 4> old_mousestate;

Vec2 touch_hitpos = {0.0f, 0.0f};
float touch_hittime = 0.0f;
Touch touch;

uint32_t last_time = 0;
float t_ms = 0.0f;
uint32_t fps = 0;
uint32_t fps_count = 0;
uint32_t last_fps_update = 0;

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
        mousestate[map_button(event.button.button)] = 1;
        // The position of the latest motion, and the previous frame's clock.
        touch_hitpos = mouse_vec();
        touch_hittime = t_ms / 1000.0f;
        break;
      case SDL_MOUSEBUTTONUP:
        mousestate[map_button(event.button.button)] = 0;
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
  std::memcpy(keystate.data(), state, n);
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
  uint32_t now = time_ms_current();
  uint32_t elapsed = now - last_time;
  if (elapsed >= frame_ms) return now;
  if (elapsed < frame_ms - 1) SDL_Delay(frame_ms - 1 - elapsed);
  for (now = time_ms_current(); now - last_time < frame_ms; now = time_ms_current()) {
    timespec step = {0, 100000};
    nanosleep(&step, nullptr);
  }
  return now;
}

bool held(const std::array<uint8_t, key_slots>& state, uint32_t code) {
  return code < key_slots && state[code] != 0;
}

uint32_t char_code(int8_t c) { return static_cast<uint32_t>(static_cast<int32_t>(c)); }

}  // namespace

bool system_update() {
  old_mousestate = mousestate;
  old_keystate = keystate;
  if (!drain_events()) return false;
  snapshot_keys();
  async_process_schedule();
  uint32_t now = pace_frame();
  last_time = now;
  clock_update(now);
  return true;
}

bool key_pressed(uint32_t key) { return held(keystate, keybindings[key]); }
bool key_down(uint32_t key) {
  return held(keystate, keybindings[key]) && !held(old_keystate, keybindings[key]);
}
bool key_up(uint32_t key) {
  return !held(keystate, keybindings[key]) && held(old_keystate, keybindings[key]);
}

bool char_pressed(int8_t c) { return held(keystate, char_code(c)); }
bool char_down(int8_t c) {
  return held(keystate, char_code(c)) && !held(old_keystate, char_code(c));
}
bool char_up(int8_t c) {
  return !held(keystate, char_code(c)) && held(old_keystate, char_code(c));
}

bool mouse_pressed(uint32_t button) { return mousestate[button] != 0; }
bool mouse_down(uint32_t button) { return mousestate[button] && !old_mousestate[button]; }
bool mouse_up(uint32_t button) { return !mousestate[button] && old_mousestate[button]; }

void mouse_pos(uint32_t* x, uint32_t* y) {
  *x = static_cast<uint32_t>(static_cast<float>(mouse_x) * video_x_size_factor());
  *y = static_cast<uint32_t>(static_cast<float>(mouse_y) * video_y_size_factor());
}

Vec2 mouse_vec() {
  uint32_t x, y;
  mouse_pos(&x, &y);
  return {static_cast<float>(x), static_cast<float>(y)};
}

uint32_t touches_count() { return mousestate[button_primary] ? 1 : 0; }

const Touch* touches_get() {
  if (!mousestate[button_primary]) return nullptr;
  touch = {touch_hittime, touch_hitpos, mouse_vec()};
  return &touch;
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
