// Bitmap fonts: a glyph-atlas texture and 256 glyphs (one per byte value)
// read from ".bft" files into a pool (core/pool.hpp) of four; measuring and drawing
// text as one queued quad per byte, the pen moving right only.
#pragma once

#include <array>
#include <cstdint>

#include "core/geometry.hpp"
#include "core/handle.hpp"
#include "platform/texture.hpp"

namespace tarnix {

using FontHandle = Handle;

inline constexpr uint32_t font_pool_size = 4;
// Longest atlas name a ".bft" file may hold.
inline constexpr uint32_t font_max_name = 63;

struct Glyph {
  RectF source;  // in the atlas, texture pixels
  float x_offset;  // pen position to the quad's left edge
  float y_offset;  // text top to the quad's top edge
  float advance;
};

// What a ".bft" file holds: glyphs of codes the file does not list are zero.
struct FontData {
  float line_height;
  std::array<Glyph, 256> glyphs;
  char texture_name[font_max_name + 1];
};

FontHandle font_load(const char* path);
FontHandle font_load_ex(const char* path, float scale);
// The atlas is loaded from prefix + the stored name (no separator added);
// prefix may be null.
FontHandle font_load_exp(const char* path, float scale, const char* prefix);
void font_free(FontHandle font);
// Whether font names a loaded font. The functions below ignore other
// handles (the queries return 0): a font is released by font_free, and by
// video_close with its atlas.
bool font_is_valid(FontHandle font);
// The font in a pool slot (0 to font_pool_size - 1), or a stale handle for
// an empty one: for a caller that must make room.
FontHandle _font_in_slot(uint32_t slot);

float font_width(FontHandle font, const char* text);
float font_height(FontHandle font);
// Queues text with its top-left corner at pos; positions are not rounded.
void font_draw(FontHandle font, const char* text, uint32_t layer, const Vec2* pos, Color tint);
// Queues text centred on centre at font scale x scale; the corner is floored
// to whole pixels.
void font_draw_ex(FontHandle font, const char* text, uint32_t layer, const Vec2* centre,
                  float scale, Color tint);
// Where font_draw_ex puts the text, before the corner's rounding.
RectF font_rect_ex(FontHandle font, const char* text, const Vec2* centre, float scale);

// Reads a ".bft" file (no texture is loaded). Damaged files are fatal; a
// glyph whose code lies outside 0-255 is skipped with a warning. A space
// without advance gets the advance of "a".
void _font_read(const char* path, FontData* out);

}  // namespace tarnix
