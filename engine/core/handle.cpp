/*
 * Issues slot generations from one process-wide counter.
 */
#include "core/handle.hpp"

namespace tarnix {

namespace {
uint32_t last_generation = handle_no_generation;
}

uint32_t handle_new_generation() {
  // Wrapping skips zero, the empty-slot generation.
  if (++last_generation == handle_no_generation) last_generation++;
  return last_generation;
}

}  // namespace tarnix
