// The openers of every script module. Each takes the interpreter and installs
// its globals; the script host calls them in a fixed order (zelto.cpp).
#pragma once

#include <lua.hpp>

namespace tarnix {

void zelto_open_vec2(lua_State* L);
void zelto_open_rect(lua_State* L);
void zelto_open_colors(lua_State* L);
void zelto_open_misc(lua_State* L);
void zelto_open_rand(lua_State* L);
void zelto_open_log(lua_State* L);
void zelto_open_file(lua_State* L);
void zelto_open_mml(lua_State* L);
void zelto_open_states(lua_State* L);
// The platform's modules: time, tex, font, video, sound, key, char, mouse, touch.
void zelto_open_system(lua_State* L);
void zelto_open_sprsheet(lua_State* L);
void zelto_open_mfx(lua_State* L);
void zelto_open_coldet(lua_State* L);  // coldet, cdobj
// http: requests whose callbacks run from the event pump.
void zelto_open_http(lua_State* L);
// json: encode and decode between Lua values and JSON text.
void zelto_open_json(lua_State* L);

// Parts of zelto_open_system, one per module file.
void _open_time(lua_State* L);
void _open_tex(lua_State* L);
void _open_font(lua_State* L);
void _open_video(lua_State* L);
void _open_sound(lua_State* L);
void _open_input(lua_State* L);  // key, char, mouse, touch and their constants
void _open_particles(lua_State* L);
void _open_gui(lua_State* L);
void _open_tilemap(lua_State* L);

}  // namespace tarnix
