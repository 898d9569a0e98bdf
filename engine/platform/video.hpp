// Video output: an OpenGL 3.3 core renderer (shaders, one streaming vertex
// buffer) in the window (window.hpp), a virtual resolution filling it as the
// scale mode says, and the layered draw queue. Rects and lines are queued
// into 16 layers during a frame; video_present sorts each layer's rects by
// texture, draws layer 0 first and swaps the buffers. Each layer has a blend
// mode and a shader; canvases are textures that queued draws can be
// directed into.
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
  // What the GPU was given for the frame (canvases included): quads (a rect
  // or a fill is one, a filled circle several) and draw calls.
  uint32_t quads;
  uint32_t draw_calls;
};

// How a layer's pixels are combined with what is under them. Colours are
// straight (not premultiplied); a canvas stores premultiplied colour.
enum class BlendMode : uint8_t { alpha, add, multiply, screen, replace, premultiplied };
inline constexpr uint32_t video_blend_modes = 6;
// The script names of the modes, in the enum's order.
extern const char* const video_blend_names[video_blend_modes];

using ShaderHandle = Handle;

// Mirroring of queued rects (video_set_flip).
inline constexpr uint32_t video_flip_x = 1;
inline constexpr uint32_t video_flip_y = 2;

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
// As video_close; with keep_window the window itself stays on the screen
// (only its GL context goes), and the next video_init* takes it: a restart
// (tarnix --watch) without the window closing and opening again. A later
// video_close without video open closes such a kept window.
void video_close_ex(bool keep_window);
bool video_is_open();
// Registers a pool whose things hold textures (fonts, sprite sheets, ...):
// video_close calls release before the texture table goes, so the pool
// frees its things and their textures. Registering twice is ignored.
void video_on_close(void (*release)());
bool video_is_retro();

// Draws the frame's queues and swaps the buffers; while no window is open it
// only empties the queues.
void video_present();
// A pass drawn over every frame (the debug overlay), or null for none.
// video_present calls draw after the screen's queue is drawn, before a screenshot is read and the buffers swap; what it
// queues goes into a queue set of its own, drawn in drawable pixels (origin
// top-left, whatever the virtual resolution) with straight alpha and the
// built-in shader, whatever the layers are set to. It counts in none of the
// statistics.
void video_set_overlay(void (*draw)());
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
// Filled shapes in one colour, through the same queue as rects (they use an
// internal white texture, so they batch like any texture).
void video_draw_fill_rect(uint32_t layer, const RectF* rect, Color color);
void video_draw_fill_circle(uint32_t layer, Vec2 centre, float radius, Color color);
// Mirrors the rects queued from now on (video_flip_x, video_flip_y: the
// source swapped left-right, top-bottom) until set back to 0. Bindings set
// it around one drawing call.
void video_set_flip(uint32_t flip);

// --- layers, canvases and shaders ---

// The blend mode and the shader (pool_no_handle: the built-in one) of a
// layer, read whenever the layer is drawn; they last until changed.
void video_set_layer_blend(uint32_t layer, BlendMode mode);
void video_set_layer_shader(uint32_t layer, ShaderHandle shader);

// A canvas: a w x h texture (powers of two, at most video_max_canvas_size())
// that can also be drawn into; transparent at first. Draw it as any texture,
// free it with tex_free.
TexHandle video_canvas(uint32_t width, uint32_t height);
uint32_t video_max_canvas_size();
// Directs what is queued from now on into canvas (pool_no_handle: the
// screen). What was queued for a canvas is drawn into it when the target
// changes and at the latest by the next present, before the screen's
// queue; the screen's queue waits for the present. With clear set, the
// canvas is first cleared to clear_color. Returns false (and changes
// nothing) when a canvas is already the target and canvas is another one.
bool video_set_target(TexHandle canvas, bool clear, Color clear_color);
// The canvas being drawn into, or pool_no_handle.
TexHandle video_target();
// Called by tex_free when a canvas goes: what was queued into it is
// dropped and the screen becomes the target again.
void _video_canvas_freed(TexHandle canvas);

// Compiles a fragment shader: source defines
//   vec4 effect(vec4 colour, sampler2D tex, vec2 uv)
// and may read the uniform `time` (seconds). On failure returns
// pool_no_handle and points *log at the compiler's message (valid until
// the next call).
ShaderHandle video_shader(const char* source, const char** log);
bool video_shader_is_valid(ShaderHandle shader);
void video_shader_free(ShaderHandle shader);
// What video_shader_send found; ok when the value was set.
enum class UniformResult { ok, missing, wrong_type, too_many_textures };
// Sets a uniform of the shader: count 1, 2 or 4 floats (float, vec2, vec4).
UniformResult video_shader_send(ShaderHandle shader, const char* name, const float* values,
                                uint32_t count);
UniformResult video_shader_send_texture(ShaderHandle shader, const char* name, TexHandle tex);
// The GLSL type name of a uniform ("vec3"), for messages; "?" when unknown.
const char* video_shader_uniform_type(ShaderHandle shader, const char* name);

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
