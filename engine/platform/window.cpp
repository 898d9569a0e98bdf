// The window and its OpenGL context over SDL2, and the scale modes.
#include "platform/window.hpp"

#include <SDL.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/log.hpp"

namespace tarnix {

namespace {

bool started = false;
uint32_t native_width = 0;
uint32_t native_height = 0;

SDL_Window* window = nullptr;
SDL_GLContext context = nullptr;
bool swap_pending = false;  // a frame waits for window_show_frame
uint32_t virtual_width = 1;
uint32_t virtual_height = 1;
ScaleMode scale_mode = ScaleMode::stretch;

// The drivers of SDL2 that open a window with an OpenGL context on a
// desktop, in the order they are tried when SDL_VIDEODRIVER does not choose.
// SDL's others either draw nowhere (offscreen, dummy) or take over the
// console (KMS/DRM): a game started without a display must say so and end,
// not run invisibly or paint over the terminal.
constexpr const char* window_drivers[] = {"x11", "wayland"};

bool is_set(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// Whether the driver could find a display to connect to. libwayland writes
// to the terminal when it has no runtime folder to look in, and the game
// must say nothing there but its own fatal message.
bool may_try(const char* driver) {
  if (strcasecmp(driver, "wayland") == 0) return is_set("XDG_RUNTIME_DIR");
  return true;
}

bool is_window_driver(const char* name) {
  for (const char* d : window_drivers)
    if (strcasecmp(name, d) == 0) return true;
  return false;
}

// SDL names the driver it could not start; what was missing is the display.
const char* no_display_reason() {
  static char reason[512];
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  char displays[256];
  if (display && *display)
    std::snprintf(displays, sizeof displays, "DISPLAY=%s", display);
  else
    std::snprintf(displays, sizeof displays, "DISPLAY is not set");
  if (wayland && *wayland)
    std::snprintf(reason, sizeof reason, "No available video device (%s, WAYLAND_DISPLAY=%s)",
                  displays, wayland);
  else
    std::snprintf(reason, sizeof reason, "No available video device (%s)", displays);
  return reason;
}

}  // namespace

const char* window_start_system() {
  if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_WasInit(SDL_INIT_TIMER)) return nullptr;
  if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0) return SDL_GetError();
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  if (chosen && *chosen) {
    if (!is_window_driver(chosen)) {
      SDL_SetError("the video driver %s (SDL_VIDEODRIVER) opens no window; use %s", chosen,
                   window_drivers[0]);
      return SDL_GetError();
    }
    if (may_try(chosen) && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return nullptr;
    return no_display_reason();
  }
  // Unchosen, wayland is tried only where a compositor said where it is.
  for (const char* driver : window_drivers) {
    const bool wayland = strcasecmp(driver, "wayland") == 0;
    if (!may_try(driver) || (wayland && !is_set("WAYLAND_DISPLAY"))) continue;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return nullptr;
  }
  return no_display_reason();
}

void window_start_or_die() {
  if (const char* reason = window_start_system())
    LOG_ERROR("Unable to initialize SDL: %s", reason);
  if (!started) {
    // The desktop size, before any window changes it.
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
      native_width = static_cast<uint32_t>(mode.w);
      native_height = static_cast<uint32_t>(mode.h);
    }
  }
  started = true;
}

void window_native_size(uint32_t* width, uint32_t* height) {
  window_start_or_die();
  *width = native_width;
  *height = native_height;
}

void window_open(uint32_t width, uint32_t height, const char* caption, bool fullscreen) {
  window_start_or_die();
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);  // 2D: the queue's order is the depth
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  if (window) {
    // A window kept by window_close_ex: it takes the new size, caption and
    // mode, and gets a new context below.
    SDL_SetWindowTitle(window, caption);
    window_set(width, height, fullscreen);
  } else {
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                   (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    window = SDL_CreateWindow(caption, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              static_cast<int>(width), static_cast<int>(height), flags);
    if (!window) LOG_ERROR("Unable to set video mode: %s", SDL_GetError());
  }
  // The renderer is written for OpenGL 3.3 core. A driver that cannot make
  // such a context gets its default one, so that the renderer's version
  // check can say what the driver offers.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  context = SDL_GL_CreateContext(window);
  if (!context) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    context = SDL_GL_CreateContext(window);
  }
  if (!context) LOG_ERROR("Unable to set video mode: %s", SDL_GetError());
  // Adaptive vsync where offered (a late frame is shown at once rather than
  // a whole refresh later), else plain vsync, else none: the pacer keeps
  // frames 16 ms apart in every case.
  if (SDL_GL_SetSwapInterval(-1) != 0) SDL_GL_SetSwapInterval(1);
  virtual_width = width;
  virtual_height = height;
}

void window_set_virtual_size(uint32_t width, uint32_t height) {
  virtual_width = std::max(width, 1u);
  virtual_height = std::max(height, 1u);
}

void window_swap() {
  swap_pending = false;
  SDL_GL_SwapWindow(window);
}

void window_swap_later() { swap_pending = true; }

void window_show_frame() {
  if (swap_pending) window_swap();
}

void window_close() { window_close_ex(false); }

void window_close_ex(bool keep_window) {
  swap_pending = false;
  if (context) SDL_GL_DeleteContext(context);
  context = nullptr;
  if (keep_window && window) return;
  if (window) SDL_DestroyWindow(window);
  window = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool window_is_open() { return window != nullptr; }

void window_size(uint32_t* width, uint32_t* height) {
  int w = 0, h = 0;
  if (window) SDL_GetWindowSize(window, &w, &h);
  *width = static_cast<uint32_t>(std::max(w, 0));
  *height = static_cast<uint32_t>(std::max(h, 0));
}

void window_drawable_size(uint32_t* width, uint32_t* height) {
  int w = 0, h = 0;
  if (window) SDL_GL_GetDrawableSize(window, &w, &h);
  *width = static_cast<uint32_t>(std::max(w, 0));
  *height = static_cast<uint32_t>(std::max(h, 0));
}

bool window_is_fullscreen() {
  return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
}

void window_set(uint32_t width, uint32_t height, bool fullscreen) {
  if (!window) return;
  if (!fullscreen) SDL_SetWindowFullscreen(window, 0);
  SDL_SetWindowSize(window, static_cast<int>(width), static_cast<int>(height));
  if (fullscreen) SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void window_toggle_fullscreen() {
  if (window)
    SDL_SetWindowFullscreen(window, window_is_fullscreen() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void window_set_scale_mode(ScaleMode mode) { scale_mode = mode; }
ScaleMode window_scale_mode() { return scale_mode; }

PixelRect window_viewport() {
  uint32_t dw, dh;
  window_drawable_size(&dw, &dh);
  const auto w = static_cast<double>(dw), h = static_cast<double>(dh);
  const auto vw = static_cast<double>(virtual_width), vh = static_cast<double>(virtual_height);
  double scale = 0.0;
  switch (scale_mode) {
    case ScaleMode::stretch:
      return {0, 0, static_cast<int32_t>(dw), static_cast<int32_t>(dh)};
    case ScaleMode::letterbox:
      scale = std::min(w / vw, h / vh);
      break;
    case ScaleMode::pixel_perfect:
      scale = std::min(w / vw, h / vh);
      if (scale >= 1.0) scale = std::floor(scale);
      break;
  }
  const auto sw = static_cast<int32_t>(std::lround(vw * scale));
  const auto sh = static_cast<int32_t>(std::lround(vh * scale));
  return {(static_cast<int32_t>(dw) - sw) / 2, (static_cast<int32_t>(dh) - sh) / 2, sw, sh};
}

void window_to_virtual(int32_t x, int32_t y, uint32_t* virtual_x, uint32_t* virtual_y) {
  uint32_t ww, wh, dw, dh;
  window_size(&ww, &wh);
  window_drawable_size(&dw, &dh);
  if (ww == 0 || wh == 0 || dw == 0 || dh == 0) {
    *virtual_x = *virtual_y = 0;
    return;
  }
  // The viewport in window units. In stretch mode without HiDPI this is the
  // whole window, and the factors are exactly virtual size / window size.
  const PixelRect vp = window_viewport();
  const float to_window_x = static_cast<float>(ww) / static_cast<float>(dw);
  const float to_window_y = static_cast<float>(wh) / static_cast<float>(dh);
  const float left = static_cast<float>(vp.x) * to_window_x;
  const float top = static_cast<float>(vp.y) * to_window_y;
  const float width = static_cast<float>(vp.width) * to_window_x;
  const float height = static_cast<float>(vp.height) * to_window_y;
  const float fx = static_cast<float>(virtual_width) / width;
  const float fy = static_cast<float>(virtual_height) / height;
  auto clamp = [](float v, uint32_t size) {
    if (!(v > 0.0f)) return 0u;
    return std::min(static_cast<uint32_t>(v), size - 1);
  };
  *virtual_x = clamp((static_cast<float>(x) - left) * fx, virtual_width);
  *virtual_y = clamp((static_cast<float>(y) - top) * fy, virtual_height);
}

}  // namespace tarnix
