// Drawing helpers above the draw queue (outlines made of lines, centred
// textured rects, point transforms) and plain operations on caller-owned
// 32-bit images (sampling, blur, blend, downscale, blit, fill, TGA output).
#pragma once

#include <cstdint>

#include "core/geometry.hpp"
#include "platform/texture.hpp"

namespace tarnix {

// --- outline primitives: queued lines ---
// An X of two lines, 10 pixels wide, centred on point.
void gfx_draw_point(uint32_t layer, const Vec2* point, Color color);
void gfx_draw_rect(uint32_t layer, const RectF* rect, Color color);
// The rect's outline turned by rotation and scaled about its centre.
void gfx_draw_rect_rotscale(uint32_t layer, const RectF* rect, float rotation, float scale,
                            Color color);
// A closed outline through count points (one degenerate line for 1, none for 0).
void gfx_draw_poly(uint32_t layer, const Vec2* points, uint32_t count, Color color);
void gfx_draw_tri(uint32_t layer, const Triangle* tri, Color color);
// A regular polygon of segments sides inscribed in the circle; none for 0.
void gfx_draw_circle_ex(uint32_t layer, const Vec2* centre, float radius, Color color,
                        uint32_t segments);
void gfx_draw_circle(uint32_t layer, const Vec2* centre, float radius, Color color);

// Queues a texture region centred on centre, scaled and then rotated about
// it. A null source, or one whose right and bottom are both 0, is the whole
// texture.
void gfx_draw_textured_rect(TexHandle tex, uint32_t layer, const RectF* source,
                            const Vec2* centre, float rotation, float scale, Color tint);

// Scales, then rotates, then translates the points in place.
void gfx_transform(Vec2* points, uint32_t count, const Vec2* translation, float rotation,
                   float scale);

// --- image operations: row-major Color arrays owned by the caller ---
// The pixel at (x, y) with the coordinates clamped to the image.
Color gfx_sample_img(const Color* image, uint32_t width, uint32_t height, int32_t x, int32_t y);
// Separable 7-tap blur (2 4 8 14 8 4 2, over 42) of every channel, in place;
// the image's edge pixels repeat beyond it.
void gfx_blur(Color* image, uint32_t width, uint32_t height);
// Source over destination by the source's alpha; the destination's alpha stays.
Color gfx_blend(Color dst, Color src);
// A new tracked image of width/2 x height/2, each pixel the mean of a 2 x 2
// block (the odd last row or column is dropped). Free with mem_free.
Color* gfx_downscale(const Color* image, uint32_t width, uint32_t height);
// Blends src over dst with its corner at (x, y), clipped to dst; src repeats
// and is scrolled by (u, v). The placed source must overlap dst.
void gfx_blit_ex(Color* dst, uint32_t dst_width, uint32_t dst_height, const Color* src,
                 uint32_t src_width, uint32_t src_height, int32_t x, int32_t y, uint32_t u,
                 uint32_t v);
void gfx_blit(Color* dst, uint32_t dst_width, uint32_t dst_height, const Color* src,
              uint32_t src_width, uint32_t src_height, int32_t x, int32_t y);
// Sets left <= x < right, top <= y < bottom; the rect must lie in the image.
void gfx_fill(Color* image, uint32_t width, uint32_t height, Color color, uint32_t left,
              uint32_t top, uint32_t right, uint32_t bottom);
// Writes an uncompressed 32-bit TGA; non-zero on success.
int gfx_save_tga(const char* path, const Color* image, uint32_t width, uint32_t height);

}  // namespace tarnix
