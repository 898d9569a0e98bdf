// The sprite sheet: one MML description naming every sprite ("img") and
// animation ("anim") of a game, with the texture and source rectangle of
// each. Entries are found by name or by handle (their index with the open
// sheet's generation: core/handle.hpp); textures load on first use, or at
// init for the entries of the "preload" list. One sheet is open at a time.
// Every error in a description or a lookup is fatal, a stale handle
// included: callers that take handles from elsewhere check sprsheet_is_valid.
//
// The sheet owns the textures it loads (tex_owner names it): it hands their
// handles out for drawing, frees them on close, and the script layer refuses
// to free them.
#pragma once

#include <cstdint>

#include "core/geometry.hpp"
#include "core/handle.hpp"
#include "platform/texture.hpp"

namespace tarnix {

using SprHandle = Handle;

inline constexpr uint32_t sprsheet_max_prefix = 63;  // characters
inline constexpr uint32_t sprsheet_max_path = 127;   // prefix + texture name

// Reads the description at path; a sheet still open is closed first.
void sprsheet_init(const char* path);
// Releases every texture the sheet loaded, the description and the entries.
void sprsheet_close();
bool sprsheet_is_open();
// Whether h names an entry of the open sheet (not of a sheet closed since).
bool sprsheet_is_valid(SprHandle h);
uint32_t _sprsheet_count();
float _sprsheet_scale();

SprHandle sprsheet_get_handle(const char* name);

void sprsheet_get(const char* name, TexHandle* tex, RectF* source);
void sprsheet_get_h(SprHandle h, TexHandle* tex, RectF* source);
void sprsheet_get_anim(const char* name, uint32_t frame, TexHandle* tex, RectF* source);
void sprsheet_get_anim_h(SprHandle h, uint32_t frame, TexHandle* tex, RectF* source);
uint32_t sprsheet_get_anim_frames(const char* name);
uint32_t sprsheet_get_anim_frames_h(SprHandle h);

// Into a destination rectangle; one whose right and bottom are both 0 is a
// point, drawn at the source's size (times the sheet scale, except by name in
// spr_draw).
void spr_draw(const char* name, uint32_t layer, RectF dest, Color tint);
void spr_draw_h(SprHandle h, uint32_t layer, RectF dest, Color tint);
void spr_draw_anim(const char* name, uint32_t frame, uint32_t layer, RectF dest, Color tint);
void spr_draw_anim_h(SprHandle h, uint32_t frame, uint32_t layer, RectF dest, Color tint);
// Centred on centre, scaled by scale times the sheet scale, then rotated.
void spr_draw_cntr(const char* name, uint32_t layer, Vec2 centre, float rotation, float scale,
                   Color tint);
void spr_draw_cntr_h(SprHandle h, uint32_t layer, Vec2 centre, float rotation, float scale,
                     Color tint);
void spr_draw_anim_cntr(const char* name, uint32_t frame, uint32_t layer, Vec2 centre,
                        float rotation, float scale, Color tint);
void spr_draw_anim_cntr_h(SprHandle h, uint32_t frame, uint32_t layer, Vec2 centre,
                          float rotation, float scale, Color tint);

}  // namespace tarnix
