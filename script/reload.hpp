// What a game keeps across a restart (tarnix --watch): the table its
// game_save_reload returns, handed to game_load_reload in the new Lua state.
#pragma once

#include <lua.hpp>

#include "core/darray.hpp"

namespace tarnix {

// Calls game_save_reload (when the game defines it) through zelto_call and
// copies the table it returns into kept, a DArray of bytes (nil: kept is
// emptied). Tables (string or number keys), strings, numbers and booleans
// are copied; any other value, or tables nested deeper than 64 levels (a
// table that holds itself), is a Lua error naming where it is ("t.enemy.ai
// is a function"), and kept is emptied.
void zelto_save_reload(lua_State* L, DArray* kept);
// Calls game_load_reload (when the game defines it) with a new table built
// from kept, unless kept is empty.
void zelto_load_reload(lua_State* L, const DArray* kept);

}  // namespace tarnix
