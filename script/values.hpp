// Script value types: vec2 {x, y}, rect {l, t, r, b}, rgba {r, g, b, a} and
// hsva {h, s, v, a} tables with shared metatables, and the readers and
// constructors every binding module uses.
#pragma once

#include <lua.hpp>

#include "core/geometry.hpp"

namespace tarnix {

enum class ValueKind { vec2, rect, rgba, hsva };

// Creates the registry metatable of a value kind ("_vec2.mt", "_rect.mt",
// "_color_rgba.mt", "_color_hsva.mt") filled with the given entries. The
// constructors below attach it through a registry reference kept here, which
// is quicker than a lookup by name.
void _register_value_metatable(lua_State* L, ValueKind kind, const luaL_Reg* entries);

// Push a new value table carrying its metatable.
void _new_vec2(lua_State* L, lua_Number x, lua_Number y);
void _new_rect(lua_State* L, lua_Number l, lua_Number t, lua_Number r, lua_Number b);
void _new_rgba(lua_State* L, lua_Number r, lua_Number g, lua_Number b, lua_Number a);
void _new_hsva(lua_State* L, lua_Number h, lua_Number s, lua_Number v, lua_Number a);
void _push_rect(lua_State* L, RectF rect);

// Read a value from any table with the right numeric fields (numeric strings
// count). False, with out unchanged, when a field is missing or not a number;
// the stack is left as it was either way, and no error is raised.
bool _check_vec2(lua_State* L, int index, Vec2* out);
bool _check_rect(lua_State* L, int index, RectF* out);
// Packs r, g, b, a (nominally 0-1) into a Color: each times 255, rounded to
// the nearest integer (ties to even), low 8 bits kept.
bool _check_color(lua_State* L, int index, Color* out);

}  // namespace tarnix
