// The font pool and the ".bft" reader. A font file is untrusted: every field
// is range-checked before it indexes anything, and a short file ends in the
// file reader's fatal message naming the file and the field it cuts.
#include "content/font.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/file.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"
#include "core/pool.hpp"
#include "platform/video.hpp"

namespace tarnix {

namespace {

constexpr uint32_t bft_record_size = 16;     // version 1
constexpr uint32_t bft2_record_size = 18;    // version 2: a 32-bit code
constexpr unsigned char space = ' ';

using Font = FontFace;

Pool<Font> fonts = {{}, font_pool_size, 0};

// The loaded font of a handle, or null: every use goes through here.
const Font* font_at(FontHandle font) { return pool_get(&fonts, font); }

// The fonts' atlases go with the window: video_close releases every font
// still loaded, so no font outlives its texture.
void release_all() {
  for (uint32_t i = 0; i < pool_slot_count(&fonts); i++) {
    const Font* f = pool_at(&fonts, i);
    if (!f) continue;
    LOG_WARNING("Font using %s still unfreed!", f->data.texture_name);
    font_free(pool_handle_at(&fonts, i));
  }
}

int16_t read_int16(const uint8_t* bytes) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
}

// --- reading a text: by code point or by byte ---

// The code point of the valid UTF-8 sequence at p (n bytes available), and
// its length in *size; false when no valid sequence starts there (overlong
// forms, surrogates and values above 0x10FFFF are not valid).
bool utf8_next(const unsigned char* p, size_t n, uint32_t* code, size_t* size) {
  unsigned char c = p[0];
  if (c < 0x80) {
    *code = c;
    *size = 1;
    return true;
  }
  size_t len;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) len = 2, *code = c & 0x1Fu, min = 0x80;
  else if ((c & 0xF0) == 0xE0) len = 3, *code = c & 0x0Fu, min = 0x800;
  else if ((c & 0xF8) == 0xF0) len = 4, *code = c & 0x07u, min = 0x10000;
  else return false;
  if (len > n) return false;
  for (size_t i = 1; i < len; i++) {
    if ((p[i] & 0xC0) != 0x80) return false;
    *code = *code << 6 | (p[i] & 0x3Fu);
  }
  *size = len;
  return *code >= min && *code <= font_max_code && !(*code >= 0xD800 && *code <= 0xDFFF);
}

// Whether text is to be read by code point: valid UTF-8 with at least one
// byte above 127 (plain ASCII reads the same either way).
bool reads_by_code_point(const unsigned char* text, size_t length) {
  bool wide = false;
  for (size_t i = 0; i < length;) {
    uint32_t code;
    size_t size;
    if (!utf8_next(text + i, length - i, &code, &size)) return false;
    wide = wide || size > 1;
    i += size;
  }
  return wide;
}

const Glyph* find_extra(const FontData& d, uint32_t code) {
  const CodeGlyph* begin = d.extra;
  const CodeGlyph* end = begin + d.extra_count;
  const CodeGlyph* it = std::lower_bound(
      begin, end, code, [](const CodeGlyph& g, uint32_t c) { return g.code < c; });
  return it != end && it->code == code ? &it->glyph : nullptr;
}

// The glyph of a code point read from UTF-8: ASCII selects glyphs 0-127
// (listed or not, as bytes do); a code point above 127 that the font lacks
// shows "?".
const Glyph& glyph_of(const Font& f, uint32_t code) {
  if (code < 0x80) return f.data.glyphs[code];
  if (code < 256) {
    if (f.data.listed[code]) return f.data.glyphs[code];
  } else if (const Glyph* g = find_extra(f.data, code)) {
    return *g;
  }
  return f.data.glyphs['?'];
}

// One step through a span: the glyph of the code at *i (a code point, or a
// byte selecting glyph 0-255 when the span is read by byte), its code in
// *code, and *i moved past it.
const Glyph& next_glyph(const Font& f, FontSpan span, size_t* i, uint32_t* code) {
  auto* p = reinterpret_cast<const unsigned char*>(span.text) + *i;
  *code = *p;
  if (!span.utf8) {
    *i += 1;
    return f.data.glyphs[*code];
  }
  size_t size = 1;
  utf8_next(p, span.length - *i, code, &size);
  *i += size;
  return glyph_of(f, *code);
}

// The sum of the span's advances at the file's size, in single precision.
float advance_sum(const Font& f, FontSpan span) {
  float sum = 0.0f;
  uint32_t code;
  for (size_t i = 0; i < span.length;) sum += next_glyph(f, span, &i, &code).advance;
  return sum;
}

// A whole NUL-terminated text; plain ASCII (the common case) is told in the
// same pass that finds its length.
FontSpan whole(const char* text) {
  size_t length = 0;
  unsigned char high = 0;
  for (auto* p = reinterpret_cast<const unsigned char*>(text); p[length]; length++)
    high |= p[length];
  if (high < 0x80) return {text, length, false};
  return font_span(text, length);
}

// Queues one quad per glyph but the space, from corner at glyph scale s.
void draw_from(const Font& f, FontSpan span, uint32_t layer, Vec2 corner, float s, Color tint) {
  // Glyph sources go to the queue in texture fractions, with the atlas size
  // looked up once per text.
  uint32_t w, h;
  tex_size(f.texture, &w, &h);
  if (w == 0 || h == 0) return;
  auto atlas_w = static_cast<float>(w), atlas_h = static_cast<float>(h);
  QueuedRect quad = {f.texture, {}, {}, tint, 0.0f};
  float pen = 0.0f;
  for (size_t i = 0; i < span.length;) {
    uint32_t code;
    const Glyph& g = next_glyph(f, span, &i, &code);
    if (code != space) {
      RectF& dest = quad.dest;
      dest.left = corner.x + pen + s * g.x_offset;
      dest.top = corner.y + s * g.y_offset;
      dest.right = dest.left + s * (g.source.right - g.source.left);
      dest.bottom = dest.top + s * (g.source.bottom - g.source.top);
      quad.src[0] = g.source.left / atlas_w;
      quad.src[1] = g.source.top / atlas_h;
      quad.src[2] = g.source.right / atlas_w;
      quad.src[3] = g.source.bottom / atlas_h;
      video_queue_rect(layer, &quad);
    }
    pen += s * g.advance;
  }
}

// The reader's view of a font file: the bytes not read yet are counted, so
// that a short file is reported with its name and the field it cuts.
struct BftFile {
  FILE* file;
  const char* path;
  uint32_t left;
};

void bft_cut(BftFile* f, const char* what) {
  file_close(f->file);
  LOG_ERROR("File reading error. Unexpected EOF? (%s ends inside %s)", f->path, what);
}

void bft_read(BftFile* f, void* buffer, uint32_t n, const char* what) {
  if (n > f->left) bft_cut(f, what);
  file_read(f->file, buffer, n);
  f->left -= n;
}

uint16_t bft_read_uint16(BftFile* f, const char* what) {
  uint8_t b[2];
  bft_read(f, b, 2, what);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t bft_read_uint32(BftFile* f, const char* what) {
  uint8_t b[4];
  bft_read(f, b, 4, what);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Stores one record's seven values (x, y, width, height, x offset, y
// offset, advance) as the glyph of code.
void store_glyph(FontData* out, uint32_t code, const int16_t* v) {
  Glyph g;
  float x = v[0], y = v[1], w = v[2], h = v[3];
  g.source = {x, y, x + w, y + h};
  g.x_offset = v[4];
  g.y_offset = v[5];
  g.advance = v[6];
  if (code < 256) {
    out->glyphs[code] = g;
    out->listed[code] = true;
  } else {
    out->extra[out->extra_count++] = {code, g};
  }
}

// Version 1: a 16-bit glyph count and records of eight signed 16-bit
// values, the first the code (0-255).
void read_records_v1(BftFile* f, FontData* out) {
  uint16_t count = bft_read_uint16(f, "the glyph count");
  for (uint32_t i = 0; i < count; i++) {
    uint8_t record[bft_record_size];
    char what[64];
    std::snprintf(what, sizeof what, "glyph record %u of %u", i + 1, uint32_t{count});
    bft_read(f, record, sizeof record, what);
    int16_t v[8];
    for (int k = 0; k < 8; k++) v[k] = read_int16(record + 2 * k);
    if (v[0] < 0 || v[0] > 255) {
      LOG_WARNING("Font file %s: skipping glyph with code %d, outside 0-255", f->path, v[0]);
      continue;
    }
    store_glyph(out, static_cast<uint32_t>(v[0]), v + 1);
  }
}

// Version 2: a 32-bit glyph count and records of a 32-bit code and seven
// signed 16-bit values. The records are checked against the file's size
// before anything is allocated, and read in one piece.
void read_records_v2(BftFile* f, FontData* out) {
  uint32_t count = bft_read_uint32(f, "the glyph count");
  if (uint64_t{count} * bft2_record_size > f->left) {
    char what[64];
    std::snprintf(what, sizeof what, "glyph record %u of %u", f->left / bft2_record_size + 1,
                  count);
    bft_cut(f, what);
  }
  if (count == 0) return;
  auto* records = static_cast<uint8_t*>(MEM_ALLOC(size_t{count} * bft2_record_size));
  bft_read(f, records, count * bft2_record_size, "the glyph records");
  out->extra = static_cast<CodeGlyph*>(MEM_ALLOC(sizeof(CodeGlyph) * count));
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* r = records + size_t{i} * bft2_record_size;
    uint32_t code = uint32_t{r[0]} | uint32_t{r[1]} << 8 | uint32_t{r[2]} << 16 |
                    uint32_t{r[3]} << 24;
    if (code > font_max_code) {
      LOG_WARNING("Font file %s: skipping glyph with code %u, above %u", f->path, code,
                  font_max_code);
      continue;
    }
    int16_t v[7];
    for (int k = 0; k < 7; k++) v[k] = read_int16(r + 4 + 2 * k);
    store_glyph(out, code, v);
  }
  mem_free(records);
  // Sorted by code for lookups; of the records of one code, the last wins.
  CodeGlyph* extra = out->extra;
  std::stable_sort(extra, extra + out->extra_count,
                   [](const CodeGlyph& a, const CodeGlyph& b) { return a.code < b.code; });
  uint32_t kept = 0;
  for (uint32_t i = 0; i < out->extra_count; i++) {
    if (kept > 0 && extra[kept - 1].code == extra[i].code) extra[kept - 1] = extra[i];
    else extra[kept++] = extra[i];
  }
  out->extra_count = kept;
  if (kept == 0) {
    mem_free(out->extra);
    out->extra = nullptr;
  }
}

}  // namespace

void _font_read(const char* path, FontData* out) {
  FILE* file = file_open(path);
  BftFile f = {file, path, file_size(file)};
  out->glyphs = {};
  out->listed = {};
  out->extra = nullptr;
  out->extra_count = 0;
  char magic[4];
  bft_read(&f, magic, 4, "the \"FONT\" tag");
  // Version 1 files start with "FONT"; later versions with "FONV" and their
  // version number.
  uint32_t version = 1;
  if (std::memcmp(magic, "FONV", 4) == 0) {
    version = bft_read_uint16(&f, "the version");
    if (version < 2 || version > font_file_version) {
      file_close(file);
      LOG_ERROR("Font file %s has version %u; this engine reads versions 1 to %u", path, version,
                font_file_version);
    }
  } else if (std::memcmp(magic, "FONT", 4) != 0) {
    file_close(file);
    LOG_ERROR("Trying to load invalid font file %s (it does not start with \"FONT\")", path);
  }
  out->line_height = bft_read_uint16(&f, "the line height");
  uint16_t name_length = bft_read_uint16(&f, "the texture name's length");
  if (name_length > font_max_name) {
    file_close(file);
    LOG_ERROR("Font file %s names its texture with %u bytes; at most %u are allowed", path,
              name_length, font_max_name);
  }
  bft_read(&f, out->texture_name, name_length, "the texture name");
  out->texture_name[name_length] = '\0';

  if (version == 1) read_records_v1(&f, out);
  else read_records_v2(&f, out);
  if (out->glyphs[space].advance == 0.0f) out->glyphs[space].advance = out->glyphs['a'].advance;
  file_close(file);
}

void _font_data_free(FontData* data) {
  if (data->extra) mem_free(data->extra);
  data->extra = nullptr;
  data->extra_count = 0;
}

FontHandle font_load(const char* path) { return font_load_ex(path, 1.0f); }

FontHandle font_load_ex(const char* path, float scale) {
  return font_load_exp(path, scale, nullptr);
}

bool font_engine_files(const char* name, char* folder, char* bft) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = '\0';
  char* slash = std::strrchr(exe, '/');
  if (!slash) return false;
  slash[1] = '\0';
  char png[font_engine_path_size];
  int fits = std::snprintf(folder, font_engine_path_size, "%sdata/", exe);
  if (fits < 0 || static_cast<size_t>(fits) + std::strlen(name) + 5 > font_engine_path_size)
    return false;
  std::snprintf(bft, font_engine_path_size, "%s%s.bft", folder, name);
  std::snprintf(png, font_engine_path_size, "%s%s.png", folder, name);
  return access(bft, R_OK) == 0 && access(png, R_OK) == 0;
}

void _font_face_load(const char* path, float scale, const char* prefix, FontFace* out) {
  _font_read(path, &out->data);
  // prefix + name, however long the prefix.
  if (!prefix) prefix = "";
  size_t prefix_length = std::strlen(prefix), name_length = std::strlen(out->data.texture_name);
  auto* texture_path = static_cast<char*>(MEM_ALLOC(prefix_length + name_length + 1));
  std::memcpy(texture_path, prefix, prefix_length);
  std::memcpy(texture_path + prefix_length, out->data.texture_name, name_length + 1);
  out->texture = tex_load(texture_path);
  mem_free(texture_path);
  out->scale = scale;
}

void _font_face_free(FontFace* face) {
  _font_data_free(&face->data);
  tex_free(face->texture);
}

void _font_face_draw(const FontFace& face, const char* text, uint32_t layer, const Vec2* pos,
                     Color tint) {
  draw_from(face, whole(text), layer, *pos, face.scale, tint);
}

FontHandle font_load_exp(const char* path, float scale, const char* prefix) {
  LOG_INFO("Loading font from file %s", path);
  video_on_close(release_all);
  if (pool_is_full(&fonts)) LOG_ERROR("Font pool overflow");
  Font f;
  _font_face_load(path, scale, prefix, &f);
  return pool_add(&fonts, f);
}

void font_free(FontHandle font) {
  const Font* f = font_at(font);
  if (!f) {
    LOG_WARNING("Freeing font %u, which is not loaded", font.slot);
    return;
  }
  Font face = *f;
  pool_remove(&fonts, font);
  _font_face_free(&face);
}

bool font_is_valid(FontHandle font) { return font_at(font) != nullptr; }

FontHandle _font_in_slot(uint32_t slot) { return pool_handle_at(&fonts, slot); }

float font_width(FontHandle font, const char* text) {
  return font_span_width(font, whole(text));
}

float font_height(FontHandle font) {
  const Font* f = font_at(font);
  return f ? f->scale * f->data.line_height : 0.0f;
}

void font_draw(FontHandle font, const char* text, uint32_t layer, const Vec2* pos, Color tint) {
  font_span_draw(font, whole(text), layer, pos, tint);
}

void font_draw_ex(FontHandle font, const char* text, uint32_t layer, const Vec2* centre,
                  float scale, Color tint) {
  if (!font_at(font)) return;
  const Font& f = *font_at(font);
  FontSpan span = whole(text);
  float width = (f.scale * advance_sum(f, span)) * scale;
  float height = (f.scale * f.data.line_height) * scale;
  Vec2 corner = {std::floor(centre->x - width * 0.5f), std::floor(centre->y - height * 0.5f)};
  draw_from(f, span, layer, corner, f.scale * scale, tint);
}

RectF font_rect_ex(FontHandle font, const char* text, const Vec2* centre, float scale) {
  if (!font_at(font)) return {centre->x, centre->y, centre->x, centre->y};
  const Font& f = *font_at(font);
  float width = (f.scale * advance_sum(f, whole(text))) * scale;
  float height = (f.scale * f.data.line_height) * scale;
  float left = centre->x - 0.5f * width, top = centre->y - 0.5f * height;
  return {left, top, left + width, top + height};
}

FontSpan font_span(const char* text, size_t length) {
  return {text, length, reads_by_code_point(reinterpret_cast<const unsigned char*>(text), length)};
}

float font_span_width(FontHandle font, FontSpan span) {
  const Font* f = font_at(font);
  return f ? advance_sum(*f, span) * f->scale : 0.0f;
}

void font_span_draw(FontHandle font, FontSpan span, uint32_t layer, const Vec2* pos, Color tint) {
  const Font* f = font_at(font);
  if (f) draw_from(*f, span, layer, *pos, f->scale, tint);
}

FontSpan font_wrap_line(FontHandle font, FontSpan text, float width, FontSpan* rest, bool* more) {
  const Font* f = font_at(font);
  const float scale = f ? f->scale : 0.0f;
  const char* s = text.text;
  size_t i = 0, line_end = text.length, next = text.length;
  // Where the latest run of spaces began: run_start only for a run after
  // some text (a place to break), current for the run the line ends in.
  size_t run_start = 0, current = 0;
  bool in_run = false;
  float sum = 0.0f;  // the advances so far, summed as font_span_width sums them
  *more = false;
  while (i < text.length) {
    if (s[i] == '\n') {
      line_end = i > 0 && s[i - 1] == '\r' ? i - 1 : i;
      next = i + 1;
      *more = true;
      break;
    }
    size_t at = i;
    uint32_t code;
    float advance = f ? next_glyph(*f, text, &i, &code).advance : 0.0f;
    if (!f) code = static_cast<unsigned char>(s[i++]);
    if (code == space) {
      if (!in_run) {
        current = at;
        if (at > 0) run_start = at;
      }
      in_run = true;
    } else {
      in_run = false;
      // The first code of a line always stays on it.
      if (at > 0 && (sum + advance) * scale > width) {
        line_end = next = run_start > 0 ? run_start : at;
        while (run_start > 0 && next < text.length && s[next] == ' ') next++;
        *more = true;
        sum = -1.0f;  // broken: fits by construction
        break;
      }
    }
    sum += advance;
  }
  // Spaces never break a line, so a line that ends (at a newline or the
  // text's end) in spaces reaching past width leaves them out.
  if (sum >= 0.0f && in_run && sum * scale > width && line_end >= current) line_end = current;
  *rest = {s + next, text.length - next, text.utf8};
  return {s, line_end, text.utf8};
}

}  // namespace tarnix
