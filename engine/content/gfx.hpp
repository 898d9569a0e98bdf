// Drawing helpers above the draw queue.
#pragma once

#include <cstdint>

#include "core/geometry.hpp"
#include "platform/texture.hpp"

namespace tarnix {

// Queues a texture region centred on centre, scaled and then rotated about
// it. A null source, or one whose right and bottom are both 0, is the whole
// texture.
void gfx_draw_textured_rect(TexHandle tex, uint32_t layer, const RectF* source,
                            const Vec2* centre, float rotation, float scale, Color tint);

}  // namespace tarnix
