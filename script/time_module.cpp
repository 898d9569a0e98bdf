// The script table time: the frame clock.
#include "binding.hpp"
#include "modules.hpp"
#include "platform/input.hpp"

namespace tarnix {

namespace {

int l_ms(lua_State* L) {
  check_arg_count(L, "time.ms", 0);
  lua_pushnumber(L, time_ms());
  return 1;
}

int l_s(lua_State* L) {
  check_arg_count(L, "time.s", 0);
  lua_pushnumber(L, time_ms() / 1000.0);
  return 1;
}

int l_dt(lua_State* L) {
  check_arg_count(L, "time.dt", 0);
  lua_pushnumber(L, time_delta());
  return 1;
}

int l_fps(lua_State* L) {
  check_arg_count(L, "time.fps", 0);
  lua_pushinteger(L, time_fps());
  return 1;
}

const luaL_Reg time_fun[] = {
    {"ms", l_ms}, {"s", l_s}, {"dt", l_dt}, {"fps", l_fps}, {nullptr, nullptr}};

}  // namespace

void _open_time(lua_State* L) {
  luaL_register(L, "time", time_fun);
  lua_pop(L, 1);
}

}  // namespace tarnix
