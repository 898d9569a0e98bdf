// The script table rand over the engine's one random generator.
#include <ctime>

#include "binding.hpp"
#include "core/rand.hpp"
#include "modules.hpp"

namespace tarnix {

namespace {

int l_seed(lua_State* L) {
  check_arg_count(L, "rand.seed", 1);
  rand_init(static_cast<uint32_t>(luaL_checkinteger(L, 1)));
  return 0;
}

int l_int(lua_State* L) {
  check_arg_count(L, "rand.int", 2);
  auto a = static_cast<int32_t>(luaL_checkinteger(L, 1));
  auto b = static_cast<int32_t>(luaL_checkinteger(L, 2));
  lua_pushinteger(L, rand_int(a, b));
  return 1;
}

int l_float(lua_State* L) {
  int n = lua_gettop(L);
  if (n != 0 && n != 2) return luaL_error(L, "wrong number of arguments provided to rand.float");
  lua_Number a = 0, b = 1;
  if (n == 2) {
    a = luaL_checknumber(L, 1);
    b = luaL_checknumber(L, 2);
  }
  lua_Number r = rand_uint() / 4294967296.0;
  lua_pushnumber(L, a + r * (b - a));
  return 1;
}

const luaL_Reg rand_fun[] = {
    {"seed", l_seed}, {"int", l_int}, {"float", l_float}, {nullptr, nullptr}};

}  // namespace

void zelto_open_rand(lua_State* L) {
  rand_init(static_cast<uint32_t>(std::time(nullptr)));
  luaL_register(L, "rand", rand_fun);
  lua_pop(L, 1);
}

}  // namespace tarnix
