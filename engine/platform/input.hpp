// Input, the frame clock and the event pump. The pump runs once per frame:
// it drains window events, snapshots the keyboard, runs due scheduled tasks,
// holds frames at least 16 ms apart and advances the clock.
#pragma once

#include <cstdint>

namespace tarnix {

// Pumps one frame; false when the user asked to quit.
bool system_update();

// The frame clock, frozen between pumps.
float time_ms();
float time_s();
float time_delta();  // the nominal frame length: 16 ms
uint32_t time_fps();
// The platform's tick count now, not frozen to the frame.
uint32_t time_ms_current();

}  // namespace tarnix
