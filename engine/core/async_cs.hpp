// The process-wide table of sixteen critical sections, addressed by index.
// Index 0 guards the hand-out counter; 1-3 belong to the worker service.
#pragma once

#include <cstdint>

namespace tarnix {

inline constexpr uint32_t async_max_cs = 16;

// Initialises all sixteen mutexes; the worker service calls it first thing.
void _async_init_cs();

uint32_t async_make_cs();
void async_enter_cs(uint32_t index);
void async_leave_cs(uint32_t index);

}  // namespace tarnix
