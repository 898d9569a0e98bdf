// The sprite sheet reader, its lookups and the sprite drawing calls.
#include "content/sprsheet.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "content/gfx.hpp"
#include "core/darray.hpp"
#include "core/dict.hpp"
#include "core/file.hpp"
#include "core/handle.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"
#include "mml/mml.hpp"
#include "platform/video.hpp"

namespace tarnix {

namespace {

struct SprDesc {
  const char* name;      // both point into the description's string pool
  const char* tex_name;
  TexHandle tex;
  RectF src;  // of frame 0 for an animation; all 0 without "src"
  RectF draw_src;  // a sprite's src, or its whole texture without one; set on load
  float draw_uv[4];  // draw_src in texture fractions, as the draw queue takes it
  bool loaded;
  uint32_t frames;  // 1 for a sprite
  int32_t grid_cols, grid_rows;
  Vec2 offset;
  // An animation's layout, set on load: frames per row (0 when the texture
  // holds no whole row) and one frame's size in texture fractions.
  uint32_t per_row;
  float uv_step[2];
};

MMLDocument sprsheet_mml;
DArray sprsheet_descs;
Dict sprsheet_dict;
char sprsheet_prefix[sprsheet_max_prefix + 1];
float sprsheet_scale = 1.0f;
bool sheet_open = false;
uint32_t sheet_generation = handle_no_generation;

// Names found lately, by the address of the caller's text: a game draws with
// the same few strings every frame (Lua keeps one copy of each), so a hit
// costs one comparison of the text instead of hashing it. The text is still
// compared, since an address may be reused for another text.
struct NameHit {
  const char* text;
  uint32_t index;
};
constexpr uint32_t name_cache_size = 64;
NameHit name_cache[name_cache_size];

NameHit* name_slot(const char* text) {
  // Fibonacci hashing: nearby addresses (short literals) spread over the slots.
  uint64_t key = reinterpret_cast<uintptr_t>(text) * 0x9E3779B97F4A7C15u;
  return &name_cache[key >> 58];  // the top 6 bits: 64 slots
}

[[noreturn]] void bad_handle(SprHandle h) {
  if (!sheet_open) LOG_ERROR("Sprite sheet used while none is open");
  if (h.generation != sheet_generation)
    LOG_ERROR("Sprite handle %u of a sheet closed since", h.slot);
  LOG_ERROR("Sprite handle %u out of range (the sheet has %u entries)", h.slot,
            sprsheet_descs.size);
}

// The entry of a handle: every lookup goes through here.
inline SprDesc* desc_at(SprHandle h) {
  if (!sprsheet_is_valid(h)) [[unlikely]] bad_handle(h);
  return darray_get<SprDesc>(&sprsheet_descs, h.slot);
}

// Frames per row of a loaded animation: the grid's columns, else as many
// frames as fit beside src's left edge; 0 when not one fits (or the offset
// is 0 or negative), which every use of the animation reports.
uint32_t frames_per_row(const SprDesc* d, float texture_width) {
  if (d->grid_cols > 0 && d->grid_rows != 0) return static_cast<uint32_t>(d->grid_cols);
  float fit = std::floor((texture_width - d->src.left) / d->offset.x);
  if (!(d->offset.x > 0.0f) || !(fit >= 1.0f)) return 0;
  return fit >= 4294967295.0f ? 4294967295u : static_cast<uint32_t>(fit);
}

void load_texture(SprDesc* d) {
  char path[sprsheet_max_path + 1];
  std::snprintf(path, sizeof path, "%s%s", sprsheet_prefix, d->tex_name);
  d->tex = tex_load(path);
  tex_set_owner(d->tex, "sprite sheet");
  uint32_t w, h;
  tex_size(d->tex, &w, &h);
  if (d->frames >= 2) {
    d->per_row = frames_per_row(d, static_cast<float>(w));
    d->uv_step[0] = (d->src.right - d->src.left) / static_cast<float>(w);
    d->uv_step[1] = (d->src.bottom - d->src.top) / static_cast<float>(h);
  }
  bool has_src =
      d->src.left != 0.0f || d->src.top != 0.0f || d->src.right != 0.0f || d->src.bottom != 0.0f;
  d->draw_src = has_src ? d->src : RectF{0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)};
  auto fw = static_cast<float>(w), fh = static_cast<float>(h);
  d->draw_uv[0] = d->draw_src.left / fw;
  d->draw_uv[1] = d->draw_src.top / fh;
  d->draw_uv[2] = d->draw_src.right / fw;
  d->draw_uv[3] = d->draw_src.bottom / fh;
  d->loaded = true;
}

inline void load(SprDesc* d) {
  if (!d->loaded) [[unlikely]] load_texture(d);
}

// The loaded sprite (not animation) of a handle.
inline const SprDesc* sprite_at(SprHandle h) {
  SprDesc* d = desc_at(h);
  if (d->frames > 1) [[unlikely]] LOG_ERROR("Sprite is an animation");
  load(d);
  return d;
}

// The loaded animation of a handle, with frame checked against it.
inline const SprDesc* anim_at(SprHandle h, uint32_t frame) {
  SprDesc* d = desc_at(h);
  if (d->frames <= 1) [[unlikely]] LOG_ERROR("Anim is a sprite");
  load(d);
  if (frame >= d->frames) [[unlikely]]
    LOG_ERROR("Trying to get %u frame out of %u", frame, d->frames);
  if (d->per_row == 0) [[unlikely]]
    LOG_ERROR("Anim in texture %s has a really weird size/place", d->tex_name);
  return d;
}

// The textures go with the window: closing it unloads every entry, and the
// next use after a new video_init loads them again.
void release_textures() {
  if (!sheet_open) return;
  for (uint32_t i = 0; i < sprsheet_descs.size; i++) {
    SprDesc* d = darray_get<SprDesc>(&sprsheet_descs, i);
    if (d->loaded) tex_free(d->tex);  // ignored once stale
    d->loaded = false;
  }
}

// Reads one "img" (frames 1) or "anim" node and appends its entry.
void read_entry(NodeIdx node, bool anim) {
  const char* name = mml_getval_str(&sprsheet_mml, node);
  SprDesc d = {};
  d.name = name;
  d.frames = anim ? 0 : 1;
  NodeIdx child = mml_get_first_child(&sprsheet_mml, node);
  if (!child) LOG_ERROR("No 'tex' field in sprsheet img %s", name);
  for (; child; child = mml_get_next(&sprsheet_mml, child)) {
    const char* field = mml_get_name(&sprsheet_mml, child);
    if (std::strcmp(field, "tex") == 0) {
      d.tex_name = mml_getval_str(&sprsheet_mml, child);
    } else if (std::strcmp(field, "src") == 0) {
      d.src = mml_getval_rectf(&sprsheet_mml, child);
    } else if (anim && std::strcmp(field, "frames") == 0) {
      d.frames = mml_getval_uint(&sprsheet_mml, child);
    } else if (anim && std::strcmp(field, "offset") == 0) {
      d.offset = mml_getval_vec2(&sprsheet_mml, child);
    } else if (anim && std::strcmp(field, "grid") == 0) {
      Vec2 grid = mml_getval_vec2(&sprsheet_mml, child);
      d.grid_cols = static_cast<int32_t>(std::lround(grid.x));
      d.grid_rows = static_cast<int32_t>(std::lround(grid.y));
    }
  }
  if (!d.tex_name) LOG_ERROR("No 'tex' field in sprsheet img %s", name);
  if (anim) {
    if (d.offset.x == 0.0f && d.offset.y == 0.0f)
      LOG_ERROR("No 'offset' field in sprsheet anim %s", name);
    if (d.frames < 2) LOG_ERROR("No/wrong 'frames' field in sprsheet anim %s", name);
  }
  darray_append(&sprsheet_descs, &d);
  // The dictionary cannot store 0, so it keeps index + 1; the first entry
  // of a name keeps it.
  dict_insert(&sprsheet_dict, name, sprsheet_descs.size);
}

void read_preload(const char* list) {
  char* copy = STRCLONE(list);
  for (char* piece = copy; *piece;) {
    char* end = std::strchr(piece, ',');
    if (end) *end = '\0';
    if (*piece) {
      uintptr_t index = dict_get(&sprsheet_dict, piece);
      if (!index) LOG_ERROR("Item %s in preload list is undefined!", piece);
      load(darray_get<SprDesc>(&sprsheet_descs, static_cast<uint32_t>(index - 1)));
    }
    if (!end) break;
    piece = end + 1;
  }
  mem_free(copy);
}

// A dest whose right and bottom are both 0 is a point: the source is drawn
// there at its size times scale.
inline RectF sized_dest(RectF dest, const RectF& src, float scale) {
  if (dest.right == 0.0f && dest.bottom == 0.0f) {
    dest.right = dest.left + (src.right - src.left) * scale;
    dest.bottom = dest.top + (src.bottom - src.top) * scale;
  }
  return dest;
}

// A loaded sprite's draw: its source was converted to texture fractions on
// load, so the rect goes to the queue as it is.
inline void draw_sprite(const SprDesc* d, uint32_t layer, RectF dest, Color tint, float scale) {
  QueuedRect r = {d->tex, {d->draw_uv[0], d->draw_uv[1], d->draw_uv[2], d->draw_uv[3]},
                  sized_dest(dest, d->draw_src, scale), tint, 0.0f};
  video_queue_rect(layer, &r);
}

}  // namespace

void sprsheet_init(const char* path) {
  if (sheet_open) sprsheet_close();
  dict_init(&sprsheet_dict);
  sprsheet_descs = DARRAY_CREATE(sizeof(SprDesc), 16);
  sprsheet_prefix[0] = '\0';
  sprsheet_scale = 1.0f;

  char* text = txtfile_read(path);
  if (!mml_deserialize(&sprsheet_mml, text))
    LOG_ERROR("Unable to parse sprsheet desc %s (%s)", path, mml_last_error(&sprsheet_mml));
  mem_free(text);
  NodeIdx root = mml_root(&sprsheet_mml);
  if (std::strcmp(mml_get_name(&sprsheet_mml, root), "sprsheet") != 0)
    LOG_ERROR("Invalid sprsheet desc %s", path);

  NodeIdx preload = 0;
  for (NodeIdx n = mml_get_first_child(&sprsheet_mml, root); n;
       n = mml_get_next(&sprsheet_mml, n)) {
    const char* name = mml_get_name(&sprsheet_mml, n);
    if (std::strcmp(name, "scale") == 0) {
      sprsheet_scale = mml_getval_float(&sprsheet_mml, n);
    } else if (std::strcmp(name, "prefix") == 0) {
      const char* prefix = mml_getval_str(&sprsheet_mml, n);
      if (std::strlen(prefix) > sprsheet_max_prefix)
        LOG_ERROR("Prefix %s in sprsheet desc %s is longer than %u characters", prefix, path,
                  sprsheet_max_prefix);
      std::strcpy(sprsheet_prefix, prefix);
    } else if (std::strcmp(name, "img") == 0) {
      read_entry(n, false);
    } else if (std::strcmp(name, "anim") == 0) {
      read_entry(n, true);
    } else if (std::strcmp(name, "preload") == 0) {
      preload = n;
    }
  }
  // The prefix applies to every entry, so the paths are checked once it is known.
  size_t prefix_length = std::strlen(sprsheet_prefix);
  for (uint32_t i = 0; i < sprsheet_descs.size; i++) {
    const SprDesc* d = darray_get<SprDesc>(&sprsheet_descs, i);
    if (prefix_length + std::strlen(d->tex_name) > sprsheet_max_path)
      LOG_ERROR("Texture path %s%s of sprsheet entry %s in %s is longer than %u characters",
                sprsheet_prefix, d->tex_name, d->name, path, sprsheet_max_path);
  }
  sheet_open = true;
  sheet_generation = handle_new_generation();
  video_on_close(release_textures);
  if (preload) read_preload(mml_getval_str(&sprsheet_mml, preload));
}

void sprsheet_close() {
  if (!sheet_open) return;
  release_textures();
  mml_free(&sprsheet_mml);
  darray_free(&sprsheet_descs);
  dict_free(&sprsheet_dict);
  std::memset(name_cache, 0, sizeof name_cache);  // the next sheet's indices differ
  sheet_open = false;
  sheet_generation = handle_no_generation;
}

bool sprsheet_is_open() { return sheet_open; }

bool sprsheet_is_valid(SprHandle h) {
  return sheet_open && h.generation == sheet_generation && h.slot < sprsheet_descs.size;
}

uint32_t _sprsheet_count() { return sheet_open ? sprsheet_descs.size : 0; }
float _sprsheet_scale() { return sprsheet_scale; }

SprHandle sprsheet_get_handle(const char* name) {
  if (!sheet_open) LOG_ERROR("Sprite sheet used while none is open");
  NameHit* hit = name_slot(name);
  if (hit->text == name && hit->index < sprsheet_descs.size &&
      std::strcmp(darray_get<SprDesc>(&sprsheet_descs, hit->index)->name, name) == 0)
    return {hit->index, sheet_generation};
  uintptr_t index = dict_get(&sprsheet_dict, name);
  if (!index) LOG_ERROR("Sprite %s does not exist", name);
  *hit = {name, static_cast<uint32_t>(index - 1)};
  return {hit->index, sheet_generation};
}

void sprsheet_get_h(SprHandle h, TexHandle* tex, RectF* source) {
  const SprDesc* d = sprite_at(h);
  *tex = d->tex;
  *source = d->src;
}

void sprsheet_get(const char* name, TexHandle* tex, RectF* source) {
  sprsheet_get_h(sprsheet_get_handle(name), tex, source);
}

void sprsheet_get_anim_h(SprHandle h, uint32_t frame, TexHandle* tex, RectF* source) {
  const SprDesc* d = anim_at(h, frame);
  *tex = d->tex;
  uint32_t row = frame / d->per_row, col = frame % d->per_row;
  float w = d->src.right - d->src.left, h_ = d->src.bottom - d->src.top;
  source->left = d->src.left + static_cast<float>(col) * w;
  source->top = d->src.top + static_cast<float>(row) * h_;
  source->right = source->left + w;
  source->bottom = source->top + h_;
}

void sprsheet_get_anim(const char* name, uint32_t frame, TexHandle* tex, RectF* source) {
  sprsheet_get_anim_h(sprsheet_get_handle(name), frame, tex, source);
}

uint32_t sprsheet_get_anim_frames_h(SprHandle h) {
  const SprDesc* d = desc_at(h);
  if (d->frames <= 1) LOG_ERROR("Anim is a sprite");
  return d->frames;
}

uint32_t sprsheet_get_anim_frames(const char* name) {
  return sprsheet_get_anim_frames_h(sprsheet_get_handle(name));
}

void spr_draw(const char* name, uint32_t layer, RectF dest, Color tint) {
  const SprDesc* d = sprite_at(sprsheet_get_handle(name));
  // By name the sheet scale is not applied: a point is drawn at source size.
  draw_sprite(d, layer, dest, tint, 1.0f);
}

void spr_draw_h(SprHandle h, uint32_t layer, RectF dest, Color tint) {
  const SprDesc* d = sprite_at(h);
  draw_sprite(d, layer, dest, tint, sprsheet_scale);
}

void spr_draw_anim_h(SprHandle h, uint32_t frame, uint32_t layer, RectF dest, Color tint) {
  const SprDesc* d = anim_at(h, frame);
  uint32_t row = frame / d->per_row, col = frame % d->per_row;
  float u = d->draw_uv[0] + static_cast<float>(col) * d->uv_step[0];
  float v = d->draw_uv[1] + static_cast<float>(row) * d->uv_step[1];
  QueuedRect r = {d->tex, {u, v, u + d->uv_step[0], v + d->uv_step[1]},
                  sized_dest(dest, d->src, sprsheet_scale), tint, 0.0f};
  video_queue_rect(layer, &r);
}

void spr_draw_anim(const char* name, uint32_t frame, uint32_t layer, RectF dest, Color tint) {
  spr_draw_anim_h(sprsheet_get_handle(name), frame, layer, dest, tint);
}

void spr_draw_cntr_h(SprHandle h, uint32_t layer, Vec2 centre, float rotation, float scale,
                     Color tint) {
  const SprDesc* d = sprite_at(h);
  gfx_draw_textured_rect(d->tex, layer, &d->src, &centre, rotation, scale * sprsheet_scale, tint);
}

void spr_draw_cntr(const char* name, uint32_t layer, Vec2 centre, float rotation, float scale,
                   Color tint) {
  spr_draw_cntr_h(sprsheet_get_handle(name), layer, centre, rotation, scale, tint);
}

void spr_draw_anim_cntr_h(SprHandle h, uint32_t frame, uint32_t layer, Vec2 centre,
                          float rotation, float scale, Color tint) {
  TexHandle tex;
  RectF src;
  sprsheet_get_anim_h(h, frame, &tex, &src);
  gfx_draw_textured_rect(tex, layer, &src, &centre, rotation, scale * sprsheet_scale, tint);
}

void spr_draw_anim_cntr(const char* name, uint32_t frame, uint32_t layer, Vec2 centre,
                        float rotation, float scale, Color tint) {
  spr_draw_anim_cntr_h(sprsheet_get_handle(name), frame, layer, centre, rotation, scale, tint);
}

}  // namespace tarnix
