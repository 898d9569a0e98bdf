// libFuzzer target for the Ogg Vorbis stream loader: any bytes are opened or
// refused, never a crash; an opened stream decodes to its end (or to damage
// it cannot pass) as mono and as stereo, rewinds, and frees all it took.
#include <cstdint>

#include "fuzz_util.hpp"
#include "platform/ogg.hpp"

using namespace tarnix;

namespace {

// Enough for any input libFuzzer makes (a few hundred frames a byte at most)
// while keeping a run bounded should the decoder not end.
constexpr int max_frames = 1 << 22;

void decode_all(OggStream* stream, int channels) {
  static int16_t buffer[2 * 4096];
  for (int total = 0; total < max_frames;) {
    int got = ogg_read(stream, buffer, 4096, channels);
    if (got < 0 || got > 4096) fuzz::fail("ogg_fuzz", "more frames than asked for");
    total += got;
    if (got < 4096) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t live = fuzz::live_blocks();
  OggStream* stream = ogg_open_memory(data, size);
  if (stream) {
    if (ogg_channels(stream) < 1 || ogg_sample_rate(stream) == 0) {
      // Refused by the sound service; nothing to decode.
    } else {
      decode_all(stream, ogg_channels(stream) == 1 ? 1 : 2);
      if (ogg_rewind(stream)) decode_all(stream, 1);
    }
    ogg_close(stream);
  }
  if (fuzz::live_blocks() != live) fuzz::fail("ogg_fuzz", "tracked blocks left alive");
  return 0;
}
