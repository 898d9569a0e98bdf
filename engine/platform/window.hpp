// The OS window and its OpenGL context. The renderer (video.cpp) draws into
// the context this opens and calls window_swap at the end of each frame;
// nothing else here knows about drawing.
#pragma once

#include <cstdint>

namespace tarnix {

// Starts the window system on a driver that opens real windows (never a
// text-mode fallback). Returns nullptr, or the reason it could not.
const char* window_start_system();
// As window_start_system, fatal when it fails; remembers the desktop size
// the first time.
void window_start_or_die();
// The desktop size, before any window changed it.
void window_native_size(uint32_t* width, uint32_t* height);

// Opens the window with a double-buffered OpenGL context current; fatal when
// it cannot.
void window_open(uint32_t width, uint32_t height, const char* caption, bool fullscreen);
void window_swap();
// Closes the window and its context; the timer keeps running, so the frame
// clock never jumps back.
void window_close();

}  // namespace tarnix
