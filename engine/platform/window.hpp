// The OS window and its OpenGL context, and how the game's virtual
// resolution fills it (the scale mode). The renderer (video.cpp) draws into
// the context this opens, sets its viewport from window_viewport and calls
// window_swap (or window_swap_later) at the end of each frame; nothing else
// here knows about drawing.
#pragma once

#include <cstdint>

namespace tarnix {

// Starts the window system on a driver that opens real windows (x11 or
// wayland; never a text-mode, offscreen or dummy one). Returns nullptr, or
// the reason it could not.
const char* window_start_system();
// As window_start_system, fatal when it fails; remembers the desktop size
// the first time.
void window_start_or_die();
// The desktop size, before any window changed it.
void window_native_size(uint32_t* width, uint32_t* height);

// Opens the resizable window with a double-buffered OpenGL context current
// (vsync on when the driver offers it); fatal when it cannot. Full screen
// covers the desktop at its own resolution. A window kept open by
// window_close_ex is reused: resized, retitled, with a new context.
void window_open(uint32_t width, uint32_t height, const char* caption, bool fullscreen);
// The virtual resolution the renderer projects onto the window; the scale
// mode and the pointer mapping follow it.
void window_set_virtual_size(uint32_t width, uint32_t height);
void window_swap();
// A frame handed over for a later swap: window_show_frame swaps it, at the
// latest when the next frame is drawn or before the pacer waits. The
// renderer defers swaps on software rasterizers (see video.cpp).
void window_swap_later();
void window_show_frame();
// Closes the window and its context; the timer keeps running, so the frame
// clock never jumps back.
void window_close();
// With keep_window, only the context goes (and every GL object with it): the
// window stays on the screen until the next window_open takes it, so a game
// restarted in it (tarnix --watch) does not flicker.
void window_close_ex(bool keep_window);
bool window_is_open();

// The window's size in window units (what video_init takes and the pointer
// reports) and in drawable pixels (larger on HiDPI screens); 0 x 0 without
// a window.
void window_size(uint32_t* width, uint32_t* height);
void window_drawable_size(uint32_t* width, uint32_t* height);
bool window_is_fullscreen();
// Resizes the window (its windowed size) and enters or leaves full screen.
void window_set(uint32_t width, uint32_t height, bool fullscreen);
void window_toggle_fullscreen();

// How the virtual resolution fills the window: stretched over all of it,
// letterboxed (aspect kept, bars on two sides), or pixel-perfect (the largest
// whole-number scale that fits, bars around; a window smaller than the
// virtual resolution letterboxes instead). The mode outlives the window.
enum class ScaleMode : uint8_t { stretch, letterbox, pixel_perfect };
void window_set_scale_mode(ScaleMode mode);
ScaleMode window_scale_mode();

// An area of the drawable in pixels, x to the right, y downwards from the
// top-left corner.
struct PixelRect {
  int32_t x, y, width, height;
};
// Where the virtual resolution is drawn, for the current drawable size and
// scale mode.
PixelRect window_viewport();
// A pointer position in window units as virtual pixels, truncated toward
// zero and kept within the virtual resolution (a pointer over a bar reads as
// the nearest edge).
void window_to_virtual(int32_t x, int32_t y, uint32_t* virtual_x, uint32_t* virtual_y);

}  // namespace tarnix
