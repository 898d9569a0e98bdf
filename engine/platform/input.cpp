// The event pump, keyboard/mouse/touch state, typed text and the frame clock
// over SDL2.
#include "platform/input.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>

#include "async/async.hpp"
#include "platform/buttons.hpp"
#include "platform/pad.hpp"
#include "platform/replay.hpp"
#include "platform/window.hpp"

namespace tarnix {

namespace {

constexpr uint32_t frame_ms = 16;
constexpr size_t key_slots = 400;
constexpr size_t button_slots = 4;

// --- key codes ---
//
// Keys are known to scripts by the codes of the engine's own table: a
// character's code for keys that type one (lower-case letters and digits
// are their ASCII codes, Escape 27, Return 13, Latin-1 characters their
// code), and fixed codes from 256 up for the others (the keypad 256-272,
// arrows 273-276, Insert to Page Down 277-281, F1-F15 282-296, modifiers
// 300-314, ...). SDL2 gives the character keys the same values and the
// others their scancode with a flag bit; key_code translates.

constexpr uint16_t no_key = 0;

struct ScancodeKey {
  SDL_Scancode scancode;
  uint16_t code;
};
constexpr ScancodeKey scancode_keys[] = {
    {SDL_SCANCODE_KP_0, 256},         {SDL_SCANCODE_KP_1, 257},
    {SDL_SCANCODE_KP_2, 258},         {SDL_SCANCODE_KP_3, 259},
    {SDL_SCANCODE_KP_4, 260},         {SDL_SCANCODE_KP_5, 261},
    {SDL_SCANCODE_KP_6, 262},         {SDL_SCANCODE_KP_7, 263},
    {SDL_SCANCODE_KP_8, 264},         {SDL_SCANCODE_KP_9, 265},
    {SDL_SCANCODE_KP_PERIOD, 266},    {SDL_SCANCODE_KP_DIVIDE, 267},
    {SDL_SCANCODE_KP_MULTIPLY, 268},  {SDL_SCANCODE_KP_MINUS, 269},
    {SDL_SCANCODE_KP_PLUS, 270},      {SDL_SCANCODE_KP_ENTER, 271},
    {SDL_SCANCODE_KP_EQUALS, 272},    {SDL_SCANCODE_UP, 273},
    {SDL_SCANCODE_DOWN, 274},         {SDL_SCANCODE_RIGHT, 275},
    {SDL_SCANCODE_LEFT, 276},         {SDL_SCANCODE_INSERT, 277},
    {SDL_SCANCODE_HOME, 278},         {SDL_SCANCODE_END, 279},
    {SDL_SCANCODE_PAGEUP, 280},       {SDL_SCANCODE_PAGEDOWN, 281},
    {SDL_SCANCODE_F1, 282},           {SDL_SCANCODE_F2, 283},
    {SDL_SCANCODE_F3, 284},           {SDL_SCANCODE_F4, 285},
    {SDL_SCANCODE_F5, 286},           {SDL_SCANCODE_F6, 287},
    {SDL_SCANCODE_F7, 288},           {SDL_SCANCODE_F8, 289},
    {SDL_SCANCODE_F9, 290},           {SDL_SCANCODE_F10, 291},
    {SDL_SCANCODE_F11, 292},          {SDL_SCANCODE_F12, 293},
    {SDL_SCANCODE_F13, 294},          {SDL_SCANCODE_F14, 295},
    {SDL_SCANCODE_F15, 296},          {SDL_SCANCODE_NUMLOCKCLEAR, 300},
    {SDL_SCANCODE_CAPSLOCK, 301},     {SDL_SCANCODE_SCROLLLOCK, 302},
    {SDL_SCANCODE_RSHIFT, 303},       {SDL_SCANCODE_LSHIFT, 304},
    {SDL_SCANCODE_RCTRL, 305},        {SDL_SCANCODE_LCTRL, 306},
    {SDL_SCANCODE_RALT, 307},         {SDL_SCANCODE_LALT, 308},
    {SDL_SCANCODE_LGUI, 311},         {SDL_SCANCODE_RGUI, 312},
    {SDL_SCANCODE_MODE, 313},         {SDL_SCANCODE_HELP, 315},
    {SDL_SCANCODE_PRINTSCREEN, 316},  {SDL_SCANCODE_SYSREQ, 317},
    {SDL_SCANCODE_MENU, 319},         {SDL_SCANCODE_APPLICATION, 319},
    {SDL_SCANCODE_POWER, 320},        {SDL_SCANCODE_UNDO, 322},
    {SDL_SCANCODE_PAUSE, 19},         {SDL_SCANCODE_CLEAR, 12},
};

// The engine code of each scancode-flagged SDL key, by scancode.
constexpr auto scancode_table = [] {
  std::array<uint16_t, SDL_NUM_SCANCODES> table{};
  for (const ScancodeKey& k : scancode_keys) table[k.scancode] = k.code;
  return table;
}();

// The engine's code of an SDL key; no_key (0, which no key has) for keys it
// has none for.
uint16_t key_code(SDL_Keycode key) {
  if (key & SDLK_SCANCODE_MASK) {
    const auto scancode = static_cast<uint32_t>(key & ~SDLK_SCANCODE_MASK);
    return scancode < scancode_table.size() ? scancode_table[scancode] : no_key;
  }
  return key > 0 && key < 256 ? static_cast<uint16_t>(key) : no_key;
}

Buttons<key_slots> keys;
std::array<uint8_t, key_slots> key_sample;
constexpr std::array<uint32_t, engine_key_count> keybindings = {273, 274, 276, 275,
                                                                'z', 'x', 'p', 27};

// Text typed during the frame being pumped, and during the last frame.
constexpr size_t text_size = 1024;
std::array<char, text_size> text_next{};
std::array<char, text_size> text_frame{};
size_t text_next_length = 0;

// Appends one event's text, whole or not at all (an event holds whole
// characters, so the text never ends inside one).
void add_text(const char* text) {
  const size_t n = std::strlen(text);
  if (text_next_length + n >= text_size) return;
  std::memcpy(text_next.data() + text_next_length, text, n);
  text_next_length += n;
  text_next[text_next_length] = '\0';
}

int32_t mouse_x = 0;
int32_t mouse_y = 0;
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

// --frames: the pump that ends the run (0: none), the pumps so far, and
// whether the run has ended (every later pump says quit too).
uint32_t frame_limit = 0;
uint32_t pumps = 0;
bool run_ended = false;

uint32_t map_button(uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return button_primary;
    case SDL_BUTTON_MIDDLE: return button_middle;
    case SDL_BUTTON_RIGHT: return button_secondary;
    default: return button_other;
  }
}

void press_button(uint32_t button) {
  buttons.press(button);
  // The position of the latest motion, and the previous frame's clock.
  touch_hitpos = mouse_vec();
  touch_hittime = t_ms / 1000.0f;
}

// Applies one input to the frame being pumped: the same whether it comes
// from the window system or from a replay.
void apply(const InputEvent& e) {
  switch (e.kind) {
    case InputKind::mouse_motion:
      mouse_x = e.a;
      mouse_y = e.b;
      break;
    case InputKind::mouse_press: press_button(static_cast<uint32_t>(e.a)); break;
    case InputKind::mouse_release: buttons.release(static_cast<uint32_t>(e.a)); break;
    case InputKind::key_press: keys.press(static_cast<uint32_t>(e.a)); break;
    case InputKind::key_release: keys.release(static_cast<uint32_t>(e.a)); break;
    case InputKind::key_sample_down:
    case InputKind::key_sample_up:
      if (static_cast<uint32_t>(e.a) < key_slots && e.a != no_key)
        key_sample[static_cast<uint32_t>(e.a)] = e.kind == InputKind::key_sample_down;
      break;
    case InputKind::text: add_text(e.text); break;
    default: pad_apply(e); break;
  }
}

// An input from the window system: recorded when recording, then applied.
void take(const InputEvent& e) {
  replay_record(e);
  apply(e);
}

// Drains the event queue; false as soon as a quit request is seen.
bool drain_events() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_MOUSEMOTION:
        take({InputKind::mouse_motion, event.motion.x, event.motion.y});
        break;
      case SDL_MOUSEBUTTONDOWN:
        take({InputKind::mouse_press, static_cast<int32_t>(map_button(event.button.button))});
        break;
      case SDL_MOUSEBUTTONUP:
        take({InputKind::mouse_release, static_cast<int32_t>(map_button(event.button.button))});
        break;
      case SDL_MOUSEWHEEL:
        // A wheel step is a click of the fourth button, as wheels once were.
        take({InputKind::mouse_press, button_other});
        take({InputKind::mouse_release, button_other});
        break;
      case SDL_KEYDOWN:
        if (event.key.repeat) break;
        if (event.key.keysym.sym == SDLK_RETURN && (event.key.keysym.mod & KMOD_ALT))
          window_toggle_fullscreen();
        if (const uint16_t code = key_code(event.key.keysym.sym))
          take({InputKind::key_press, code});
        break;
      case SDL_KEYUP:
        if (const uint16_t code = key_code(event.key.keysym.sym))
          take({InputKind::key_release, code});
        break;
      case SDL_TEXTINPUT:
        take({InputKind::text, 0, 0, 0, event.text.text});
        break;
      case SDL_QUIT:
        return false;
      default:
        pad_event(event);
        break;
    }
  }
  return true;
}

// During a replay the window system's input is left unread; only a request
// to close the window is heard (false), which stops the replay.
bool drain_events_replaying() {
  SDL_Event event;
  while (SDL_PollEvent(&event))
    if (event.type == SDL_QUIT) return false;
  return true;
}

// SDL keeps the keyboard's state by scancode; the frames see it by key code.
// Only the changes since the previous sample are taken, so that a recording
// holds them alone.
void sample_keys() {
  int count = 0;
  const Uint8* state = SDL_GetKeyboardState(&count);
  std::array<uint8_t, key_slots> sample{};
  for (int scancode = 0; scancode < count; scancode++)
    if (state[scancode])
      sample[key_code(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode)))] = 1;
  sample[no_key] = 0;
  for (size_t code = 0; code < key_slots; code++)
    if (sample[code] != key_sample[code])
      take({sample[code] ? InputKind::key_sample_down : InputKind::key_sample_up,
            static_cast<int32_t>(code)});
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
// time read, so a slow game is not slowed further; a frame that waits is
// first shown, when its swap was deferred. Returns the tick count the frame
// is accepted at.
uint32_t pace_frame() {
  const uint32_t last = last_time.load(std::memory_order_relaxed);
  uint32_t now = time_ms_current();
  if (now - last < frame_ms) {
    window_show_frame();  // a deferred swap is not held through the wait
    now = time_ms_current();
  }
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
  if (run_ended) return false;
  if (frame_limit != 0 && ++pumps >= frame_limit) {
    // The run's last frame has been shown: from here on it ends as it
    // would at a quit request.
    run_ended = true;
    replay_record_frame(FrameEnd::stop, 0);
    replay_stop();
    return false;
  }
  keys.begin();
  buttons.begin();
  pad_begin();
  text_next_length = 0;
  text_next[0] = '\0';
  uint32_t step = frame_ms;
  if (replay_playing()) {
    if (!drain_events_replaying()) {
      replay_stop();
      return false;
    }
    const FrameEnd end = replay_next_frame(apply, &step);
    if (end == FrameEnd::stop) run_ended = true;
    if (end != FrameEnd::clock) return false;
  } else {
    if (!drain_events()) {
      replay_record_frame(FrameEnd::quit, 0);
      return false;
    }
    sample_keys();
  }
  keys.finish(key_sample);
  buttons.finish(buttons.held);
  pad_finish();
  text_frame = text_next;
  async_process_schedule();
  const uint32_t last = last_time.load(std::memory_order_relaxed);
  const uint32_t now = fixed_step.load(std::memory_order_relaxed) ? last + step : pace_frame();
  replay_record_frame(FrameEnd::clock, now - last);
  frame_elapsed_ms = now - last;
  last_time.store(now, std::memory_order_relaxed);
  clock_update(now);
  return true;
}

void system_set_frame_limit(uint32_t frames) { frame_limit = frames; }

// An engine key is held while its key or the first pad holds it.
bool key_pressed(uint32_t key) {
  return keys.is_held(keybindings[key]) || pad_key_held(key);
}
bool key_down(uint32_t key) {
  return key_pressed(key) && !keys.was_held(keybindings[key]) && !pad_key_was_held(key);
}
bool key_up(uint32_t key) {
  return !key_pressed(key) && (keys.was_held(keybindings[key]) || pad_key_was_held(key));
}

bool char_pressed(int8_t c) { return keys.is_held(char_code(c)); }
bool char_down(int8_t c) { return keys.went_down(char_code(c)); }
bool char_up(int8_t c) { return keys.went_up(char_code(c)); }
bool key_code_down(uint32_t code) { return code < key_slots && keys.went_down(code); }
const char* char_text() { return text_frame.data(); }

bool mouse_pressed(uint32_t button) { return buttons.is_held(button); }
bool mouse_down(uint32_t button) { return buttons.went_down(button); }
bool mouse_up(uint32_t button) { return buttons.went_up(button); }

void mouse_pos(uint32_t* x, uint32_t* y) {
  window_to_virtual(mouse_x, mouse_y, x, y);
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

double time_precise_s() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void time_set_fixed_step(bool on) { fixed_step.store(on, std::memory_order_relaxed); }
}  // namespace tarnix
