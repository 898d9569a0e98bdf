// The script table rand over the engine's one random generator.
#include <cstdint>
#include <ctime>

#include "binding.hpp"
#include "core/rand.hpp"
#include "modules.hpp"
#include "platform/replay.hpp"

namespace tarnix {

namespace {

// A 32-bit integer argument; seeds also take the unsigned values.
template <int64_t min, int64_t max>
struct Int {
  int64_t value;
  static Int read(lua_State* L, int arg) { return {check_int(L, arg, min, max)}; }
};
using Int32 = Int<INT32_MIN, INT32_MAX>;
using Seed = Int<INT32_MIN, UINT32_MAX>;

int l_float(lua_State* L) {
  int n = lua_gettop(L);
  if (n != 0 && n != 2) arg_count_error(L, 0, 2, CountMessage::name);
  lua_Number a = n == 2 ? check_number(L, 1) : 0, b = n == 2 ? check_number(L, 2) : 1;
  lua_Number r = rand_uint() / 4294967296.0;
  lua_pushnumber(L, a + r * (b - a));
  return 1;
}

const luaL_Reg rand_fun[] = {
    {"seed", bind<[](Seed n) { rand_init(static_cast<uint32_t>(n.value)); }>},
    {"int", bind<[](Int32 a, Int32 b) {
       return rand_int(static_cast<int32_t>(a.value), static_cast<int32_t>(b.value));
     }>},
    {"float", l_float},
    {nullptr, nullptr}};

}  // namespace

void zelto_open_rand(lua_State* L) {
  // The seed of a recorded run is in its recording, so a replay draws the
  // same numbers.
  rand_init(replay_seed(static_cast<uint32_t>(std::time(nullptr))));
  register_module(L, "rand", rand_fun);
}

}  // namespace tarnix
