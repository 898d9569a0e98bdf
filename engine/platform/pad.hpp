// Gamepads through SDL's game controller API: every pad with a mapping (SDL's
// built-in ones, plus "gamecontrollerdb.txt" in the game folder) is listed
// while it is plugged in, in the order pads arrived, numbered from 0. The
// event pump feeds them (pad_begin, pad_event, pad_finish); their buttons
// latch presses between pumps like the keyboard's, and their axes are read
// once per pump. The first pad also drives the engine keys.
#pragma once

#include <cstdint>

union SDL_Event;

namespace tarnix {

struct InputEvent;

inline constexpr uint32_t pad_max = 8;

// SDL's button names: "a", "b", "x", "y", "back", "guide", "start",
// "leftstick", "rightstick", "leftshoulder", "rightshoulder", "dpup",
// "dpdown", "dpleft", "dpright", "misc1", "paddle1"-"paddle4", "touchpad".
// -1 for any other name.
int32_t pad_button_from_name(const char* name);
// "leftx", "lefty", "rightx", "righty", "triggerleft", "triggerright"
// (SDL's "lefttrigger" and "righttrigger" too); -1 for any other name.
int32_t pad_axis_from_name(const char* name);

uint32_t pad_count();
// The pad's name as its mapping gives it; "" for a pad not connected.
const char* pad_name(uint32_t pad);
bool pad_down(uint32_t pad, int32_t button);      // held
bool pad_pressed(uint32_t pad, int32_t button);   // went down in the last frame
bool pad_released(uint32_t pad, int32_t button);  // went up in the last frame
// -1..1 for the sticks (y downwards), 0..1 for the triggers.
float pad_axis(uint32_t pad, int32_t axis);

// The engine keys as the first pad holds them: the d-pad or the left stick
// past its dead zone for the directions, the south button for a, the east
// one for b, start for pause. Latched like the keyboard.
bool pad_key_held(uint32_t key);
bool pad_key_was_held(uint32_t key);

// The event pump's side. pad_begin starts the controller subsystem on its
// first call (loading the game folder's mappings) and applies the test pad's
// script; pad_event takes one event (others are ignored); pad_finish fixes
// the frame's state. pad_event turns a window system event into an input
// (recorded when recording) and pad_apply applies one, from there or from a
// replay: a replayed pad has no device behind it.
void pad_begin();
void pad_event(const SDL_Event& event);
void pad_apply(const InputEvent& event);
void pad_finish();

}  // namespace tarnix
