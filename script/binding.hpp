// Helpers shared by every script module: the argument-count check, engine
// handles as tagged 4-byte userdata, and field readers.
#pragma once

#include <lua.hpp>

#include <cstdint>

namespace tarnix {

// Raises "wrong number of arguments provided to NAME; got N, expected E"
// unless the function was given exactly `expected` arguments.
void check_arg_count(lua_State* L, const char* name, int expected);
// The same check with the shorter message "wrong number of arguments provided
// to NAME", used by the global value functions.
void check_arg_count_short(lua_State* L, const char* name, int expected);

// Installs the functions of a luaL_Reg list as plain globals.
void register_globals(lua_State* L, const luaL_Reg* functions);

// Converts a stack index to an absolute one, so it stays valid while values
// are pushed.
inline int abs_index(lua_State* L, int index) {
  return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
}

// The number in field `field` of the table at `index`; false (and out left
// alone) when the field is missing or not a number. The stack is unchanged.
bool get_number_field(lua_State* L, int index, const char* field, lua_Number* out);

// The number in field `field` of the table argument `arg`; raises a standard
// argument error when it is missing or not a number.
lua_Number check_number_field(lua_State* L, int arg, const char* field);

// A handle kind names its registry metatable and says which engine handles
// are valid now; kinds whose slots are reused also give the slot's current
// generation, so a handle to a freed slot that a later load reused is still
// reported as stale:
//   struct TexHandleKind {
//     static constexpr const char* metatable = "_TexHandle.mt";
//     static constexpr const char* what = "texture";
//     static bool valid(uint32_t h);
//     static uint32_t generation(uint32_t h);
//   };
// The userdata holds the engine's handle followed by that generation.
struct HandleData {
  uint32_t handle;
  uint32_t generation;
};

template <typename Kind>
void push_handle(lua_State* L, uint32_t handle) {
  auto* data = static_cast<HandleData*>(lua_newuserdata(L, sizeof(HandleData)));
  *data = {handle, Kind::generation(handle)};
  lua_rawgeti(L, LUA_REGISTRYINDEX, Kind::metatable_ref);
  lua_setmetatable(L, -2);
}

// The engine handle in argument `arg`; raises the interpreter's type error for
// another type and "invalid <what> handle" for a freed or never-valid one.
template <typename Kind>
uint32_t check_handle(lua_State* L, int arg) {
  const auto* data = static_cast<const HandleData*>(luaL_checkudata(L, arg, Kind::metatable));
  if (!Kind::valid(data->handle) || Kind::generation(data->handle) != data->generation)
    luaL_error(L, "invalid %s handle", Kind::what);
  return data->handle;
}

// Creates the (empty) registry metatable of a handle kind.
template <typename Kind>
void register_handle_kind(lua_State* L) {
  luaL_newmetatable(L, Kind::metatable);
  Kind::metatable_ref = luaL_ref(L, LUA_REGISTRYINDEX);  // pops it
}

}  // namespace tarnix
