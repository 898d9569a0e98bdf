// The error screen: when a script error ends the game, the window shows the
// message and the traceback until the user closes it or presses Escape.
#pragma once

#include <cstdint>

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

enum class ErrorScreenEnd : uint8_t { not_shown, closed, until };
// As error_screen_show, for a game that restarts when its files change
// (tarnix --watch): until, polled once per frame, ends the screen when it
// returns true (ErrorScreenEnd::until); Escape or closing the window gives
// closed. The window (the game's, one kept from a restart, or a new one)
// stays open with the screen's font for the restart to release or take over.
ErrorScreenEnd error_screen_show_ex(const char* message, const char* details, bool (*until)());

}  // namespace tarnix
