// The debug overlay: a panel in the window's top-left corner showing what
// the frames cost (frames per second, a graph of the latest frame times,
// update, render and present times, quads and draw calls, textures and
// their memory, the interpreter's memory, sources playing). F1 toggles it
// (the game still sees the key); tarnix --overlay starts with it on.
//
// It is drawn by video_present in a pass of its own after the game's layers
// (video_set_overlay), in the drawable's pixels, with the engine's own font
// (data/error-font beside the executable, held outside the font pool). While
// it is off, a frame costs one branch in the state loop and the F1 check.
#pragma once

#include <cstdint>

namespace tarnix {

// Turns the panel on or off (off at start). Turning it on starts its
// figures afresh.
void overlay_set(bool on);
bool overlay_is_on();

// The monotonic clock the frame's driver measures with, in nanoseconds.
uint64_t overlay_clock_ns();

// What the frame's driver measured of the frame it just made (nanoseconds
// between its clock marks) and the interpreter's memory in bytes.
struct OverlayFrame {
  uint64_t update_ns;
  uint64_t render_ns;
  uint64_t present_ns;
  uint64_t script_bytes;
};

// Called once per frame after the event pump, on or off: toggles the panel
// when F1 went down; while it is on, records the frame (its length is the
// time since the previous call).
void overlay_end_frame(const OverlayFrame& frame);

}  // namespace tarnix
