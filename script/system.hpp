// Helpers of the platform's script modules, shared with the content modules.
#pragma once

#include <lua.hpp>

#include "binding.hpp"
#include "content/font.hpp"
#include "core/geometry.hpp"
#include "platform/texture.hpp"

namespace tarnix {

struct TexHandleKind {
  static constexpr const char* metatable = "_TexHandle.mt";
  static constexpr const char* what = "texture";
  static inline Metatable mt;
  static bool valid(Handle h) { return tex_is_valid(h); }
};

struct FontHandleKind {
  static constexpr const char* metatable = "_FontHandle.mt";
  static constexpr const char* what = "font";
  static inline Metatable mt;
  static bool valid(Handle h) { return font_is_valid(h); }
};

using TexArg = HandleArg<TexHandleKind>;
using FontArg = HandleArg<FontHandleKind>;

void _new_texhandle(lua_State* L, TexHandle handle);
void _new_fonthandle(lua_State* L, FontHandle handle);
// Raises "video not initialized" while no window is open (textures, and so
// fonts, exist only with one).
void _require_video(lua_State* L);
// The map of a tilemap handle at arg ("invalid tilemap handle passed to
// NAME" when it was freed); nullptr when arg is no tilemap handle.
const struct Tilemap* _test_tilemap(lua_State* L, int arg);
// particles.set_camera and mfx.set_camera: reads the arguments from arg on
// into one of the particle cameras (see particles.md).
void _set_particle_camera(lua_State* L, int arg, uint32_t camera);
// A destination at index: a vec2 point (x, y, 0, 0: drawn at the source's
// own size) or a rect; false when it is neither.
bool _get_dest(lua_State* L, int index, RectF* out);
// The optional last argument of the drawing functions: "h", "v" or "hv"
// (mirrored left-right, top-bottom, both; video_flip_*). When the last
// argument is a string that is not a number it is taken off the stack and
// its flags go to *flip (else 0); false for any other string.
bool _take_flip(lua_State* L, uint32_t* flip);

}  // namespace tarnix
