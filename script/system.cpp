// zelto_open_system: installs the platform's script modules in their order.
#include "system.hpp"

#include "modules.hpp"
#include "platform/video.hpp"
#include "values.hpp"

namespace tarnix {

void _new_texhandle(lua_State* L, TexHandle handle) { push_handle<TexHandleKind>(L, handle); }
void _new_fonthandle(lua_State* L, FontHandle handle) { push_handle<FontHandleKind>(L, handle); }

void _require_video(lua_State* L) {
  if (!video_is_open()) luaL_error(L, "video not initialized");
}

bool _get_dest(lua_State* L, int index, RectF* out) {
  Vec2 point;
  if (_check_vec2(L, index, &point)) {
    *out = {point.x, point.y, 0.0f, 0.0f};
    return true;
  }
  return _check_rect(L, index, out);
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
