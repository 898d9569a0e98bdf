// Input, the frame clock and the event pump. The pump runs once per frame:
// it drains window events (keys, mouse, typed text, gamepads: pad.hpp), snapshots the keyboard, runs due scheduled tasks,
// holds frames at least 16 ms apart and advances the clock. Queries read the
// state of the latest pump, so they agree within a frame. A press that comes
// and goes between two pumps is still seen, for one frame.
#pragma once

#include <cstdint>

#include "core/geometry.hpp"

namespace tarnix {

// Engine keys: the index into the key bindings.
enum EngineKey : uint32_t {
  ekey_up = 0, ekey_down, ekey_left, ekey_right, ekey_a, ekey_b, ekey_pause, ekey_quit
};
inline constexpr uint32_t engine_key_count = 8;
// Engine mouse buttons; every other platform button maps to button_other.
enum MouseButton : uint32_t { button_primary = 0, button_secondary, button_middle, button_other };

struct Touch {
  float hit_time;  // seconds, at the latest button press
  Vec2 hit_pos;    // pointer at the latest button press, virtual pixels
  Vec2 pos;        // pointer now, virtual pixels
};

// Pumps one frame; false when the user asked to quit. During a replay
// (replay.hpp) the frame's input comes from the recording instead of the
// window system, and when recording it is written there.
bool system_update();
// Ends the run after frames frames (--frames; 0: never): the pump after the
// last one returns false, as at a quit request, and so does every later one.
void system_set_frame_limit(uint32_t frames);

bool key_pressed(uint32_t key);
bool key_down(uint32_t key);  // went down in the last frame
bool key_up(uint32_t key);    // was released in the last frame
// The same tests on a character's platform key code (lower-case ASCII).
bool char_pressed(int8_t c);
bool char_down(int8_t c);
bool char_up(int8_t c);
// Whether the key of an engine key code (a character's code, F1 key_f1,
// ...) went down in the last frame.
inline constexpr uint32_t key_f1 = 282;
bool key_code_down(uint32_t code);
// The UTF-8 text typed during the last frame (the window system's text
// input, so shifted and composed characters come out as typed); "" when
// none.
const char* char_text();
bool mouse_pressed(uint32_t button);
bool mouse_down(uint32_t button);
bool mouse_up(uint32_t button);
// Pointer position in virtual pixels, truncated to whole pixels.
void mouse_pos(uint32_t* x, uint32_t* y);
Vec2 mouse_vec();
// The mouse stands in for a touch screen with at most one touch.
uint32_t touches_count();
const Touch* touches_get();  // nullptr while the primary button is up

// The frame clock, frozen between pumps.
float time_ms();
float time_s();
float time_delta();  // the nominal frame length: 16 ms
// The measured milliseconds between the latest two frames (the first frame
// counts from the clock's start; 0 before any), at most
// time_real_delta_max_ms, so one long stall does not throw a game forward.
inline constexpr uint32_t time_real_delta_max_ms = 250;
float time_real_delta();
uint32_t time_fps();
// The platform's tick count now, not frozen to the frame (in fixed-step
// mode, the frame clock). Any thread may call it.
uint32_t time_ms_current();
// The real time in seconds from an arbitrary start, read when called with
// the performance counter's precision (not the frame clock, in every mode):
// for measuring how long code takes. Any thread may call it.
double time_precise_s();
// Fixed-step mode: every pump advances the clock by exactly 16 ms and never
// waits, so a run goes as fast as the machine allows and its times do not
// depend on it. Set it before the first pump; the clock then starts at 0.
void time_set_fixed_step(bool on);

}  // namespace tarnix
