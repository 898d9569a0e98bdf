// libFuzzer target for the Ogg Vorbis stream loader: any bytes are opened or
// refused, never a crash; an opened stream decodes to its end (or to damage
// it cannot pass) as mono and as stereo, rewinds, and frees all it took.
// Every page's checksum is set right before the bytes are read, so mutations
// reach the Vorbis decoder instead of being dropped as damaged pages.
#include <ogg/ogg.h>

#include <cstdint>
#include <cstring>
#include <vector>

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

// Sets the checksum of every whole page found in the bytes.
void set_checksums(std::vector<uint8_t>& bytes) {
  constexpr size_t header_size = 27;
  for (size_t at = 0; at + header_size <= bytes.size(); at++) {
    if (std::memcmp(&bytes[at], "OggS", 4) != 0) continue;
    size_t segments = bytes[at + 26];
    if (at + header_size + segments > bytes.size()) return;
    size_t body = 0;
    for (size_t k = 0; k < segments; k++) body += bytes[at + header_size + k];
    size_t header = header_size + segments;
    if (at + header + body > bytes.size()) return;
    ogg_page page = {&bytes[at], static_cast<long>(header), &bytes[at + header],
                     static_cast<long>(body)};
    ogg_page_checksum_set(&page);
    at += header + body - 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t live = fuzz::live_blocks();
  std::vector<uint8_t> bytes(data, data + size);
  set_checksums(bytes);
  OggStream* stream = ogg_open_memory(bytes.data(), bytes.size());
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
