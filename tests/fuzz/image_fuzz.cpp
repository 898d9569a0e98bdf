// libFuzzer target for the texture loader's decoding step (stb_image and the
// checks after it, without GL): any file decodes to power-of-two RGBA pixels
// that can all be read, or is refused with a fatal error, never a crash.
extern "C" {
#include <stb/stb_image.h>
}

#include "fuzz_util.hpp"
#include "platform/texture.hpp"

using namespace tarnix;

namespace {

// Images claiming more pixels than this are skipped before decoding: stb
// would allocate up to gigabytes for a few bytes of header, which is slow and
// soon past libFuzzer's memory limit; the checks after decoding do not depend
// on the size.
constexpr uint64_t max_pixels = 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int w = 0, h = 0, channels = 0;
  if (stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels) &&
      static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > max_pixels) {
    return 0;
  }
  unsigned char* pixels = nullptr;
  if (!fuzz::guarded([&] { pixels = _tex_decode("input", data, static_cast<uint32_t>(size), &w, &h); })) {
    return 0;
  }
  if (w <= 0 || h <= 0 || (w & (w - 1)) != 0 || (h & (h - 1)) != 0) {
    fuzz::fail("image_fuzz", "accepted sides that are not powers of two");
  }
  volatile unsigned char sum = 0;
  for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(h) * 4; i++) {
    sum = sum + pixels[i];
  }
  stbi_image_free(pixels);
  return 0;
}
