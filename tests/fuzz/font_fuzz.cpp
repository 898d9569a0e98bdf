// libFuzzer target for the .bft font reader: any file is read or refused with
// a fatal error, never a crash; a read font names its atlas in at most
// font_max_name bytes, keeps its glyphs above 255 sorted by code, once each,
// and holds no tracked blocks once they are freed.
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
  for (uint32_t i = 0; i < font.extra_count; i++) {
    uint32_t code = font.extra[i].code;
    if (code < 256 || code > font_max_code || (i > 0 && code <= font.extra[i - 1].code))
      fuzz::fail("font_fuzz", "glyphs above 255 out of order or range");
  }
  _font_data_free(&font);
  if (fuzz::live_blocks() != live) fuzz::fail("font_fuzz", "tracked blocks left alive");
  return 0;
}
