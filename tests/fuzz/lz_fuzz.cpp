// libFuzzer target for the LZ decompressor, which reads streams from files:
// any stream decompresses or gives nullptr with size 0 (never a fatal error);
// what decompresses compresses and decompresses back to itself; and the input
// itself survives a round trip.
#include <cstring>

#include "core/lz.hpp"
#include "core/mem.hpp"
#include "fuzz_util.hpp"

using namespace tarnix;

namespace {

// Compresses bytes and checks they decompress to themselves.
void round_trip(const uint8_t* bytes, uint32_t length) {
  uint32_t packed_size = 0, unpacked_size = 0;
  uint8_t* packed = lz_compress(bytes, length, &packed_size);
  uint8_t* unpacked = lz_decompress(packed, packed_size, &unpacked_size);
  if (!unpacked) fuzz::fail("lz_fuzz", "a compressed stream does not decompress");
  if (unpacked_size != length || std::memcmp(unpacked, bytes, length) != 0) {
    fuzz::fail("lz_fuzz", "round trip differs");
  }
  mem_free(unpacked);
  mem_free(packed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t live = fuzz::live_blocks();
  uint32_t length = 0;
  uint8_t* out = lz_decompress(data, static_cast<uint32_t>(size), &length);
  if (out) {
    round_trip(out, length);
    mem_free(out);
  } else if (length != 0) {
    fuzz::fail("lz_fuzz", "a refused stream has a size");
  }
  round_trip(data, static_cast<uint32_t>(size));
  if (fuzz::live_blocks() != live) fuzz::fail("lz_fuzz", "tracked blocks left alive");
  return 0;
}
