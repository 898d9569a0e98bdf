// libFuzzer target for the .bft font reader: any file is read or refused with
// a fatal error, never a crash; a read font names its atlas in at most
// font_max_name bytes and holds no tracked blocks.
#include <cstring>

#include "content/font.hpp"
#include "fuzz_util.hpp"

using namespace tarnix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FontData font;
  const char* path = fuzz::write_input(data, size);
  uint32_t live = fuzz::live_blocks();
  if (!fuzz::guarded([&] { _font_read(path, &font); })) return 0;
  if (std::strlen(font.texture_name) > font_max_name) fuzz::fail("font_fuzz", "name too long");
  if (fuzz::live_blocks() != live) fuzz::fail("font_fuzz", "tracked blocks left alive");
  return 0;
}
