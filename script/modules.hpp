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
void zelto_open_states(lua_State* L);
void zelto_open_sound(lua_State* L);

}  // namespace tarnix
