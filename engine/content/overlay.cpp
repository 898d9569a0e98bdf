// The debug overlay. The figures of the latest frames are kept in rings of
// history entries; the panel shows their averages (summed when drawn) and a
// bar per frame. The
// panel draws through the video's overlay pass, so it sees none of the
// layers' blend modes, shaders or canvases and counts in none of the
// game's statistics.
#include "content/overlay.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "content/font.hpp"
#include "platform/input.hpp"
#include "platform/sound.hpp"
#include "platform/texture.hpp"
#include "platform/video.hpp"

namespace tarnix {

namespace {

constexpr uint32_t history = 120;  // frames in the graph and the averages
constexpr const char* font_name = "error-font";

// Layout, in drawable pixels.
constexpr float margin = 8.0f;   // from the window's corner
constexpr float padding = 6.0f;  // inside the panel
constexpr float bar_width = 2.0f;
constexpr float graph_height = 48.0f;
constexpr float graph_full_ms = 100.0f / 3.0f;  // a bar this long fills the graph
constexpr float graph_mark_ms = 50.0f / 3.0f;   // the 60 fps line
constexpr float gap = 4.0f;                     // around the graph

// Colours (red in the low byte, alpha in the high one).
constexpr Color panel_color = 0xD8181818u;
constexpr Color text_color = 0xFFFFFFFFu;
constexpr Color mark_color = 0x80FFFFFFu;
constexpr Color fast_color = 0xFF40D040u;   // green: within a 60 Hz frame
constexpr Color slow_color = 0xFF30C0E0u;   // amber: within two
constexpr Color late_color = 0xFF4040FFu;   // red: longer

// The layers of the overlay's own pass.
constexpr uint32_t panel_layer = 0;
constexpr uint32_t graph_layer = 1;
constexpr uint32_t text_layer = 2;

bool on = false;

// The latest frames' milliseconds, oldest first from `next` once full.
using Ring = std::array<float, history>;
Ring frame_ring, update_ring, render_ring, present_ring;
uint32_t recorded = 0;  // entries in the rings, at most history
uint32_t next = 0;      // where the next frame goes
uint64_t last_end_ns = 0;  // the previous overlay_end_frame while on; 0: none
uint64_t script_bytes = 0;

FontFace face = {};
bool face_loaded = false;
bool face_missing = false;  // looked for in vain since the window opened

void release_face() {
  if (face_loaded) _font_face_free(&face);
  face_loaded = false;
  face_missing = false;
}

void load_face() {
  char folder[font_engine_path_size], bft[font_engine_path_size];
  if (!font_engine_files(font_name, folder, bft)) {
    face_missing = true;
    return;
  }
  video_on_close(release_face);
  _font_face_load(bft, 1.0f, folder, &face);
  face_loaded = true;
}

void clear_rings() {
  for (Ring* r : {&frame_ring, &update_ring, &render_ring, &present_ring}) *r = {};
  recorded = next = 0;
  last_end_ns = 0;
}

float average(const Ring& r) {
  float sum = 0.0f;
  for (uint32_t i = 0; i < recorded; i++) sum += r[i];
  return recorded ? sum / static_cast<float>(recorded) : 0.0f;
}

float ns_to_ms(uint64_t ns) { return static_cast<float>(static_cast<double>(ns) / 1e6); }

// "12.3 KiB" or "4.56 MiB".
void format_bytes(char* out, size_t size, uint64_t bytes) {
  auto b = static_cast<double>(bytes);
  if (bytes < (uint64_t{1} << 20))
    std::snprintf(out, size, "%.1f KiB", b / 1024.0);
  else
    std::snprintf(out, size, "%.2f MiB", b / (1024.0 * 1024.0));
}

constexpr uint32_t max_lines = 8;
constexpr uint32_t line_size = 64;
using Lines = std::array<std::array<char, line_size>, max_lines>;

// Writes line *n of the panel's text and moves *n on.
[[gnu::format(printf, 3, 4)]] void add_line(Lines* lines, uint32_t* n, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf((*lines)[(*n)++].data(), line_size, format, args);
  va_end(args);
}

// The panel's text; the graph goes after the first line.
uint32_t write_lines(Lines* lines) {
  uint32_t n = 0;
  float frame_ms = average(frame_ring);
  float longest = 0.0f;
  for (uint32_t i = 0; i < recorded; i++) longest = std::max(longest, frame_ring[i]);
  if (frame_ms > 0.0f)
    add_line(lines, &n, "%.1f fps  %.2f ms  max %.1f", 1000.0 / frame_ms, double(frame_ms),
             double(longest));
  else
    add_line(lines, &n, "-- fps");
  add_line(lines, &n, "update  %6.2f ms", double(average(update_ring)));
  add_line(lines, &n, "render  %6.2f ms", double(average(render_ring)));
  add_line(lines, &n, "present %6.2f ms", double(average(present_ring)));
  const VideoStats* stats = video_stats();
  add_line(lines, &n, "quads %u  draw calls %u", stats->quads, stats->draw_calls);
  // The panel's own atlas is not the game's.
  uint32_t textures;
  uint64_t texture_bytes;
  tex_usage(&textures, &texture_bytes);
  uint32_t w = 0, h = 0;
  if (face_loaded) tex_size(face.texture, &w, &h);
  if (w && textures) {
    textures--;
    texture_bytes -= uint64_t{w} * h * 4;
  }
  char amount[32];
  format_bytes(amount, sizeof amount, texture_bytes);
  add_line(lines, &n, "textures %u  %s", textures, amount);
  format_bytes(amount, sizeof amount, script_bytes);
  add_line(lines, &n, "Lua %s", amount);
  add_line(lines, &n, "sounds playing %u", sound_sources_in_use());
  return n;
}

Color bar_color(float ms) {
  if (ms <= graph_mark_ms + 1.0f) return fast_color;
  return ms <= 2.0f * graph_mark_ms + 1.0f ? slow_color : late_color;
}

void draw_graph(float left, float top) {
  float bottom = top + graph_height;
  uint32_t first = recorded == history ? next : 0;
  for (uint32_t i = 0; i < recorded; i++) {
    float ms = frame_ring[(first + i) % history];
    float h = std::min(ms / graph_full_ms, 1.0f) * graph_height;
    float x = left + static_cast<float>(history - recorded + i) * bar_width;
    RectF bar = {x, bottom - h, x + bar_width, bottom};
    video_draw_fill_rect(graph_layer, &bar, bar_color(ms));
  }
  float mark_y = bottom - graph_mark_ms / graph_full_ms * graph_height;
  RectF mark = {left, mark_y, left + static_cast<float>(history) * bar_width, mark_y + 1.0f};
  video_draw_fill_rect(graph_layer, &mark, mark_color);
}

// The video's overlay pass: queues the panel, in drawable pixels.
void draw() {
  if (!face_loaded && !face_missing) load_face();
  Lines lines;
  uint32_t n = write_lines(&lines);
  float line_height = face_loaded ? face.data.line_height * face.scale : 0.0f;
  float advance = face_loaded ? face.data.glyphs['M'].advance * face.scale : 0.0f;
  float text_width = 0.0f;
  for (uint32_t i = 0; i < n; i++)
    text_width = std::max(text_width, advance * static_cast<float>(std::strlen(lines[i].data())));
  float graph_width = static_cast<float>(history) * bar_width;
  float width = std::max(text_width, graph_width) + 2.0f * padding;
  float height = 2.0f * padding + static_cast<float>(n) * line_height + 2.0f * gap + graph_height;
  RectF panel = {margin, margin, margin + width, margin + height};
  video_draw_fill_rect(panel_layer, &panel, panel_color);

  float x = margin + padding, y = margin + padding;
  for (uint32_t i = 0; i < n; i++) {
    if (face_loaded) {
      Vec2 pos = {x, y};
      _font_face_draw(face, lines[i].data(), text_layer, &pos, text_color);
    }
    y += line_height;
    if (i == 0) {
      draw_graph(x, y + gap);
      y += graph_height + 2.0f * gap;
    }
  }
}

}  // namespace

void overlay_set(bool turn_on) {
  if (turn_on && !on) clear_rings();
  if (!turn_on) release_face();
  on = turn_on;
  video_set_overlay(on ? draw : nullptr);
}

bool overlay_is_on() { return on; }

uint64_t overlay_clock_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

void overlay_end_frame(const OverlayFrame& frame) {
  if (key_code_down(key_f1)) {
    overlay_set(!on);
    return;
  }
  if (!on) return;
  uint64_t now = overlay_clock_ns();
  script_bytes = frame.script_bytes;
  if (last_end_ns != 0) {
    frame_ring[next] = ns_to_ms(now - last_end_ns);
    update_ring[next] = ns_to_ms(frame.update_ns);
    render_ring[next] = ns_to_ms(frame.render_ns);
    present_ring[next] = ns_to_ms(frame.present_ns);
    next = (next + 1) % history;
    recorded = std::min(recorded + 1, history);
  }
  last_end_ns = now;
}

}  // namespace tarnix
