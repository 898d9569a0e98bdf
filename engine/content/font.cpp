// The font pool and the ".bft" reader. A font file is untrusted: every field
// is range-checked before it indexes anything, and a short file ends in the
// file reader's fatal message naming the file and the field it cuts.
#include "content/font.hpp"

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

constexpr uint32_t bft_record_size = 16;
constexpr unsigned char space = ' ';

struct Font {
  TexHandle texture;
  FontData data;
  float scale;
};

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

// The sum of the text's advances at the file's size, in single precision.
float advance_sum(const Font& f, const char* text) {
  float sum = 0.0f;
  for (auto* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
    sum += f.data.glyphs[*p].advance;
  return sum;
}

// Queues one quad per byte but the space, from corner at glyph scale s.
void draw_from(const Font& f, const char* text, uint32_t layer, Vec2 corner, float s, Color tint) {
  // Glyph sources go to the queue in texture fractions, with the atlas size
  // looked up once per text.
  uint32_t w, h;
  tex_size(f.texture, &w, &h);
  if (w == 0 || h == 0) return;
  auto atlas_w = static_cast<float>(w), atlas_h = static_cast<float>(h);
  QueuedRect quad = {f.texture, {}, {}, tint, 0.0f};
  float pen = 0.0f;
  for (auto* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    const Glyph& g = f.data.glyphs[*p];
    if (*p != space) {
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

void bft_read(BftFile* f, void* buffer, uint32_t n, const char* what) {
  if (n > f->left) {
    file_close(f->file);
    LOG_ERROR("File reading error. Unexpected EOF? (%s ends inside %s)", f->path, what);
  }
  file_read(f->file, buffer, n);
  f->left -= n;
}

uint16_t bft_read_uint16(BftFile* f, const char* what) {
  uint8_t b[2];
  bft_read(f, b, 2, what);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

}  // namespace

void _font_read(const char* path, FontData* out) {
  FILE* file = file_open(path);
  BftFile f = {file, path, file_size(file)};
  char magic[4];
  bft_read(&f, magic, 4, "the \"FONT\" tag");
  if (std::memcmp(magic, "FONT", 4) != 0) {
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

  uint16_t count = bft_read_uint16(&f, "the glyph count");
  out->glyphs = {};
  for (uint32_t i = 0; i < count; i++) {
    uint8_t record[bft_record_size];
    char what[64];
    std::snprintf(what, sizeof what, "glyph record %u of %u", i + 1, uint32_t{count});
    bft_read(&f, record, sizeof record, what);
    int16_t v[8];
    for (int k = 0; k < 8; k++) v[k] = read_int16(record + 2 * k);
    if (v[0] < 0 || v[0] > 255) {
      LOG_WARNING("Font file %s: skipping glyph with code %d, outside 0-255", path, v[0]);
      continue;
    }
    Glyph& g = out->glyphs[static_cast<uint32_t>(v[0])];
    float x = v[1], y = v[2], w = v[3], h = v[4];
    g.source = {x, y, x + w, y + h};
    g.x_offset = v[5];
    g.y_offset = v[6];
    g.advance = v[7];
  }
  if (out->glyphs[space].advance == 0.0f) out->glyphs[space].advance = out->glyphs['a'].advance;
  file_close(file);
}

FontHandle font_load(const char* path) { return font_load_ex(path, 1.0f); }

FontHandle font_load_ex(const char* path, float scale) {
  return font_load_exp(path, scale, nullptr);
}

FontHandle font_load_exp(const char* path, float scale, const char* prefix) {
  LOG_INFO("Loading font from file %s", path);
  video_on_close(release_all);
  if (pool_is_full(&fonts)) LOG_ERROR("Font pool overflow");

  Font f;
  _font_read(path, &f.data);
  // prefix + name, however long the prefix.
  if (!prefix) prefix = "";
  size_t prefix_length = std::strlen(prefix), name_length = std::strlen(f.data.texture_name);
  auto* texture_path = static_cast<char*>(MEM_ALLOC(prefix_length + name_length + 1));
  std::memcpy(texture_path, prefix, prefix_length);
  std::memcpy(texture_path + prefix_length, f.data.texture_name, name_length + 1);
  f.texture = tex_load(texture_path);
  mem_free(texture_path);

  f.scale = scale;
  return pool_add(&fonts, f);
}

void font_free(FontHandle font) {
  const Font* f = font_at(font);
  if (!f) {
    LOG_WARNING("Freeing font %u, which is not loaded", font.slot);
    return;
  }
  TexHandle texture = f->texture;
  pool_remove(&fonts, font);
  tex_free(texture);
}

bool font_is_valid(FontHandle font) { return font_at(font) != nullptr; }

FontHandle _font_in_slot(uint32_t slot) { return pool_handle_at(&fonts, slot); }

float font_width(FontHandle font, const char* text) {
  const Font* f = font_at(font);
  return f ? advance_sum(*f, text) * f->scale : 0.0f;
}

float font_height(FontHandle font) {
  const Font* f = font_at(font);
  return f ? f->scale * f->data.line_height : 0.0f;
}

void font_draw(FontHandle font, const char* text, uint32_t layer, const Vec2* pos, Color tint) {
  const Font* f = font_at(font);
  if (f) draw_from(*f, text, layer, *pos, f->scale, tint);
}

void font_draw_ex(FontHandle font, const char* text, uint32_t layer, const Vec2* centre,
                  float scale, Color tint) {
  if (!font_at(font)) return;
  const Font& f = *font_at(font);
  float width = (f.scale * advance_sum(f, text)) * scale;
  float height = (f.scale * f.data.line_height) * scale;
  Vec2 corner = {std::floor(centre->x - width * 0.5f), std::floor(centre->y - height * 0.5f)};
  draw_from(f, text, layer, corner, f.scale * scale, tint);
}

RectF font_rect_ex(FontHandle font, const char* text, const Vec2* centre, float scale) {
  if (!font_at(font)) return {centre->x, centre->y, centre->x, centre->y};
  const Font& f = *font_at(font);
  float width = (f.scale * advance_sum(f, text)) * scale;
  float height = (f.scale * f.data.line_height) * scale;
  float left = centre->x - 0.5f * width, top = centre->y - 0.5f * height;
  return {left, top, left + width, top + height};
}

}  // namespace tarnix
