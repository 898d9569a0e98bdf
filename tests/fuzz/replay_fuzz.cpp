// libFuzzer target for the replay reader: any file is read or refused with a
// fatal error, never a crash; an accepted file feeds every frame it holds,
// with texts of at most 255 bytes, and holds no tracked blocks once closed.
#include <cstring>

#include "fuzz_util.hpp"
#include "platform/replay.hpp"

using namespace tarnix;

namespace {

void check(const InputEvent& e) {
  if (e.text && std::strlen(e.text) > 255) fuzz::fail("replay_fuzz", "a text over 255 bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzz::write_input(data, size);
  uint32_t live = fuzz::live_blocks();
  if (!fuzz::guarded([&] { replay_play_start(path); })) {
    // Released as the end of a run would: stopped, so nothing is checked.
    replay_stop();
    replay_close();
    return 0;
  }
  // Every frame, until the run's recorded end or the fatal end of the file.
  uint32_t ms = 0;
  fuzz::guarded([&] {
    while (replay_next_frame(check, &ms) != FrameEnd::stop) {
    }
  });
  replay_stop();
  replay_close();
  if (fuzz::live_blocks() != live) fuzz::fail("replay_fuzz", "tracked blocks left alive");
  return 0;
}
