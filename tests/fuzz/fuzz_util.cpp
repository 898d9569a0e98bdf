// The fatal-error guard of the fuzz targets. Readers open their files with
// fopen; the targets are linked with --wrap=fopen,--wrap=fclose so that a
// file left open by a fatal error can be closed here, instead of using up
// the descriptors over a long run.
#include "fuzz_util.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/log.hpp"
#include "core/mem.hpp"

extern "C" FILE* __real_fopen(const char* path, const char* mode);
extern "C" int __real_fclose(FILE* file);

namespace fuzz {

std::jmp_buf fatal_jump;

namespace {

constexpr int max_open = 16;
FILE* open_files[max_open];
int open_count = 0;
bool guarding = false;
char scratch[64];

[[noreturn]] void jump_back() { std::longjmp(fatal_jump, 1); }

void remove_scratch() { std::remove(scratch); }

}  // namespace

void guard_begin() {
  static bool ready = false;
  if (!ready) {
    // Only fatal lines are written, and nowhere: rejected inputs are routine.
    tarnix::log_init("/dev/null", tarnix::log_level_error);
    ready = true;
  }
  tarnix::log_set_fatal_hook(jump_back);
  guarding = true;
}

void guard_end() {
  guarding = false;
  tarnix::log_set_fatal_hook(nullptr);
  while (open_count > 0) __real_fclose(open_files[--open_count]);
}

const char* write_input(const uint8_t* data, size_t size) {
  if (!scratch[0]) {
    // Memory-backed when there is a /dev/shm: every input is written once.
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::snprintf(scratch, sizeof scratch, "%s/tarnix-fuzz-%d", folder, static_cast<int>(getpid()));
    std::atexit(remove_scratch);
  }
  FILE* f = __real_fopen(scratch, "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || __real_fclose(f) != 0) {
    std::perror(scratch);
    std::abort();
  }
  return scratch;
}

uint32_t live_blocks() {
  tarnix::MemStats stats;
  tarnix::mem_stats(&stats);
  return stats.n_allocations - stats.n_deallocations;
}

void fail(const char* target, const char* what) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

}  // namespace fuzz

// Files opened while a guard is active are remembered until they are closed.
extern "C" FILE* __wrap_fopen(const char* path, const char* mode) {
  FILE* f = __real_fopen(path, mode);
  if (f && fuzz::guarding && fuzz::open_count < fuzz::max_open) {
    fuzz::open_files[fuzz::open_count++] = f;
  }
  return f;
}

extern "C" int __wrap_fclose(FILE* file) {
  for (int i = 0; i < fuzz::open_count; i++) {
    if (fuzz::open_files[i] == file) fuzz::open_files[i] = fuzz::open_files[--fuzz::open_count];
  }
  return __real_fclose(file);
}
