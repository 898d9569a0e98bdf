#include "content/gfx.hpp"

#include "platform/video.hpp"

namespace tarnix {

void gfx_draw_textured_rect(TexHandle tex, uint32_t layer, const RectF* source,
                            const Vec2* centre, float rotation, float scale, Color tint) {
  RectF whole;
  if (!source || (source->right == 0.0f && source->bottom == 0.0f)) {
    uint32_t w, h;
    tex_size(tex, &w, &h);
    whole = {0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)};
    source = &whole;
  }
  float half_w = (source->right - source->left) * scale * 0.5f;
  float half_h = (source->bottom - source->top) * scale * 0.5f;
  RectF dest = {centre->x - half_w, centre->y - half_h, centre->x + half_w, centre->y + half_h};
  video_draw_rect_rotated(tex, layer, source, &dest, rotation, tint);
}

}  // namespace tarnix
