// The per-layer draw queues and their presentation into the window.
//
// Each batch of quads or lines is collected into one persistent vertex array
// and drawn with a single glDrawArrays (GL 1.1 client arrays): the pixels,
// the order and the counted batches are those of one immediate-mode quad per
// rect, without a call per vertex.
#include "platform/video.hpp"

#include <GL/gl.h>
#include <GL/glu.h>

#include <malloc.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/darray.hpp"
#include "core/hooks.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"
#include "platform/window.hpp"

extern "C" {
#include <stb/stb_image_write.h>
}

namespace tarnix {

namespace {

struct Vertex {
  float x, y;
  float s, t;
  Color color;
};

constexpr TexHandle no_texture = {0xFFFFFFFFu, handle_no_generation};

float x_size_factor = 0.0f;
float y_size_factor = 0.0f;
uint32_t frame = 0;
bool retro = false;
bool is_open = false;

VideoStats v_stats = {};
std::array<DArray, video_layers> rect_buckets;
std::array<DArray, video_layers> line_buckets;
DArray rects_out;  // scratch of the counting sort
DArray vertices;   // scratch of one batch
char* screenshot_path = nullptr;
// The pools released by video_close, in registration order.
CloseHooks close_hooks = {};

// The viewport last given to GL, in GL's terms (origin bottom-left).
std::array<GLint, 4> gl_viewport = {};

// Points GL's viewport at the part of the drawable the virtual resolution
// fills (window_viewport: the scale mode, the window's size now, HiDPI),
// when that has changed since the last frame.
void apply_viewport() {
  uint32_t drawable_width, drawable_height;
  window_drawable_size(&drawable_width, &drawable_height);
  const PixelRect vp = window_viewport();
  const std::array<GLint, 4> wanted = {
      vp.x, static_cast<GLint>(drawable_height) - vp.y - vp.height, vp.width, vp.height};
  if (wanted == gl_viewport) return;
  gl_viewport = wanted;
  glViewport(wanted[0], wanted[1], wanted[2], wanted[3]);
}

// The GL driver allocates and frees its per-frame vertex and bin buffers,
// which for large batches exceed malloc's mmap threshold: every frame would
// map fresh pages and fault them in (a software renderer spends a third of a
// busy frame there). Keeping such blocks in the heap lets frames reuse them.
// This changes malloc for the whole process, and is kept because it pays:
// the sprite scene of 10,000 moving sprites under Mesa's llvmpipe took 13.0
// CPU s and 262,000 page faults without it, 7.8 s and 10,000 with it (5,000
// rotated sprites: 21.1 s and 167,000 faults, against 18.1 s and 8,400).
void keep_large_blocks_in_heap() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

QueuedRect* layer_rects(uint32_t layer) {
  return static_cast<QueuedRect*>(rect_buckets[layer].data);
}

Vertex* push_vertices(uint32_t count) {
  darray_append_nulls(&vertices, count);
  return darray_get<Vertex>(&vertices, vertices.size - count);
}

void draw_vertices(GLenum mode) {
  auto* v = static_cast<Vertex*>(vertices.data);
  glVertexPointer(2, GL_FLOAT, sizeof(Vertex), &v->x);
  glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), &v->s);
  glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(Vertex), &v->color);
  glDrawArrays(mode, 0, static_cast<GLsizei>(vertices.size));
  vertices.size = 0;
}

void emit_rect(const QueuedRect& r) {
  Vec2 corners[4] = {{r.dest.left, r.dest.top},
                     {r.dest.right, r.dest.top},
                     {r.dest.right, r.dest.bottom},
                     {r.dest.left, r.dest.bottom}};
  if (r.rotation != 0.0f) {
    Vec2 c = rectf_center(&r.dest);
    for (Vec2& p : corners) p = vec2_add(c, vec2_rotate(vec2_sub(p, c), r.rotation));
  }
  const float st[4][2] = {
      {r.src[0], r.src[1]}, {r.src[2], r.src[1]}, {r.src[2], r.src[3]}, {r.src[0], r.src[3]}};
  Vertex* v = push_vertices(4);
  for (int i = 0; i < 4; i++) v[i] = {corners[i].x, corners[i].y, st[i][0], st[i][1], r.tint};
}

// Draws one layer's rects, grouped into batches by texture run; current is
// the bound texture, which carries over from layer to layer. A rect whose
// texture was freed after it was queued is left out.
void draw_layer_rects(uint32_t layer, TexHandle* current) {
  const DArray& bucket = rect_buckets[layer];
  bool batch_open = false;
  bool stale = false;
  for (uint32_t i = 0; i < bucket.size; i++) {
    const QueuedRect& r = layer_rects(layer)[i];
    if (r.tex != *current) {
      if (batch_open) {
        draw_vertices(GL_QUADS);
        v_stats.batches++;
        batch_open = false;
      }
      uint32_t gl_id = _get_gl_id(r.tex);
      stale = gl_id == 0;
      if (!stale) {
        glBindTexture(GL_TEXTURE_2D, gl_id);
        v_stats.texture_switches++;
      }
      *current = r.tex;
    }
    if (stale) continue;
    batch_open = true;
    emit_rect(r);
  }
  if (batch_open) {
    draw_vertices(GL_QUADS);
    v_stats.batches++;
  }
}

void draw_layer_lines(uint32_t layer) {
  const DArray& bucket = line_buckets[layer];
  if (bucket.size == 0) return;
  glDisable(GL_TEXTURE_2D);
  for (uint32_t i = 0; i < bucket.size; i++) {
    const QueuedLine& l = darray_get<QueuedLine>(&bucket, i)[0];
    Vertex* v = push_vertices(2);
    v[0] = {l.start.x, l.start.y, 0.0f, 0.0f, l.color};
    v[1] = {l.end.x, l.end.y, 0.0f, 0.0f, l.color};
  }
  draw_vertices(GL_LINES);
  glEnable(GL_TEXTURE_2D);
}

// Reads the finished frame back and writes it as a PNG, top row first.
void write_screenshot() {
  uint32_t drawable_width, drawable_height;
  window_drawable_size(&drawable_width, &drawable_height);
  int w = static_cast<int>(drawable_width), h = static_cast<int>(drawable_height);
  auto* pixels = static_cast<unsigned char*>(MEM_ALLOC(size_t(w) * h * 4));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  // The frame has no meaningful alpha (it is cleared to transparent black).
  for (size_t i = 3; i < size_t(w) * h * 4; i += 4) pixels[i] = 255;
  // GL's first row is the bottom one: write the rows bottom-up.
  int stride = w * 4;
  if (!stbi_write_png(screenshot_path, w, h, 4, pixels + size_t(h - 1) * stride, -stride))
    LOG_WARNING("Unable to write screenshot %s", screenshot_path);
  mem_free(pixels);
  mem_free(screenshot_path);
  screenshot_path = nullptr;
}

}  // namespace

void _video_sort_queues() {
  for (uint32_t layer = 0; layer < video_layers; layer++)
    if (_video_sort_layer(layer_rects(layer), rect_buckets[layer].size, &rects_out))
      v_stats.sorted_layers++;
}

void _video_clear_queues() {
  for (uint32_t layer = 0; layer < video_layers; layer++) {
    rect_buckets[layer].size = 0;
    line_buckets[layer].size = 0;
  }
}

bool _video_sort_layer(QueuedRect* rects, uint32_t n, DArray* scratch) {
  if (n <= 2) return false;
  if (n <= 8) {
    for (uint32_t i = 1; i < n; i++) {
      QueuedRect r = rects[i];
      uint32_t j = i;
      for (; j > 0 && rects[j - 1].tex.slot > r.tex.slot; j--) rects[j] = rects[j - 1];
      rects[j] = r;
    }
    return true;
  }

  std::array<uint32_t, 256> counts{};
  uint32_t distinct = 0, changes = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t key = rects[i].tex.slot & 0xFFu;
    if (counts[key]++ == 0) distinct++;
    if (i > 0 && rects[i].tex != rects[i - 1].tex) changes++;
  }
  if (distinct <= 2 || changes == distinct) return true;

  uint32_t total = 0;
  for (uint32_t& c : counts) {
    uint32_t here = c;
    c = total;
    total += here;
  }
  if (scratch->reserved < n) darray_reserve(scratch, std::max(2 * scratch->reserved, n));
  auto* out = static_cast<QueuedRect*>(scratch->data);
  for (uint32_t i = 0; i < n; i++) out[counts[rects[i].tex.slot & 0xFFu]++] = rects[i];
  std::memcpy(rects, out, sizeof(QueuedRect) * n);
  return true;
}

void video_init_ex(uint32_t width, uint32_t height, uint32_t virtual_width,
                   uint32_t virtual_height, const char* caption, bool fullscreen) {
  keep_large_blocks_in_heap();
  window_open(width, height, caption, fullscreen);
  window_set_virtual_size(virtual_width, virtual_height);

  glEnable(GL_TEXTURE_2D);
  glShadeModel(GL_SMOOTH);
  glClearDepth(1.0);
  gl_viewport = {};
  apply_viewport();
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluOrtho2D(0.0, virtual_width, virtual_height, 0.0);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);

  frame = 0;
  x_size_factor = static_cast<float>(virtual_width) / static_cast<float>(width);
  y_size_factor = static_cast<float>(virtual_height) / static_cast<float>(height);

  v_stats = {};
  v_stats.layers = video_layers;
  v_stats.layer_rects = static_cast<uint32_t*>(MEM_CALLOC(video_layers, sizeof(uint32_t)));
  v_stats.layer_lines = static_cast<uint32_t*>(MEM_CALLOC(video_layers, sizeof(uint32_t)));

  rects_out = DARRAY_CREATE(sizeof(QueuedRect), 32);
  vertices = DARRAY_CREATE(sizeof(Vertex), 256);
  _tex_table_create();
  for (uint32_t layer = 0; layer < video_layers; layer++) {
    rect_buckets[layer] = DARRAY_CREATE(sizeof(QueuedRect), 32);
    line_buckets[layer] = DARRAY_CREATE(sizeof(QueuedLine), 32);
  }
  is_open = true;
  LOG_INFO("Video initialized");
}

void video_init(uint32_t width, uint32_t height, const char* caption) {
  video_init_ex(width, height, width, height, caption, false);
}

void video_init_exr(uint32_t width, uint32_t height, uint32_t virtual_width,
                    uint32_t virtual_height, const char* caption, bool fullscreen) {
  retro = true;
  video_init_ex(width, height, virtual_width, virtual_height, caption, fullscreen);
}

void video_on_close(void (*release)()) { hooks_add(&close_hooks, release, "video_close"); }

void video_close() {
  if (!is_open) return;
  hooks_run(&close_hooks);
  window_close();
  mem_free(v_stats.layer_rects);
  mem_free(v_stats.layer_lines);
  v_stats.layer_rects = v_stats.layer_lines = nullptr;
  _tex_table_destroy();
  darray_free(&rects_out);
  darray_free(&vertices);
  for (uint32_t layer = 0; layer < video_layers; layer++) {
    darray_free(&rect_buckets[layer]);
    darray_free(&line_buckets[layer]);
  }
  mem_free(screenshot_path);
  screenshot_path = nullptr;
  is_open = false;
  LOG_INFO("Video closed");
}

bool video_is_open() { return is_open; }
bool video_is_retro() { return retro; }

void video_present() {
  if (!is_open) return;
  v_stats.frame = frame + 1;
  v_stats.textures = _tex_slot_count();
  v_stats.sorted_layers = v_stats.batches = v_stats.rects = v_stats.lines = 0;
  v_stats.texture_switches = 0;
  for (uint32_t layer = 0; layer < video_layers; layer++) {
    v_stats.layer_rects[layer] = rect_buckets[layer].size;
    v_stats.layer_lines[layer] = line_buckets[layer].size;
  }
  _video_sort_queues();

  apply_viewport();
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  TexHandle current = no_texture;
  for (uint32_t layer = 0; layer < video_layers; layer++) {
    draw_layer_rects(layer, &current);
    draw_layer_lines(layer);
    v_stats.batches++;
    v_stats.rects += rect_buckets[layer].size;
    v_stats.lines += line_buckets[layer].size;
  }
  if (screenshot_path) write_screenshot();
  window_swap();
  frame++;
  _video_clear_queues();
}

void video_draw_rect_rotated(TexHandle tex, uint32_t layer, const RectF* source,
                             const RectF* dest, float rotation, Color tint) {
  if (!is_open) return;
  uint32_t tw, th;
  tex_size(tex, &tw, &th);
  if (tw == 0) return;  // a freed texture: nothing to draw
  auto w = static_cast<float>(tw), h = static_cast<float>(th);
  RectF s = source ? *source : RectF{0.0f, 0.0f, w, h};
  RectF d = *dest;
  if (d.right == 0.0f && d.bottom == 0.0f)
    d = {d.left, d.top, d.left + (s.right - s.left), d.top + (s.bottom - s.top)};
  QueuedRect r = {tex, {s.left / w, s.top / h, s.right / w, s.bottom / h}, d, tint, rotation};
  darray_append(&rect_buckets[layer], &r);
}

void video_draw_rect(TexHandle tex, uint32_t layer, const RectF* source, const RectF* dest,
                     Color tint) {
  video_draw_rect_rotated(tex, layer, source, dest, 0.0f, tint);
}

void video_queue_rect(uint32_t layer, const QueuedRect* rect) {
  if (is_open) darray_append(&rect_buckets[layer], rect);
}

void video_draw_line(uint32_t layer, const Vec2* start, const Vec2* end, Color color) {
  if (!is_open) return;
  QueuedLine l = {*start, *end, color};
  darray_append(&line_buckets[layer], &l);
}

bool video_start_platform() { return window_start_system() == nullptr; }

void video_get_native_resolution(uint32_t* width, uint32_t* height) {
  window_native_size(width, height);
}

const VideoStats* video_stats() { return &v_stats; }
uint32_t video_get_frame() { return frame; }
float video_x_size_factor() { return x_size_factor; }
float video_y_size_factor() { return y_size_factor; }

void video_screenshot(const char* path) {
  mem_free(screenshot_path);
  screenshot_path = STRCLONE(path);
}

}  // namespace tarnix
