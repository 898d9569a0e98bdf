// What the fuzz targets share: a guard that turns a clean fatal engine error
// (LOG_ERROR) into a rejected input, a scratch file for readers that take a
// path, and the checks every target makes.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

namespace fuzz {

// Set up by guarded(); the fatal hook jumps here.
extern std::jmp_buf fatal_jump;
void guard_begin();
void guard_end();  // closes the files opened since guard_begin

// Runs fn(); false when it ended in a fatal engine error, which the process
// would have reported and exited on (files it left open are closed; tracked
// blocks it held stay allocated, as they would until the exit).
template <typename Fn>
bool guarded(Fn&& fn) {
  guard_begin();
  if (setjmp(fatal_jump) != 0) {
    guard_end();
    return false;
  }
  fn();
  guard_end();
  return true;
}

// Writes the input to this process's scratch file and returns its path.
const char* write_input(const uint8_t* data, size_t size);

// Live tracked blocks (allocations minus frees): an accepted input must leave
// it where it was.
uint32_t live_blocks();

// Reports a broken property and aborts, so libFuzzer saves the input.
[[noreturn]] void fail(const char* target, const char* what);

}  // namespace fuzz
