// The window and its OpenGL context over SDL 1.2.
#include "platform/window.hpp"

#include <SDL.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "core/log.hpp"

namespace tarnix {

namespace {

bool started = false;
uint32_t native_width = 0;
uint32_t native_height = 0;

// The one driver of SDL 1.2 here that opens a window with an OpenGL
// context. Left to itself, SDL falls back to text-mode drivers (aalib, caca,
// the frame buffer console) when no display is reachable: they write escape
// codes to the terminal, leave it in the alternate screen, and cannot draw
// with OpenGL anyway.
constexpr const char* window_driver = "x11";

}  // namespace

const char* window_start_system() {
  if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_WasInit(SDL_INIT_TIMER)) return nullptr;
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  if (!chosen || !*chosen) {
    setenv("SDL_VIDEODRIVER", window_driver, 1);
  } else if (strcasecmp(chosen, window_driver) != 0) {
    SDL_SetError("the video driver %s (SDL_VIDEODRIVER) opens no window; use %s", chosen,
                 window_driver);
    return SDL_GetError();
  }
  if (SDL_InitSubSystem(SDL_INIT_TIMER | SDL_INIT_VIDEO) == 0) return nullptr;
  // SDL says "No available video device" whatever the display was.
  static char reason[512];
  const char* display = std::getenv("DISPLAY");
  if (display && *display)
    std::snprintf(reason, sizeof(reason), "%s (DISPLAY=%s)", SDL_GetError(), display);
  else
    std::snprintf(reason, sizeof(reason), "%s (DISPLAY is not set)", SDL_GetError());
  return reason;
}

void window_start_or_die() {
  if (const char* reason = window_start_system())
    LOG_ERROR("Unable to initialize SDL: %s", reason);
  if (!started) {
    // The desktop size, before any video mode changes it.
    const SDL_VideoInfo* info = SDL_GetVideoInfo();
    native_width = info ? static_cast<uint32_t>(info->current_w) : 0;
    native_height = info ? static_cast<uint32_t>(info->current_h) : 0;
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
  SDL_WM_SetCaption(caption, nullptr);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  Uint32 flags = SDL_OPENGL | SDL_DOUBLEBUF | (fullscreen ? SDL_FULLSCREEN : 0);
  if (!SDL_SetVideoMode(static_cast<int>(width), static_cast<int>(height), 32, flags))
    LOG_ERROR("Unable to set video mode: %s", SDL_GetError());
}

void window_swap() { SDL_GL_SwapBuffers(); }

void window_close() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

}  // namespace tarnix
