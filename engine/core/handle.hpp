// Checked handles to pooled things. A pool keeps, per slot, the generation
// of what the slot holds (a field of the slot's record, read as 0 while the
// slot is empty); a handle is the slot's index and the generation it was
// made with. A handle therefore goes stale
// when its thing is released or its pool is closed, and stays stale when the
// slot is filled again. Generations come from one process-wide counter, so
// they never repeat, not even across a pool's close and reopening.
#pragma once

#include <cstdint>

namespace tarnix {

struct Handle {
  uint32_t slot;
  uint32_t generation;
};

inline bool operator==(Handle a, Handle b) {
  return a.slot == b.slot && a.generation == b.generation;
}

// The generation of an empty slot; no handle is ever made with it.
inline constexpr uint32_t handle_no_generation = 0;

// A generation for a slot being filled: never 0 and never repeated (the
// counter would need 2^32 fills to wrap). Main thread only, like the pools.
uint32_t handle_new_generation();

// Whether h still names what its slot holds, given the slot's current
// generation (handle_no_generation for an empty or missing slot).
inline bool handle_is_current(Handle h, uint32_t current) {
  return current != handle_no_generation && h.generation == current;
}

}  // namespace tarnix
