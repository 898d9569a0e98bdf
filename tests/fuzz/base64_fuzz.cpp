// libFuzzer target for base64 decoding, which reads texts from files: any
// text decodes or gives nullptr with size 0 (never a fatal error); decoded
// bytes encode to a text that decodes to them again; and the input itself
// survives encoding and decoding.
#include <cstring>

#include "core/base64.hpp"
#include "core/mem.hpp"
#include "fuzz_util.hpp"

using namespace tarnix;

namespace {

void round_trip(const uint8_t* bytes, uint32_t length) {
  uint32_t text_size = 0, decoded_size = 0;
  char* text = base64_encode(bytes, length, &text_size);
  uint8_t* decoded = base64_decode(text, text_size, &decoded_size);
  if (!decoded) fuzz::fail("base64_fuzz", "an encoded text does not decode");
  if (decoded_size != length || std::memcmp(decoded, bytes, length) != 0) {
    fuzz::fail("base64_fuzz", "round trip differs");
  }
  mem_free(decoded);
  mem_free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t live = fuzz::live_blocks();
  uint32_t length = 0;
  uint8_t* out =
      base64_decode(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), &length);
  if (out) {
    round_trip(out, length);
    mem_free(out);
  } else if (length != 0) {
    fuzz::fail("base64_fuzz", "a refused text has a size");
  }
  round_trip(data, static_cast<uint32_t>(size));
  if (fuzz::live_blocks() != live) fuzz::fail("base64_fuzz", "tracked blocks left alive");
  return 0;
}
