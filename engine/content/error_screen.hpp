// The error screen: when a script error ends the game, the window shows the
// message and the traceback until the user closes it or presses Escape.
#pragma once

namespace tarnix {

// Whether error_screen_show would show anything: not when the environment
// sets TARNIX_ERROR_SCREEN=0, nor without a display (DISPLAY unset or empty).
bool error_screen_enabled();

// Shows message and details (a traceback; may be empty) and returns when the
// user closes the window or presses Escape. Opens a window if none is open;
// the game's window is replaced by one of the same size (at least 800x600).
// The text uses the font baked into data/ beside the executable; without it
// the screen is plain. Nothing it does reaches the log below the ERROR level.
// TARNIX_ERROR_SCREEN_SHOT=FILE saves the first frame as a PNG.
void error_screen_show(const char* message, const char* details);

}  // namespace tarnix
