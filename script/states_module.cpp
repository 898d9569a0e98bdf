// The script table states: register script states and change the stack.
#include <cstring>

#include "binding.hpp"
#include "modules.hpp"
#include "states.hpp"

namespace tarnix {

namespace {

// The state name in argument 1; raises "No such state!" for an unregistered
// one, and the stack change from inside a leave.
const char* check_known_state(lua_State* L, const char* function) {
  const char* name = luaL_checkstring(L, 1);
  if (_states_find(name) < 0) luaL_error(L, "No such state!: '%s'", name);
  _states_check_change(L, function);
  return name;
}

int l_register(lua_State* L) {
  check_arg_count(L, "states.register", 2);
  const char* name = luaL_checkstring(L, 1);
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

int l_push(lua_State* L) {
  check_arg_count(L, "states.push", 1);
  const char* name = check_known_state(L, "states.push");
  if (_states_stack_size() == max_stack)
    return luaL_error(L, "state stack is full (at most %d states)", max_stack);
  zelto_states_push(name);
  return 0;
}

int l_replace(lua_State* L) {
  check_arg_count(L, "states.replace", 1);
  const char* name = check_known_state(L, "states.replace");
  if (_states_stack_size() == 0) return luaL_error(L, "Trying to replace the top of empty stack!");
  zelto_states_replace(name);
  return 0;
}

int l_pop(lua_State* L) {
  check_arg_count(L, "states.pop", 0);
  _states_check_change(L, "states.pop");
  if (_states_stack_size() == 0) return luaL_error(L, "States stack is already empty!");
  zelto_states_pop();
  return 0;
}

int l_time(lua_State* L) {
  switch (lua_gettop(L)) {
    case 0:
      lua_pushnumber(L, zelto_state_time(nullptr));
      return 1;
    case 1:
      lua_pushnumber(L, zelto_state_time(luaL_checkstring(L, 1)));
      return 1;
    default:
      return luaL_error(L, "bad args to states.time");
  }
}

const luaL_Reg states_fun[] = {{"register", l_register}, {"push", l_push},
                               {"replace", l_replace},   {"pop", l_pop},
                               {"time", l_time},         {nullptr, nullptr}};

}  // namespace

void zelto_open_states(lua_State* L) {
  luaL_register(L, "states", states_fun);
  lua_pushnumber(L, 0);
  lua_setfield(L, -2, "transition_len");
  states_table_ref = luaL_ref(L, LUA_REGISTRYINDEX);  // pops the table
}

}  // namespace tarnix
