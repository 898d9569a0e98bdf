// The error screen. It runs while the process is ending, so it keeps to
// static buffers, mutes the log below ERROR (opening a window, loading the
// font and replacing the game's window would otherwise add lines to a log
// that should read as it does without the screen) and never fails fatally
// for reasons of its own: without SDL video it shows nothing, without its
// font it shows a plain screen.
#include "content/error_screen.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "content/font.hpp"
#include "content/overlay.hpp"
#include "core/log.hpp"
#include "platform/input.hpp"
#include "platform/video.hpp"
#include "platform/window.hpp"

namespace tarnix {

namespace {

// The size of a window opened for the screen, and the least size of one that
// replaces the game's window.
constexpr uint32_t min_width = 800;
constexpr uint32_t min_height = 600;
constexpr float margin = 16.0f;
constexpr float band_height = 6.0f;
constexpr Color band_color = 0xFF3030D0u;     // red
constexpr Color title_color = 0xFF6060FFu;    // light red
constexpr Color message_color = 0xFFFFFFFFu;  // white
constexpr Color details_color = 0xFFB0B0B0u;  // grey
constexpr Color hint_color = 0xFF808080u;
constexpr const char* font_file = "error-font";

// The laid-out text: lines packed one after another, each NUL-terminated.
constexpr int max_lines = 256;
char text[32768];
struct Line {
  uint32_t offset;
  Color color;
};
Line lines[max_lines];
int n_lines = 0;
uint32_t text_used = 0;

void add_line(const char* start, size_t length, Color color) {
  if (n_lines == max_lines || text_used + length + 1 > sizeof text) return;
  lines[n_lines++] = {text_used, color};
  std::memcpy(text + text_used, start, length);
  text_used += static_cast<uint32_t>(length);
  text[text_used++] = '\0';
}

// Adds s as lines of at most columns characters: its own line breaks are
// kept, tabs become four spaces, and a long line breaks after the last space
// that fits (or within a word that is longer than a line).
void add_wrapped(const char* s, uint32_t columns, Color color) {
  char line[1024];
  if (columns >= sizeof line) columns = sizeof line - 1;
  while (true) {
    size_t n = 0;
    size_t last_space = 0;  // length up to and including the last space
    const char* p = s;
    for (; *p && *p != '\n' && n < columns; p++) {
      if (*p == '\t') {
        for (int i = 0; i < 4 && n < columns; i++) line[n++] = ' ';
        last_space = n;
      } else {
        line[n++] = *p;
        if (*p == ' ') last_space = n;
      }
    }
    bool wrapped = *p && *p != '\n';
    if (wrapped && last_space > 0 && *p != ' ') {
      // Give the characters after the last space back to the next line.
      size_t extra = n - last_space;
      p -= extra;
      n = last_space;
    }
    add_line(line, n, color);
    if (!*p) return;
    if (wrapped && *p == ' ') p++;  // the space at a break is not carried over
    s = *p == '\n' ? p + 1 : p;
  }
}

// Loads the screen's font; false when its files are missing.
bool load_font(FontHandle* font) {
  char folder[font_engine_path_size], bft[font_engine_path_size];
  if (!font_engine_files(font_file, folder, bft)) return false;
  // The game may hold every font slot; it has ended, so the last one is taken.
  bool full = true;
  for (uint32_t slot = 0; slot < font_pool_size; slot++)
    full = full && font_is_valid(_font_in_slot(slot));
  if (full) font_free(_font_in_slot(font_pool_size - 1));
  *font = font_load_exp(bft, 1.0f, folder);
  return true;
}

// Replaces the game's window (its virtual resolution may be anything) by
// one of the same size whose pixels are the drawing units, or opens one.
// With keep_window the game's window (or one kept from a restart) is taken
// over instead of being closed and opened again.
bool open_window(uint32_t* width, uint32_t* height, bool* replaced, bool keep_window) {
  *width = min_width;
  *height = min_height;
  *replaced = video_is_open() || (keep_window && window_is_open());
  if (*replaced) {
    uint32_t w, h;
    window_size(&w, &h);
    *width = std::max(w, min_width);
    *height = std::max(h, min_height);
    video_close_ex(keep_window);
  }
  // Checked here so that a display that can't be reached skips the screen
  // instead of ending the process with a different fatal error.
  if (!video_start_platform()) return false;
  video_init(*width, *height, "tarnix: script error");
  return true;
}

void draw_band(uint32_t width) {
  for (float y = 0.5f; y < band_height; y += 1.0f) {
    Vec2 a{0.0f, y}, b{static_cast<float>(width), y};
    video_draw_line(0, &a, &b, band_color);
  }
}

}  // namespace

bool error_screen_enabled() {
  const char* setting = std::getenv("TARNIX_ERROR_SCREEN");
  if (setting && std::strcmp(setting, "0") == 0) return false;
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

void error_screen_show(const char* message, const char* details) {
  error_screen_show_ex(message, details, nullptr);
}

ErrorScreenEnd error_screen_show_ex(const char* message, const char* details, bool (*until)()) {
  if (!error_screen_enabled()) return ErrorScreenEnd::not_shown;
  // The debug overlay belongs to the game, not to this screen.
  overlay_set(false);
  // Standard output is often a pipe (a launcher, a test): what the game
  // printed must be out before the screen waits for the user.
  std::fflush(stdout);
  std::fflush(stderr);
  uint32_t previous_level = log_set_level(log_level_error);
  uint32_t width, height;
  bool replaced;
  if (!open_window(&width, &height, &replaced, until != nullptr)) {
    log_set_level(previous_level);
    return ErrorScreenEnd::not_shown;
  }

  FontHandle font = {};
  bool has_font = load_font(&font);
  float line_height = 0.0f;
  n_lines = 0;
  text_used = 0;
  if (has_font) {
    line_height = font_height(font);
    float advance = font_width(font, "M");
    auto columns = static_cast<uint32_t>((width - 2 * margin) / (advance > 0 ? advance : 8));
    if (columns == 0) columns = 1;
    add_wrapped("Error", columns, title_color);
    add_wrapped("", columns, message_color);
    add_wrapped(message, columns, message_color);
    if (*details) {
      add_wrapped("", columns, message_color);
      add_wrapped(details, columns, details_color);
    }
    add_wrapped("", columns, message_color);
    add_wrapped(until ? "Fix the file to restart the game, or press Escape or close the window "
                        "to quit."
                      : "Press Escape or close the window to quit.",
                columns, hint_color);
  }

  if (const char* shot = std::getenv("TARNIX_ERROR_SCREEN_SHOT")) video_screenshot(shot);
  ErrorScreenEnd end = ErrorScreenEnd::closed;
  while (true) {
    draw_band(width);
    for (int i = 0; i < n_lines; i++) {
      Vec2 pos{margin, margin + band_height + static_cast<float>(i) * line_height};
      if (pos.y + line_height > static_cast<float>(height)) break;
      font_draw(font, text + lines[i].offset, 1, &pos, lines[i].color);
    }
    video_present();
    if (!system_update() || key_down(ekey_quit)) break;
    if (until && until()) {
      end = ErrorScreenEnd::until;
      break;
    }
  }
  // What the screen opened itself is released, so the memory report at exit
  // reads as it would without the screen; a window that replaced the game's
  // stays open as the game's did. A restarting game (until) takes the
  // window over, and its restart releases the font with the other fonts.
  if (!replaced && !until) {
    if (has_font) font_free(font);
    video_close();
  }
  log_set_level(previous_level);
  return end;
}

}  // namespace tarnix
