// zelto_open_system: installs the platform's script modules in their order.
#include "system.hpp"

#include <cstring>

#include "modules.hpp"
#include "platform/video.hpp"
#include "values.hpp"

namespace tarnix {

void _new_texhandle(lua_State* L, TexHandle handle) { push_handle<TexHandleKind>(L, handle); }
void _new_fonthandle(lua_State* L, FontHandle handle) { push_handle<FontHandleKind>(L, handle); }

void _require_video(lua_State* L) {
  if (!video_is_open()) luaL_error(L, "video not initialized");
}

// A destination is tried as a vec2 point before a rect, so a value that reads as a point gets
// width and height 0.
bool _get_dest(lua_State* L, int index, RectF* out) {
  Vec2 point;
  if (_check_vec2(L, index, &point)) {
    *out = {point.x, point.y, 0.0f, 0.0f};
    return true;
  }
  return _check_rect(L, index, out);
}

bool _take_flip(lua_State* L, uint32_t* flip) {
  *flip = 0;
  int n = lua_gettop(L);
  // Nothing is taken when the stack is empty, the last argument is no string, or it is a numeric
  // string: *flip stays 0 and every argument stays.
  if (n == 0 || lua_type(L, n) != LUA_TSTRING || lua_isnumber(L, n)) return true;
  const char* text = lua_tostring(L, n);
  if (std::strcmp(text, "h") == 0) *flip = video_flip_x;
  else if (std::strcmp(text, "v") == 0) *flip = video_flip_y;
  else if (std::strcmp(text, "hv") == 0) *flip = video_flip_x | video_flip_y;
  else return false;
  // The flag is dropped before callers count arguments: sprsheet.draw(name, layer, dest, "h") then
  // counts 3, the same as without a flag.
  lua_settop(L, n - 1);
  return true;
}

void zelto_open_system(lua_State* L) {
  _open_time(L);
  register_handle_kind<TexHandleKind>(L);
  _open_tex(L);
  register_handle_kind<FontHandleKind>(L);
  _open_font(L);
  _open_video(L);
  _open_sound(L);
  _open_input(L);
  _open_particles(L);
  _open_gui(L);
  _open_tilemap(L);
  _open_pad(L);
}

}  // namespace tarnix
