// Video output: an OpenGL 1.x renderer in the window (window.hpp), a virtual
// resolution filling it as the scale mode says, and the layered draw queue. Rects and lines
// are queued into 16 layers during a frame; video_present sorts each layer's
// rects by texture, draws layer 0 first and swaps the buffers.
#pragma once

#include <cstdint>

#include "core/darray.hpp"
#include "core/geometry.hpp"
#include "platform/texture.hpp"

namespace tarnix {

inline constexpr uint32_t video_layers = 16;

struct VideoStats {
  uint32_t frame;
  uint32_t textures;
  uint32_t sorted_layers;
  uint32_t batches;
  uint32_t rects;
  uint32_t lines;
  uint32_t texture_switches;
  uint32_t layers;
  uint32_t* layer_rects;  // 16 counts: rects queued per layer
  uint32_t* layer_lines;  // 16 counts: lines queued per layer
};

// One queued textured rectangle; src is in texture fractions (0-1).
struct QueuedRect {
  TexHandle tex;
  float src[4];  // s0, t0, s1, t1
  RectF dest;
  Color tint;
  float rotation;  // radians, clockwise on screen, about the centre of dest
};

struct QueuedLine {
  Vec2 start;
  Vec2 end;
  Color color;
};

void video_init_ex(uint32_t width, uint32_t height, uint32_t virtual_width,
                   uint32_t virtual_height, const char* caption, bool fullscreen);
void video_init(uint32_t width, uint32_t height, const char* caption);
// As video_init_ex; textures loaded afterwards are sampled nearest-neighbour.
void video_init_exr(uint32_t width, uint32_t height, uint32_t virtual_width,
                    uint32_t virtual_height, const char* caption, bool fullscreen);
// Releases everything the window owned: first what the registered pools
// above still hold (video_on_close), then the textures and queues.
void video_close();
bool video_is_open();
// Registers a pool whose things hold textures (fonts, sprite sheets, ...):
// video_close calls release before the texture table goes, so the pool
// frees its things and their textures. Registering twice is ignored.
void video_on_close(void (*release)());
bool video_is_retro();

// Draws the frame's queues and swaps the buffers; while no window is open it
// only empties the queues.
void video_present();
// source in texture pixels (nullptr: the whole texture); a dest whose right
// and bottom are both 0 is a point at which the source is drawn at its size.
// A stale texture handle queues nothing.
void video_draw_rect_rotated(TexHandle tex, uint32_t layer, const RectF* source,
                             const RectF* dest, float rotation, Color tint);
void video_draw_rect(TexHandle tex, uint32_t layer, const RectF* source, const RectF* dest,
                     Color tint);
// Queues a rect whose source is already in texture fractions: for callers
// that queue many quads from a few textures and convert each source once
// (no texture lookup or division per quad).
void video_queue_rect(uint32_t layer, const QueuedRect* rect);
void video_draw_line(uint32_t layer, const Vec2* start, const Vec2* end, Color color);

// The desktop size; starts the platform first (fatal when it cannot).
void video_get_native_resolution(uint32_t* width, uint32_t* height);
// Starts SDL's timer and video, as the first video_init* does, on a driver
// that opens real windows (never a text-mode fallback); false when that is
// not possible (no display).
bool video_start_platform();
const VideoStats* video_stats();
uint32_t video_get_frame();
// Virtual size divided by window size, for converting pointer positions.
float video_x_size_factor();
float video_y_size_factor();

// Saves the frame completed by the next video_present as a PNG of the whole
// drawable, bars included (read back before the swap). Failure to write is a warning.
void video_screenshot(const char* path);

// Sorts every layer's queued rects (as video_present does first) and counts
// the sorted layers into the statistics; _video_clear_queues empties them.
void _video_sort_queues();
void _video_clear_queues();

// Stable reordering of one layer's rects by texture, as present does it:
// nothing for up to 2 rects, insertion sort for 3-8, a counting sort on the
// handle slot's low byte above that (skipped when at most two textures appear or
// the textures already form one run each). scratch is grown as needed.
// Returns whether the layer counts as sorted (more than 2 rects).
bool _video_sort_layer(QueuedRect* rects, uint32_t n, DArray* scratch);

}  // namespace tarnix
