// The per-layer draw queues and their presentation, on OpenGL 3.3 core.
//
// A pass draws one queue set into one target (a canvas or the screen): its
// vertices are written straight into one streaming vertex buffer (a ring,
// mapped once per pass without synchronisation and orphaned when it wraps),
// quads indexed by one static index buffer, lines after them. Then a draw
// call per batch: a run of one texture in a layer, or a layer's lines. Blend
// state and shader change only between layers. The pixels are those of the
// fixed-function renderer this replaced: straight alpha, the same
// projection, each quad split along the diagonal Mesa used for quad primitives.
#include "platform/video.hpp"

#include <epoxy/gl.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/darray.hpp"
#include "core/hooks.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"
#include "core/pool.hpp"
#include "platform/input.hpp"
#include "platform/window.hpp"

extern "C" {
#include <stb/stb_image_write.h>
}

namespace tarnix {

const char* const video_blend_names[video_blend_modes] = {
    "alpha", "add", "multiply", "screen", "replace", "premultiplied"};

namespace {

struct Vertex {
  float x, y;
  float s, t;
  Color color;
};

// The rects and lines queued for one target.
struct QueueSet {
  std::array<DArray, video_layers> rects;
  std::array<DArray, video_layers> lines;
};

// What the shader does besides the blend factors: colour passed as is,
// output premultiplied (for factors that need it), or the tint
// premultiplied (for premultiplied sources such as canvases).
enum ShaderMode : GLint { straight = 0, premultiply_output = 1, premultiply_tint = 2 };

struct BlendState {
  GLenum src_rgb, dst_rgb, src_alpha, dst_alpha;
  ShaderMode mode;
};

// In the order of BlendMode. "alpha" is the classic straight-alpha blend;
// its alpha channel accumulates coverage, so a canvas ends up holding
// premultiplied colour. The others change colour only, except "replace".
constexpr BlendState blend_states[video_blend_modes] = {
    {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, straight},
    {GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE, straight},
    {GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE, premultiply_output},
    {GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE, premultiply_output},
    {GL_ONE, GL_ZERO, GL_ONE, GL_ZERO, premultiply_output},
    {GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, premultiply_tint},
};

// A texture sent to a shader, bound to its own unit whenever the shader draws.
struct ShaderTexture {
  GLint location;
  TexHandle tex;
};
constexpr uint32_t shader_textures = 7;  // units 1-7; unit 0 is the quad's

// A shader is built once per ShaderMode, so that the mode costs nothing
// per pixel (and the built-in straight-alpha program stays the plain
// texture-times-colour that software renderers have fast paths for).
struct ShaderVariant {
  GLuint program;
  GLint transform;  // uniform locations; -1 when the shader does not use one
  GLint time;
  uint32_t pass;  // the last pass whose transform and time it was given
};

struct ShaderProgram {
  ShaderVariant variants[3];  // by ShaderMode
  ShaderTexture textures[shader_textures];
  uint32_t texture_count;
};

constexpr TexHandle no_texture = {0xFFFFFFFFu, handle_no_generation};
// The white texture of lines and filled shapes: a handle that is never a
// table slot, sorted like any other.
constexpr TexHandle white_texture = {0xFFFFFFFEu, 0xFFFFFFFEu};
// QueuedRect.rotation of a quad given by its four corners (a piece of a
// filled circle): dest holds corners 0 and 1, src corners 2 and 3.
constexpr float corners_marker = std::numeric_limits<float>::quiet_NaN();

uint32_t virtual_width = 0;
uint32_t virtual_height = 0;
float x_size_factor = 0.0f;
float y_size_factor = 0.0f;
uint32_t frame = 0;
bool retro = false;
bool is_open = false;
uint32_t flip_next = 0;

VideoStats v_stats = {};
uint32_t frame_quads = 0;       // counted since the last present
uint32_t frame_draw_calls = 0;

// On a software rasterizer (Mesa's llvmpipe or softpipe) the buffer swap
// waits until the frame is rasterized, and the rasterizer's threads then
// idle while the game computes the next frame. There the finished frame is
// flushed and its swap deferred to the start of the next present (or to
// before the pacer waits, so a game that keeps up shows each frame as soon
// as before): the rasterizer works while the next update and render run,
// as a GPU does behind a driver's queue. 50,000 moving sprites under
// llvmpipe on two cores: about 4-8% more frames. A GPU driver queues swaps
// itself, so there a deferred swap would only add latency.
bool defer_swap = false;

QueueSet screen_queues;
QueueSet canvas_queues;  // for the canvas that is the target
QueueSet overlay_queues;  // filled by overlay_draw during a present
void (*overlay_draw)() = nullptr;
QueueSet* active = &screen_queues;
TexHandle target = no_texture;
bool target_clear = false;
Color target_clear_color = 0;
DArray rects_out;  // scratch of the counting sort
char* screenshot_path = nullptr;
// The pools released by video_close, in registration order.
CloseHooks close_hooks = {};

std::array<BlendMode, video_layers> layer_blend{};
std::array<ShaderHandle, video_layers> layer_shader{};
ShaderProgram default_program = {};
Pool<ShaderProgram> shaders;
char shader_log[4096];

GLuint vertex_array = 0;
GLuint vertex_buffer = 0;
GLuint index_buffer = 0;
GLuint white_gl = 0;
uint32_t ring_capacity = 0;  // bytes
uint32_t ring_used = 0;
uint32_t pass_number = 0;
float pass_transform[4] = {};

// One draw call of a pass.
struct Batch {
  uint32_t layer;
  GLuint texture;  // 0 for lines
  uint32_t first;  // first quad, or first vertex of lines
  uint32_t count;  // quads, or vertices of lines
};
DArray batches;  // of Batch, kept between passes

// The GL driver allocates and frees large per-frame buffers (llvmpipe's
// scenes, the orphaned vertex buffer), which exceed malloc's mmap
// threshold: every frame would map fresh pages and fault them in. Keeping
// such blocks in the heap lets frames reuse them. This changes malloc for
// the whole process, and is kept because it pays: 10,000 moving sprites
// under Mesa's llvmpipe took 8.8-9.1 CPU s and 140,000 page faults without
// it, 6.9 s and 13,700 with it.
void keep_large_blocks_in_heap() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

// --- shaders ---

// The colour and the texture coordinate need no perspective (w is 1):
// that spares the rasterizer work per pixel and gives the same values.
// The colour is not flat, although a quad, a line or a piece of a circle
// has one colour (the same at every vertex, so it interpolates to exactly
// that colour): Mesa's llvmpipe draws the two triangles of an unturned
// quad as one rectangle, with no edge tests, only when no input is flat.
// GLSL ES 3.00 has no noperspective; there it is left out, with the same
// result.
constexpr const char* vertex_source = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texcoord;
layout(location = 2) in vec4 tint;
uniform vec4 tarnix_transform;
noperspective out vec2 uv;
noperspective out vec4 colour;
void main() {
  uv = texcoord;
  colour = tint;
  gl_Position = vec4(position * tarnix_transform.xy + tarnix_transform.zw, 0.0, 1.0);
}
)";

// What every fragment shader is given, by mode; the user's source follows,
// with its own line numbers.
constexpr const char* fragment_headers[3] = {
    "#version 330 core\n#define TARNIX_MODE 0\n", "#version 330 core\n#define TARNIX_MODE 1\n",
    "#version 330 core\n#define TARNIX_MODE 2\n"};
constexpr const char* fragment_interface = R"(noperspective in vec2 uv;
noperspective in vec4 colour;
uniform sampler2D tex;
uniform float time;
#line 1
)";

constexpr const char* fragment_main = R"(
out vec4 tarnix_colour;
void main() {
#if TARNIX_MODE == 2
  tarnix_colour = effect(vec4(colour.rgb * colour.a, colour.a), tex, uv);
#elif TARNIX_MODE == 1
  vec4 c = effect(colour, tex, uv);
  tarnix_colour = vec4(c.rgb * c.a, c.a);
#else
  tarnix_colour = effect(colour, tex, uv);
#endif
}
)";

constexpr const char* default_effect = R"(
vec4 effect(vec4 colour, sampler2D tex, vec2 uv) { return texture(tex, uv) * colour; }
)";

// Compiles one stage; false with the log in shader_log.
bool compile(GLuint shader, const char* const* parts, GLsizei count) {
  glShaderSource(shader, count, parts, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) glGetShaderInfoLog(shader, sizeof shader_log, nullptr, shader_log);
  return ok != 0;
}

// Builds one variant from an effect function; program 0 (log in
// shader_log) on failure.
ShaderVariant build_variant(const char* effect, ShaderMode mode) {
  shader_log[0] = '\0';
  GLuint vs = glCreateShader(GL_VERTEX_SHADER);
  GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
  const char* fragment[] = {fragment_headers[mode], fragment_interface, effect, fragment_main};
  GLuint program = 0;
  if (compile(vs, &vertex_source, 1) && compile(fs, fragment, 4)) {
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      glGetProgramInfoLog(program, sizeof shader_log, nullptr, shader_log);
      glDeleteProgram(program);
      program = 0;
    }
  }
  glDeleteShader(vs);
  glDeleteShader(fs);
  ShaderVariant v = {program, -1, -1, 0};
  if (!program) return v;
  v.transform = glGetUniformLocation(program, "tarnix_transform");
  v.time = glGetUniformLocation(program, "time");
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "tex"), 0);
  return v;
}

void delete_program(ShaderProgram* p) {
  for (ShaderVariant& v : p->variants) glDeleteProgram(v.program);
}

// Builds every variant; false (log in shader_log) when one fails.
bool build_program(const char* effect, ShaderProgram* p) {
  *p = {};
  for (int mode = 0; mode < 3; mode++) {
    p->variants[mode] = build_variant(effect, static_cast<ShaderMode>(mode));
    if (!p->variants[mode].program) {
      delete_program(p);
      return false;
    }
  }
  return true;
}

ShaderProgram* program_of(ShaderHandle h) {
  ShaderProgram* p = pool_get(&shaders, h);
  return p ? p : &default_program;
}

GLuint gl_texture_of(TexHandle tex) { return tex == white_texture ? white_gl : _get_gl_id(tex); }

// Makes p current for a layer drawn with mode: the pass's transform and
// time the first time in a pass, its textures.
void use_program(ShaderProgram* p, ShaderMode mode) {
  ShaderVariant& v = p->variants[mode];
  glUseProgram(v.program);
  if (v.pass != pass_number) {
    v.pass = pass_number;
    glUniform4fv(v.transform, 1, pass_transform);
    if (v.time >= 0) glUniform1f(v.time, time_ms() / 1000.0f);
  }
  for (uint32_t i = 0; i < p->texture_count; i++) {
    glActiveTexture(GL_TEXTURE1 + i);
    GLuint id = _get_gl_id(p->textures[i].tex);
    glBindTexture(GL_TEXTURE_2D, id ? id : white_gl);
  }
  if (p->texture_count) glActiveTexture(GL_TEXTURE0);
}

// --- the vertex ring and the index buffer ---

// Quads drawn between two flushes, and so at most in one draw call. A
// software rasterizer such as Mesa's llvmpipe bins every triangle up to a
// flush before its threads start to rasterize: a flush every few thousand
// quads lets them rasterize while the rest of the pass is binned, and each
// scene's data is still in the cache when they do. The draws and their
// order are the same, and so are the pixels.
constexpr uint32_t flush_quads = 4096;
static_assert(4 * flush_quads <= 65536, "a draw's vertices are indexed by 16 bits");

// Fills the index buffer: 0 1 3, 1 2 3 for each quad of a draw call (its
// vertices start at the call's base vertex), the diagonal along which Mesa
// split the quads of the fixed-function renderer.
void fill_index_buffer() {
  auto* idx = static_cast<uint16_t*>(MEM_ALLOC(size_t(flush_quads) * 6 * sizeof(uint16_t)));
  for (uint32_t q = 0; q < flush_quads; q++) {
    uint16_t* i = idx + size_t(q) * 6;
    const uint32_t corner[6] = {0, 1, 3, 1, 2, 3};
    for (int k = 0; k < 6; k++) i[k] = static_cast<uint16_t>(q * 4 + corner[k]);
  }
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(flush_quads) * 6 * sizeof(uint16_t), idx,
               GL_STATIC_DRAW);
  mem_free(idx);
}

// Maps room for count vertices in the ring and points the vertex arrays at
// it. The range was never used by a draw since the buffer was last orphaned,
// so no synchronisation is needed.
Vertex* map_vertices(uint32_t count) {
  uint32_t bytes = count * sizeof(Vertex);
  if (ring_used + bytes > ring_capacity) {
    if (bytes > ring_capacity) {
      ring_capacity = ring_capacity ? ring_capacity : 1u << 20;
      while (ring_capacity < 2 * bytes) ring_capacity *= 2;
    }
    glBufferData(GL_ARRAY_BUFFER, ring_capacity, nullptr, GL_STREAM_DRAW);
    ring_used = 0;
  }
  uintptr_t base = ring_used;
  ring_used += (bytes + 63u) & ~63u;
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                        reinterpret_cast<void*>(base + offsetof(Vertex, x)));
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                        reinterpret_cast<void*>(base + offsetof(Vertex, s)));
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex),
                        reinterpret_cast<void*>(base + offsetof(Vertex, color)));
  return static_cast<Vertex*>(glMapBufferRange(
      GL_ARRAY_BUFFER, static_cast<GLintptr>(base), bytes,
      GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT));
}

void emit_rect(const QueuedRect& r, Vertex* v) {
  Vec2 corners[4] = {{r.dest.left, r.dest.top},
                     {r.dest.right, r.dest.top},
                     {r.dest.right, r.dest.bottom},
                     {r.dest.left, r.dest.bottom}};
  if (r.rotation != 0.0f) {
    if (std::isnan(r.rotation)) {
      corners[1] = {r.dest.right, r.dest.bottom};
      corners[2] = {r.src[0], r.src[1]};
      corners[3] = {r.src[2], r.src[3]};
      for (int i = 0; i < 4; i++) v[i] = {corners[i].x, corners[i].y, 0.5f, 0.5f, r.tint};
      return;
    }
    Vec2 c = rectf_center(&r.dest);
    for (Vec2& p : corners) p = vec2_add(c, vec2_rotate(vec2_sub(p, c), r.rotation));
  }
  v[0] = {corners[0].x, corners[0].y, r.src[0], r.src[1], r.tint};
  v[1] = {corners[1].x, corners[1].y, r.src[2], r.src[1], r.tint};
  v[2] = {corners[2].x, corners[2].y, r.src[2], r.src[3], r.tint};
  v[3] = {corners[3].x, corners[3].y, r.src[0], r.src[3], r.tint};
}

// --- passes ---

QueuedRect* layer_rects(const QueueSet& q, uint32_t layer) {
  return static_cast<QueuedRect*>(q.rects[layer].data);
}

void add_batch(uint32_t layer, GLuint texture, uint32_t first, uint32_t count) {
  Batch b = {layer, texture, first, count};
  darray_append(&batches, &b);
}

// Writes a pass's vertices and lists its batches. A rect whose texture was
// freed after it was queued is left out, and so is one that would draw the
// pass's own canvas into itself. Counts batches and binds as the
// statistics define them: the bound texture carries over between layers.
void write_pass(const QueueSet& q, GLuint own_texture) {
  uint32_t quads = 0, line_vertices = 0;
  for (uint32_t layer = 0; layer < video_layers; layer++) {
    quads += q.rects[layer].size;
    line_vertices += 2 * q.lines[layer].size;
  }
  batches.size = 0;
  if (quads + line_vertices == 0) return;
  Vertex* v = map_vertices(4 * quads + line_vertices);
  Vertex* line_v = v + 4 * quads;
  uint32_t quad = 0, line = 0;
  TexHandle current = no_texture;
  GLuint current_gl = 0;
  for (uint32_t layer = 0; layer < video_layers; layer++) {
    const QueuedRect* rects = layer_rects(q, layer);
    uint32_t n = q.rects[layer].size;
    uint32_t first = quad;
    for (uint32_t i = 0; i < n; i++) {
      const QueuedRect& r = rects[i];
      if (r.tex != current) {
        if (quad > first) {
          add_batch(layer, current_gl, first, quad - first);
          v_stats.batches++;
        }
        first = quad;
        current = r.tex;
        current_gl = gl_texture_of(r.tex);
        if (current_gl == own_texture) current_gl = 0;
        if (current_gl != 0) v_stats.texture_switches++;
      }
      if (current_gl == 0) continue;
      emit_rect(r, v + 4 * quad);
      quad++;
    }
    if (quad > first) {
      add_batch(layer, current_gl, first, quad - first);
      v_stats.batches++;
    }
    uint32_t lines = q.lines[layer].size;
    if (lines) {
      for (uint32_t i = 0; i < lines; i++) {
        const QueuedLine& l = darray_get<QueuedLine>(&q.lines[layer], i)[0];
        line_v[line + 2 * i] = {l.start.x, l.start.y, 0.5f, 0.5f, l.color};
        line_v[line + 2 * i + 1] = {l.end.x, l.end.y, 0.5f, 0.5f, l.color};
      }
      add_batch(layer, 0, 4 * quads + line, 2 * lines);
      line += 2 * lines;
    }
    v_stats.batches++;
    v_stats.rects += n;
    v_stats.lines += lines;
  }
  glUnmapBuffer(GL_ARRAY_BUFFER);
}

// The layer's blend mode and shader; with plain set, straight alpha and the
// built-in shader whatever the layer is set to.
void apply_layer_state(uint32_t layer, bool plain) {
  BlendMode mode = plain ? BlendMode::alpha : layer_blend[layer];
  const BlendState& b = blend_states[static_cast<uint32_t>(mode)];
  glBlendFuncSeparate(b.src_rgb, b.dst_rgb, b.src_alpha, b.dst_alpha);
  use_program(plain ? &default_program : program_of(layer_shader[layer]), b.mode);
}

// Draws the queue set into the bound framebuffer with the pass's
// transform, and empties it. plain: see apply_layer_state.
void draw_pass(QueueSet* q, GLuint own_texture, bool plain = false) {
  pass_number++;
  write_pass(*q, own_texture);
  uint32_t state_layer = video_layers;  // the layer whose state is set
  GLuint bound = 0;
  uint32_t unflushed = 0;  // quads drawn since the last flush
  for (uint32_t i = 0; i < batches.size; i++) {
    const Batch& b = darray_get<Batch>(&batches, i)[0];
    if (b.layer != state_layer) {
      apply_layer_state(b.layer, plain);
      state_layer = b.layer;
    }
    if (b.texture == 0) {
      if (bound != white_gl) glBindTexture(GL_TEXTURE_2D, bound = white_gl);
      glDrawArrays(GL_LINES, static_cast<GLint>(b.first), static_cast<GLsizei>(b.count));
      frame_draw_calls++;
    } else {
      if (bound != b.texture) glBindTexture(GL_TEXTURE_2D, bound = b.texture);
      for (uint32_t done = 0; done < b.count;) {
        uint32_t n = std::min(flush_quads - unflushed, b.count - done);
        glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(n * 6), GL_UNSIGNED_SHORT,
                                 nullptr, static_cast<GLint>(4 * (b.first + done)));
        done += n;
        unflushed += n;
        frame_draw_calls++;
        if (unflushed == flush_quads) {
          glFlush();
          unflushed = 0;
        }
      }
      frame_quads += b.count;
    }
  }
  for (uint32_t layer = 0; layer < video_layers; layer++) {
    q->rects[layer].size = 0;
    q->lines[layer].size = 0;
  }
}

// The screen's viewport and projection: the part of the drawable the
// virtual resolution fills (window_viewport: the scale mode, the window's
// size now, HiDPI), y down. Set for every screen pass, since canvas passes
// set their own.
void apply_viewport() {
  uint32_t drawable_width, drawable_height;
  window_drawable_size(&drawable_width, &drawable_height);
  const PixelRect vp = window_viewport();
  glViewport(vp.x, static_cast<GLint>(drawable_height) - vp.y - vp.height, vp.width, vp.height);
  pass_transform[0] = static_cast<float>(2.0 / virtual_width);
  pass_transform[1] = static_cast<float>(-2.0 / virtual_height);
  pass_transform[2] = -1.0f;
  pass_transform[3] = 1.0f;
}

// The overlay's pass: the whole drawable, in its pixels, y down.
void apply_drawable_viewport(uint32_t width, uint32_t height) {
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  pass_transform[0] = static_cast<float>(2.0 / width);
  pass_transform[1] = static_cast<float>(-2.0 / height);
  pass_transform[2] = -1.0f;
  pass_transform[3] = 1.0f;
}

// A canvas's pass: its own pixels, y down in canvas units but stored with
// row 0 at the top of the image, as textures loaded from files are.
void apply_canvas_viewport(uint32_t width, uint32_t height) {
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  pass_transform[0] = static_cast<float>(2.0 / width);
  pass_transform[1] = static_cast<float>(2.0 / height);
  pass_transform[2] = -1.0f;
  pass_transform[3] = -1.0f;
}

void sort_queue_set(QueueSet* q) {
  for (uint32_t layer = 0; layer < video_layers; layer++)
    if (_video_sort_layer(layer_rects(*q, layer), q->rects[layer].size, &rects_out))
      v_stats.sorted_layers++;
}

void clear_queue_set(QueueSet* q) {
  for (uint32_t layer = 0; layer < video_layers; layer++) {
    q->rects[layer].size = 0;
    q->lines[layer].size = 0;
  }
}

// Draws what was queued for the target canvas into it; the screen becomes
// the target. A freed canvas has dropped its queue already.
void flush_canvas() {
  if (target == no_texture) return;
  GLuint framebuffer = _tex_framebuffer(target);
  if (framebuffer != 0) {
    uint32_t w, h;
    tex_size(target, &w, &h);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    if (target_clear) {
      auto channel = [](Color c, int shift) { return static_cast<float>((c >> shift) & 0xFFu) / 255.0f; };
      glClearColor(channel(target_clear_color, 0), channel(target_clear_color, 8),
                   channel(target_clear_color, 16), channel(target_clear_color, 24));
      glClear(GL_COLOR_BUFFER_BIT);
      glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    }
    apply_canvas_viewport(w, h);
    sort_queue_set(&canvas_queues);
    draw_pass(&canvas_queues, _get_gl_id(target));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  clear_queue_set(&canvas_queues);
  target = no_texture;
  active = &screen_queues;
}

// Lets overlay_draw queue into the overlay's queue set and draws it over the
// frame. The statistics are left as the game's own pass made them.
void draw_overlay() {
  uint32_t width, height;
  window_drawable_size(&width, &height);
  if (width == 0 || height == 0) return;
  const VideoStats kept = v_stats;
  const uint32_t kept_quads = frame_quads, kept_draw_calls = frame_draw_calls;
  const uint32_t kept_flip = flip_next;
  flip_next = 0;
  active = &overlay_queues;
  overlay_draw();
  active = &screen_queues;
  flip_next = kept_flip;
  apply_drawable_viewport(width, height);
  draw_pass(&overlay_queues, 0, true);
  v_stats = kept;
  frame_quads = kept_quads;
  frame_draw_calls = kept_draw_calls;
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

void create_queue_set(QueueSet* q) {
  for (uint32_t layer = 0; layer < video_layers; layer++) {
    q->rects[layer] = DARRAY_CREATE(sizeof(QueuedRect), 32);
    q->lines[layer] = DARRAY_CREATE(sizeof(QueuedLine), 32);
  }
}

void free_queue_set(QueueSet* q) {
  for (uint32_t layer = 0; layer < video_layers; layer++) {
    darray_free(&q->rects[layer]);
    darray_free(&q->lines[layer]);
  }
}

// The GL objects of the renderer, made once the context is current.
void create_gl_objects() {
  if (epoxy_gl_version() < 33)
    LOG_ERROR("Unable to set video mode: OpenGL 3.3 is needed, the driver offers %s",
              reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  glGenBuffers(1, &vertex_buffer);
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
  glGenBuffers(1, &index_buffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
  for (GLuint i = 0; i < 3; i++) glEnableVertexAttribArray(i);
  ring_capacity = ring_used = 0;
  fill_index_buffer();

  const uint32_t white = 0xFFFFFFFFu;
  glGenTextures(1, &white_gl);
  glBindTexture(GL_TEXTURE_2D, white_gl);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &white);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  if (!build_program(default_effect, &default_program))
    LOG_ERROR("Unable to set video mode: the built-in shader fails: %s", shader_log);
  pass_number = 0;
  glEnable(GL_BLEND);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  defer_swap = renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"));
}

// The uniform's type; GL_NONE when the program has no active uniform name.
GLenum uniform_type(GLuint program, const char* name) {
  if (glGetUniformLocation(program, name) < 0) return GL_NONE;
  GLint count = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
  for (GLint i = 0; i < count; i++) {
    char found[256];
    GLint size = 0;
    GLenum type = GL_NONE;
    glGetActiveUniform(program, static_cast<GLuint>(i), sizeof found, nullptr, &size, &type,
                       found);
    if (std::strcmp(found, name) == 0) return type;
  }
  return GL_NONE;
}

}  // namespace

void _video_sort_queues() { sort_queue_set(&screen_queues); }

void _video_clear_queues() {
  clear_queue_set(&screen_queues);
  clear_queue_set(&canvas_queues);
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

void video_init_ex(uint32_t width, uint32_t height, uint32_t vwidth, uint32_t vheight,
                   const char* caption, bool fullscreen) {
  keep_large_blocks_in_heap();
  window_open(width, height, caption, fullscreen);
  window_set_virtual_size(vwidth, vheight);
  create_gl_objects();

  virtual_width = vwidth;
  virtual_height = vheight;
  frame = 0;
  x_size_factor = static_cast<float>(vwidth) / static_cast<float>(width);
  y_size_factor = static_cast<float>(vheight) / static_cast<float>(height);

  v_stats = {};
  v_stats.layers = video_layers;
  v_stats.layer_rects = static_cast<uint32_t*>(MEM_CALLOC(video_layers, sizeof(uint32_t)));
  v_stats.layer_lines = static_cast<uint32_t*>(MEM_CALLOC(video_layers, sizeof(uint32_t)));
  frame_quads = frame_draw_calls = 0;

  rects_out = DARRAY_CREATE(sizeof(QueuedRect), 32);
  batches = DARRAY_CREATE(sizeof(Batch), 64);
  _tex_table_create();
  create_queue_set(&screen_queues);
  create_queue_set(&canvas_queues);
  create_queue_set(&overlay_queues);
  active = &screen_queues;
  target = no_texture;
  layer_blend.fill(BlendMode::alpha);
  layer_shader.fill(pool_no_handle);
  flip_next = 0;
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

void video_close() { video_close_ex(false); }

void video_close_ex(bool keep_window) {
  if (!is_open) {
    if (!keep_window && window_is_open()) window_close();  // kept by an earlier close
    return;
  }
  hooks_run(&close_hooks);
  for (uint32_t i = 0; i < pool_slot_count(&shaders); i++)
    if (pool_at(&shaders, i)) LOG_WARNING("Shader still unfreed!");
  pool_clear(&shaders);
  window_close_ex(keep_window);
  mem_free(v_stats.layer_rects);
  mem_free(v_stats.layer_lines);
  v_stats.layer_rects = v_stats.layer_lines = nullptr;
  target = no_texture;
  active = &screen_queues;
  _tex_table_destroy();
  darray_free(&rects_out);
  darray_free(&batches);
  free_queue_set(&screen_queues);
  free_queue_set(&canvas_queues);
  free_queue_set(&overlay_queues);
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
  flush_canvas();
  for (uint32_t layer = 0; layer < video_layers; layer++) {
    v_stats.layer_rects[layer] = screen_queues.rects[layer].size;
    v_stats.layer_lines[layer] = screen_queues.lines[layer].size;
  }
  _video_sort_queues();

  window_show_frame();  // the previous frame, when its swap was deferred
  glClear(GL_COLOR_BUFFER_BIT);
  apply_viewport();
  draw_pass(&screen_queues, 0);
  if (overlay_draw) draw_overlay();
  if (screenshot_path) write_screenshot();
  if (defer_swap) {
    glFlush();
    window_swap_later();
  } else {
    window_swap();
  }
  v_stats.quads = frame_quads;
  v_stats.draw_calls = frame_draw_calls;
  frame_quads = frame_draw_calls = 0;
  frame++;
}

void video_set_flip(uint32_t flip) { flip_next = flip; }

void video_set_overlay(void (*draw)()) { overlay_draw = draw; }

namespace {

void queue_rect(uint32_t layer, const QueuedRect& rect) {
  if (flip_next == 0) {
    darray_append(&active->rects[layer], &rect);
    return;
  }
  QueuedRect r = rect;
  if (flip_next & video_flip_x) std::swap(r.src[0], r.src[2]);
  if (flip_next & video_flip_y) std::swap(r.src[1], r.src[3]);
  darray_append(&active->rects[layer], &r);
}

}  // namespace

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
  queue_rect(layer, {tex, {s.left / w, s.top / h, s.right / w, s.bottom / h}, d, tint, rotation});
}

void video_draw_rect(TexHandle tex, uint32_t layer, const RectF* source, const RectF* dest,
                     Color tint) {
  video_draw_rect_rotated(tex, layer, source, dest, 0.0f, tint);
}

void video_queue_rect(uint32_t layer, const QueuedRect* rect) {
  if (is_open) queue_rect(layer, *rect);
}

void video_draw_line(uint32_t layer, const Vec2* start, const Vec2* end, Color color) {
  if (!is_open) return;
  QueuedLine l = {*start, *end, color};
  darray_append(&active->lines[layer], &l);
}

void video_draw_fill_rect(uint32_t layer, const RectF* rect, Color color) {
  if (!is_open) return;
  QueuedRect r = {white_texture, {0.0f, 0.0f, 1.0f, 1.0f}, *rect, color, 0.0f};
  darray_append(&active->rects[layer], &r);
}

void video_draw_fill_circle(uint32_t layer, Vec2 centre, float radius, Color color) {
  if (!is_open || !(radius > 0.0f)) return;
  // Segments about 3 units long (at least 16, at most 512, an even count):
  // each quad is the centre and three points of the rim, two fan triangles.
  float wanted = std::ceil(2.0f * 3.14159265f * radius / 3.0f / 2.0f);
  uint32_t pairs = static_cast<uint32_t>(std::clamp(wanted, 8.0f, 256.0f));
  float step = 2.0f * 3.14159265f / static_cast<float>(2 * pairs);
  auto rim = [&](uint32_t i) {
    float a = step * static_cast<float>(i);
    return Vec2{centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)};
  };
  Vec2 p = rim(0);
  for (uint32_t k = 0; k < pairs; k++) {
    Vec2 m = rim(2 * k + 1), n = rim(2 * k + 2 == 2 * pairs ? 0 : 2 * k + 2);
    QueuedRect r = {white_texture, {m.x, m.y, n.x, n.y}, {centre.x, centre.y, p.x, p.y}, color,
                    corners_marker};
    darray_append(&active->rects[layer], &r);
    p = n;
  }
}

// --- layers, canvases and shaders ---

void video_set_layer_blend(uint32_t layer, BlendMode mode) { layer_blend[layer] = mode; }
void video_set_layer_shader(uint32_t layer, ShaderHandle shader) {
  layer_shader[layer] = shader;
}

uint32_t video_max_canvas_size() {
  GLint max_size = 0, max_renderbuffer = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &max_renderbuffer);
  return static_cast<uint32_t>(std::min(max_size, max_renderbuffer));
}

TexHandle video_canvas(uint32_t width, uint32_t height) {
  if (!is_open) return pool_no_handle;
  return _tex_add_canvas(width, height);
}

bool video_set_target(TexHandle canvas, bool clear, Color clear_color) {
  if (!is_open) return true;
  bool to_screen = canvas == pool_no_handle;
  if (target != no_texture && !to_screen && canvas != target) return false;
  if (to_screen) {
    flush_canvas();
    return true;
  }
  if (target == no_texture) {
    target = canvas;
    target_clear = clear;
    target_clear_color = clear_color;
    active = &canvas_queues;
  } else if (clear) {  // the same canvas again: a clear drops what it got
    clear_queue_set(&canvas_queues);
    target_clear = true;
    target_clear_color = clear_color;
  }
  return true;
}

TexHandle video_target() { return target == no_texture ? pool_no_handle : target; }

void _video_canvas_freed(TexHandle canvas) {
  if (canvas != target) return;
  clear_queue_set(&canvas_queues);
  target = no_texture;
  active = &screen_queues;
}

ShaderHandle video_shader(const char* source, const char** log) {
  *log = nullptr;
  if (!is_open) return pool_no_handle;
  ShaderProgram p;
  if (!build_program(source, &p)) {
    *log = shader_log;
    return pool_no_handle;
  }
  return pool_add(&shaders, p);
}

bool video_shader_is_valid(ShaderHandle shader) { return pool_get(&shaders, shader) != nullptr; }

void video_shader_free(ShaderHandle shader) {
  ShaderProgram* p = pool_get(&shaders, shader);
  if (!p) return;
  delete_program(p);
  pool_remove(&shaders, shader);
}

UniformResult video_shader_send(ShaderHandle shader, const char* name, const float* values,
                                uint32_t count) {
  ShaderProgram* p = pool_get(&shaders, shader);
  if (!p) return UniformResult::missing;
  GLenum type = uniform_type(p->variants[0].program, name);
  if (type == GL_NONE) return UniformResult::missing;
  GLenum wanted = count == 1 ? GL_FLOAT : count == 2 ? GL_FLOAT_VEC2 : GL_FLOAT_VEC4;
  if (type != wanted) return UniformResult::wrong_type;
  for (const ShaderVariant& v : p->variants) {
    glUseProgram(v.program);
    GLint location = glGetUniformLocation(v.program, name);
    if (count == 1) glUniform1f(location, values[0]);
    else if (count == 2) glUniform2f(location, values[0], values[1]);
    else glUniform4f(location, values[0], values[1], values[2], values[3]);
  }
  return UniformResult::ok;
}

UniformResult video_shader_send_texture(ShaderHandle shader, const char* name, TexHandle tex) {
  ShaderProgram* p = pool_get(&shaders, shader);
  if (!p) return UniformResult::missing;
  GLuint first = p->variants[0].program;
  GLenum type = uniform_type(first, name);
  if (type == GL_NONE) return UniformResult::missing;
  GLint location = glGetUniformLocation(first, name);
  if (type != GL_SAMPLER_2D || location == glGetUniformLocation(first, "tex"))
    return UniformResult::wrong_type;
  uint32_t i = 0;
  while (i < p->texture_count && p->textures[i].location != location) i++;
  if (i == shader_textures) return UniformResult::too_many_textures;
  if (i == p->texture_count) {
    p->texture_count++;
    for (const ShaderVariant& v : p->variants) {
      glUseProgram(v.program);
      glUniform1i(glGetUniformLocation(v.program, name), static_cast<GLint>(i + 1));
    }
  }
  p->textures[i] = {location, tex};
  return UniformResult::ok;
}

const char* video_shader_uniform_type(ShaderHandle shader, const char* name) {
  ShaderProgram* p = pool_get(&shaders, shader);
  switch (p ? uniform_type(p->variants[0].program, name) : GL_NONE) {
    case GL_FLOAT: return "float";
    case GL_FLOAT_VEC2: return "vec2";
    case GL_FLOAT_VEC3: return "vec3";
    case GL_FLOAT_VEC4: return "vec4";
    case GL_INT: return "int";
    case GL_BOOL: return "bool";
    case GL_SAMPLER_2D: return "sampler2D";
    case GL_FLOAT_MAT2: return "mat2";
    case GL_FLOAT_MAT3: return "mat3";
    case GL_FLOAT_MAT4: return "mat4";
    default: return "?";
  }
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
