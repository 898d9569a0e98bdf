#include "binding.hpp"

namespace tarnix {

void check_arg_count(lua_State* L, const char* name, int expected) {
  int given = lua_gettop(L);
  if (given != expected)
    luaL_error(L, "wrong number of arguments provided to %s; got %d, expected %d", name, given,
               expected);
}

void check_arg_count_short(lua_State* L, const char* name, int expected) {
  if (lua_gettop(L) != expected) luaL_error(L, "wrong number of arguments provided to %s", name);
}

void register_globals(lua_State* L, const luaL_Reg* functions) {
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  luaL_register(L, nullptr, functions);
  lua_pop(L, 1);
}

bool get_number_field(lua_State* L, int index, const char* field, lua_Number* out) {
  if (!lua_istable(L, index)) return false;
  lua_getfield(L, index, field);
  bool ok = lua_isnumber(L, -1) != 0;
  if (ok) *out = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return ok;
}

lua_Number check_number_field(lua_State* L, int arg, const char* field) {
  luaL_checktype(L, arg, LUA_TTABLE);
  lua_Number value = 0;
  if (!get_number_field(L, arg, field, &value)) {
    lua_getfield(L, arg, field);
    const char* got = luaL_typename(L, -1);
    luaL_argerror(L, arg, lua_pushfstring(L, "number expected in field '%s', got %s", field, got));
  }
  return value;
}

}  // namespace tarnix
