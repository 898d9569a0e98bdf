// The script table states: register script states and change the stack.
#include <cfloat>
#include <cstring>

#include "binding.hpp"
#include "modules.hpp"
#include "states.hpp"

namespace tarnix {

namespace {

// A registered state's name; "No such state!" for another. Reading one
// also refuses a stack change while a state's leave runs.
struct KnownState {
  const char* name;
  static KnownState read(lua_State* L, int arg) {
    const char* name = check_string(L, arg);
    if (_states_find(name) < 0) luaL_error(L, "No such state!: '%s'", name);
    _states_check_change(L, function_name(L));
    return {name};
  }
};

int l_register(lua_State* L) {
  check_arg_count(L, 2);
  const char* name = check_string(L, 1);
  check_table(L, 2);
  if (std::strlen(name) > max_state_name)
    return luaL_error(L, "state name too long (at most %d characters): %s", max_state_name, name);
  if (!_states_add_name(name))
    return luaL_error(L, "too many states registered (at most %d)", max_states);

  // states.storage[name] = t, creating the storage table when needed.
  lua_rawgeti(L, LUA_REGISTRYINDEX, states_table_ref);
  lua_getfield(L, -1, "storage");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "storage");
  }
  lua_pushvalue(L, 2);
  lua_setfield(L, -2, name);
  lua_pop(L, 2);

  if (_states_in_mainloop()) _states_call_init(name);
  return 0;
}

int l_time(lua_State* L) {
  switch (lua_gettop(L)) {
    case 0:
      lua_pushnumber(L, zelto_state_time(nullptr));
      return 1;
    case 1:
      lua_pushnumber(L, zelto_state_time(check_string(L, 1)));
      return 1;
    default:
      return luaL_error(L, "bad args to states.time");
  }
}

// --- transition_len ---

// states.transition_len lives outside the table, behind __index and
// __newindex, so that every assignment is checked: a length that is not a
// finite number of seconds (NaN, infinite, negative) would make a
// transition never end. A value that is not a number stores 0.
lua_Number transition_len = 0;

int mt_index(lua_State* L) {
  const char* key = lua_tostring(L, 2);
  if (lua_type(L, 2) == LUA_TSTRING && std::strcmp(key, "transition_len") == 0)
    lua_pushnumber(L, transition_len);
  else
    lua_pushnil(L);
  return 1;
}

int mt_newindex(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING || std::strcmp(lua_tostring(L, 2), "transition_len") != 0) {
    lua_rawset(L, 1);
    return 0;
  }
  // The interpreter's number conversion: a numeric string counts as its
  // number, any other value as 0.
  lua_Number len = lua_tonumber(L, 3);
  // Read back as a float: a length beyond its range would be infinite too.
  if (!(len >= 0 && len <= FLT_MAX))
    return luaL_error(L, "states.transition_len must be a finite number of seconds >= 0, got %f",
                      len);
  transition_len = len;
  return 0;
}

const luaL_Reg states_meta[] = {
    {"__index", mt_index}, {"__newindex", mt_newindex}, {nullptr, nullptr}};

const luaL_Reg states_fun[] = {
    {"register", l_register},
    {"push", bind<[](lua_State* L, KnownState s) {
       if (_states_stack_size() == max_stack)
         luaL_error(L, "state stack is full (at most %d states)", max_stack);
       zelto_states_push(s.name);
     }>},
    {"replace", bind<[](lua_State* L, KnownState s) {
       if (_states_stack_size() == 0) luaL_error(L, "Trying to replace the top of empty stack!");
       zelto_states_replace(s.name);
     }>},
    {"pop", bind<[](lua_State* L) {
       _states_check_change(L, function_name(L));
       if (_states_stack_size() == 0) luaL_error(L, "States stack is already empty!");
       zelto_states_pop();
     }>},
    {"time", l_time},
    {nullptr, nullptr}};

}  // namespace

void zelto_open_states(lua_State* L) {
  register_module(L, "states", states_fun);
  lua_getglobal(L, "states");
  transition_len = 0;
  lua_newtable(L);
  register_functions(L, -1, "states", states_meta);
  lua_setmetatable(L, -2);
  states_table_ref = luaL_ref(L, LUA_REGISTRYINDEX);  // pops the table
}

}  // namespace tarnix
