// Bitmap fonts: a glyph-atlas texture and its glyphs (256 by byte value,
// more by Unicode code point) read from ".bft" files into a pool
// (core/pool.hpp) of four; measuring, wrapping and drawing text as one
// queued quad per glyph, the pen moving right only.
//
// A text that is valid UTF-8 and not plain ASCII is read by code point: a
// code point the font lacks shows the font's "?". Any other text is read
// byte by byte, each byte selecting glyph 0-255 (a byte without a glyph
// shows nothing and does not move the pen), so byte strings draw as always.
#pragma once

#include <array>
#include <cstddef>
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

// The ".bft" versions the reader knows: 1 ("FONT", codes 0-255) and 2.
inline constexpr uint32_t font_file_version = 2;
// Highest code point a version 2 file may hold.
inline constexpr uint32_t font_max_code = 0x10FFFF;

// A glyph of a code point above 255.
struct CodeGlyph {
  uint32_t code;
  Glyph glyph;
};

// What a ".bft" file holds: glyphs of codes 0-255 the file does not list are
// zero (listed says which it lists); those above 255 are kept apart, sorted
// by code (a tracked block, released by _font_data_free).
struct FontData {
  float line_height;
  std::array<Glyph, 256> glyphs;
  std::array<bool, 256> listed;
  CodeGlyph* extra;
  uint32_t extra_count;
  char texture_name[font_max_name + 1];
};

// A loaded font: its atlas, its glyphs and its scale. The pool's fonts are
// these; the engine's own text (the debug overlay) keeps one outside the
// pool, so it takes none of the game's four slots.
struct FontFace {
  TexHandle texture;
  FontData data;
  float scale;
};
// The engine's own font name (the build bakes name.bft and name.png into
// data/ beside the executable): fills folder (the atlas prefix) and bft
// (the font file), each of font_engine_path_size bytes; false when the
// folder cannot be told or a file is missing.
inline constexpr size_t font_engine_path_size = 4400;
bool font_engine_files(const char* name, char* folder, char* bft);
// Reads a ".bft" file and loads its atlas (prefix + the stored name; prefix
// may be null) into *out, as font_load_exp does; release it with
// _font_face_free (before the window closes).
void _font_face_load(const char* path, float scale, const char* prefix, FontFace* out);
void _font_face_free(FontFace* face);
// Queues text with its top-left corner at pos, as font_draw.
void _font_face_draw(const FontFace& face, const char* text, uint32_t layer, const Vec2* pos,
                     Color tint);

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

// A piece of a text, read as the whole text is read (by code point or by
// byte): the lines of a wrapped text keep their text's reading.
struct FontSpan {
  const char* text;
  size_t length;
  bool utf8;
};
// The whole of a text of length bytes (NUL bytes included).
FontSpan font_span(const char* text, size_t length);
float font_span_width(FontHandle font, FontSpan span);
void font_span_draw(FontHandle font, FontSpan span, uint32_t layer, const Vec2* pos, Color tint);
// Wrapping: the first line of text that fits width pixels (at the font's
// scale). A line ends at a newline (a carriage return before it is left
// out) or at the last run of spaces that keeps it within width (the spaces
// are left out, and the next line starts after them); a word wider than
// width is broken between code points, with at least one on each line.
// *rest is the text after the line (length 0 and *more false after the
// last line).
FontSpan font_wrap_line(FontHandle font, FontSpan text, float width, FontSpan* rest, bool* more);

// Reads a ".bft" file of version 1 or 2 (no texture is loaded). Damaged
// files are fatal; a glyph whose code the version cannot hold (outside
// 0-255 in version 1, above font_max_code in version 2) is skipped with a
// warning. A space without advance gets the advance of "a".
void _font_read(const char* path, FontData* out);
void _font_data_free(FontData* data);

}  // namespace tarnix
